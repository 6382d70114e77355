#include "tone/square_wave.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tessavox {
namespace {

constexpr std::uint64_t kHalfPeriod = std::uint64_t{1} << 63;
constexpr float kLevel = static_cast<float>(SquareWave::kPeakLevel);
// The step kernel: a sinc cut off at 7/15 of the sample rate (22.4 kHz at 48 kHz) under a Kaiser
// window of beta 13 and 64 taps. What matters is where aliases land: a harmonic folds into the
// audible band (up to 20 kHz) only from 28 kHz up, and there the kernel is at least 131 dB down;
// between half the sample rate and 28 kHz it is at least 31 dB down, which is all the folding to
// 20-24 kHz needs to leave the zero crossings on their times. Up to 19 kHz it passes within
// 0.00001 dB, and 20 kHz within 0.01 dB.
constexpr double kCutoff = 7.0 / 15.0;
constexpr double kKaiserBeta = 13.0;

// The modified Bessel function of order 0, by its power series.
double besselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; k < 200 && term > sum * 1e-17; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

// The kernel at `u` samples from its centre; `windowNorm` is 1 / I0(beta).
double kernel(double u, double halfWidth, double windowNorm) {
  const double r = u / halfWidth;
  if (r <= -1.0 || r >= 1.0) return 0.0;
  const double x = 2.0 * kCutoff * u;
  const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
  return 2.0 * kCutoff * sinc * besselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) * windowNorm;
}

// round(2^64 * clockHz / cyclesTimesRate), the phase step of a pitch, by binary long division: exact
// in integers on any target, where a long double may hold no more than a double's 53 bits. Needs
// clockHz < cyclesTimesRate < 2^63.
std::uint64_t phaseStepFor(std::uint64_t clockHz, std::uint64_t cyclesTimesRate) {
  std::uint64_t quotient = 0;
  std::uint64_t rest = clockHz;
  for (int bit = 0; bit < 64; ++bit) {
    rest <<= 1;
    quotient <<= 1;
    if (rest >= cyclesTimesRate) {
      rest -= cyclesTimesRate;
      quotient |= 1;
    }
  }
  return quotient + (rest >= cyclesTimesRate - rest ? 1 : 0);
}

// w[j] += fromA * a[j] + fromB * b[j] over one edge's reach. The arrays never overlap, which the
// compiler is told, so that the loop runs on whole vectors of the baseline's SSE2; g++ also unrolls
// it by four vectors, which clang does of its own accord.
template <int Taps>
void addEdgeRows(float* __restrict w, const float* __restrict a, const float* __restrict b, float fromA, float fromB) {
  static_assert(Taps % 4 == 0, "whole vectors: -O2 vectorises only loops without a remainder");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 4
#endif
  for (int j = 0; j < Taps; ++j) w[j] += fromA * a[j] + fromB * b[j];
}

// The same with the rows read from their ends, for an edge in the second half of a sample: its step
// is the mirror image of the one as far from the sample's end. The reversal costs a shuffle of
// each vector read.
template <int Taps>
void addEdgeRowsMirrored(float* __restrict w, const float* __restrict a, const float* __restrict b, float fromA,
                         float fromB) {
  static_assert(Taps % 4 == 0, "whole vectors: -O2 vectorises only loops without a remainder");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 4
#endif
  for (int j = 0; j < Taps; ++j) w[j] += fromA * a[Taps - 1 - j] + fromB * b[Taps - 1 - j];
}

// w[j] += level for j from `from` to `to` (not included): the naive square's level between two
// edges. In blocks of eight, which -O2 turns into whole vectors, then one at a time.
inline void addLevel(float* w, std::size_t from, std::size_t to, float level) {
  std::size_t j = from;
  for (; j + 8 <= to; j += 8) {
    for (std::size_t v = 0; v < 8; ++v) w[j + v] += level;
  }
  for (; j < to; ++j) w[j] += level;
}

}  // namespace

SquareWave::SquareWave(int sampleRateHz)
    : sampleRateHz_(sampleRateHz),
      fadeSamples_(sampleRateHz * kFadeMs / 1000),
      delay_(static_cast<std::size_t>(kKernelHalfTaps + fadeSamples_)),
      fadeGain_(static_cast<std::size_t>(fadeSamples_) + 1),
      window_(delay_ + kKernelHalfTaps + kChunk),
      sounding_(window_.size()),
      toSilence_(kChunk + static_cast<std::size_t>(fadeSamples_)) {
  // The unit step s(x), the kernel's integral, on a grid of 1/kPhases sample (Simpson's rule).
  constexpr int W = kKernelHalfTaps;
  const int points = 2 * W * kPhases + 1;
  const double h = 1.0 / kPhases;
  // The kernel on the half grid; it is symmetric, so only half of it is computed.
  const int halfPoints = 2 * (points - 1);
  std::vector<double> k(static_cast<std::size_t>(halfPoints) + 1);
  const double windowNorm = 1.0 / besselI0(kKaiserBeta);
  for (int i = 0; i <= halfPoints / 2; ++i) {
    k[i] = k[halfPoints - i] = kernel(-W + i * h / 2, W, windowNorm);
  }
  std::vector<double> step(static_cast<std::size_t>(points));
  for (int i = 1; i < points; ++i) {
    step[i] = step[i - 1] + h / 6.0 * (k[2 * i - 2] + 4.0 * k[2 * i - 1] + k[2 * i]);
  }
  const double total = step.back();
  for (auto& v : step) v /= total;
  const auto stepAt = [&](int k) { return k <= 0 ? 0.0 : k >= points - 1 ? 1.0 : step[k]; };
  auto edges = std::make_shared<std::vector<float>>(static_cast<std::size_t>(kPhases / 2 + 1) * kTaps);
  // Row r holds, for an edge r/kPhases of a sample after the start of sample h, what each sample
  // from h-W+1 to h+W differs from the naive step, which switches at sample h+1. The difference
  // dies out within the kernel, so no rounding in it ever accumulates. The step is symmetric, so
  // the rows of the sample's first half serve the second half read backwards and negated: half the
  // table, which a tone that follows a silence of a tenth of a second reads back from memory.
  for (int r = 0; r <= kPhases / 2; ++r) {
    for (int j = 0; j < kTaps; ++j) {
      (*edges)[static_cast<std::size_t>(r) * kTaps + j] =
          static_cast<float>(stepAt((j + 1) * kPhases - r) - (j >= W ? 1.0 : 0.0));
    }
  }
  edges_ = std::move(edges);
  rows_ = edges_->data();
  // A quarter sine: it leaves the silence with a slope and meets the full level without a kink.
  for (int d = 0; d < fadeSamples_; ++d) {
    fadeGain_[d] = static_cast<float>(std::sin(std::numbers::pi / 2 * d / fadeSamples_));
  }
  fadeGain_[fadeSamples_] = 1.0f;
}

void SquareWave::setDivisor(std::uint16_t divisor) {
  divisor_ = divisor;
  audible_ = std::uint64_t{2} * kTimerClockHz < std::uint64_t{divisor} * sampleRateHz_;
  phaseStep_ =
      audible_ ? phaseStepFor(kTimerClockHz, std::uint64_t{divisor} * static_cast<std::uint64_t>(sampleRateHz_)) : 0;
  halfSamples_ = audible_ ? kHalfPeriod / phaseStep_ : 0;
  halfRest_ = audible_ ? kHalfPeriod % phaseStep_ : 0;
  // The steps are below 2^63, so the conversion is the processor's own signed one.
  rowsPerStep_ = audible_ ? kPhases / static_cast<double>(static_cast<std::int64_t>(phaseStep_)) : 0.0;
}

// `sample` is the window index of the sample the edge falls in, `row` how far into it in table rows
// (0 to kPhases). Inline: it is most of the wave's work, once for each edge.
inline void SquareWave::addEdge(std::size_t sample, double row, float delta) {
  constexpr int kHalf = kPhases / 2;
  float* w = window_.data() + (sample + 1 - kKernelHalfTaps);
  if (row <= kHalf) {
    const int below = std::min(static_cast<int>(row), kHalf - 1);
    const auto alpha = static_cast<float>(row - below);
    const float* a = rows_ + static_cast<std::size_t>(below) * kTaps;
    addEdgeRows<kTaps>(w, a, a + kTaps, delta * (1.0f - alpha), delta * alpha);
  } else {
    const double mirrored = kPhases - row;  // from the sample's end, below kHalf
    const int below = static_cast<int>(mirrored);
    const auto alpha = static_cast<float>(mirrored - below);
    const float* a = rows_ + static_cast<std::size_t>(below) * kTaps;
    addEdgeRowsMirrored<kTaps>(w, a, a + kTaps, -delta * (1.0f - alpha), -delta * alpha);
  }
  pending_ = std::max(pending_, sample + kKernelHalfTaps + 1);
}

void SquareWave::reset() {
  std::fill(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(pending_), 0.0f);
  std::fill(sounding_.begin(), sounding_.begin() + static_cast<std::ptrdiff_t>(pending_), std::uint8_t{0});
  pending_ = 0;
  speakerOn_ = false;
  level_ = 0.0f;
  fromSilence_ = 0;
}

void SquareWave::render(float* out, std::size_t count, SpeakerState speaker) {
  while (count > 0) {
    const std::size_t n = std::min(count, kChunk);
    renderChunk(out, n, speaker);
    out += n;
    count -= n;
  }
}

void SquareWave::renderChunk(float* out, std::size_t n, SpeakerState speaker) {
  const bool on = speaker.on && speaker.divisor != 0;
  if (on && !speakerOn_) phase_ = 0;  // every run of tones begins on a rising edge
  if (on && speaker.divisor != divisor_) setDivisor(speaker.divisor);
  speakerOn_ = on;
  const bool sounding = on && audible_;
  if (!sounding && silent()) {
    std::fill(out, out + n, 0.0f);
    fromSilence_ = 0;
    return;
  }

  // A start or end of the sound at the chunk's first sample: an edge at the end of the sample before.
  const float target = sounding ? (phase_ < kHalfPeriod ? kLevel : -kLevel) : 0.0f;
  if (target != level_) {
    addEdge(delay_ - 1, kPhases, target - level_);
    level_ = target;
  }
  if (sounding) {
    float* w = window_.data() + delay_;
    // The next edge, where the phase next reaches a half period: in sample `at` of the chunk, `into`
    // units of phase after that sample's start (0 < into <= phaseStep_).
    const std::uint64_t toEdge = (phase_ < kHalfPeriod ? kHalfPeriod : 0) - phase_;
    std::uint64_t at = (toEdge - 1) / phaseStep_;
    std::uint64_t into = toEdge - at * phaseStep_;
    std::size_t from = 0;  // the first sample still short of the naive level
    float level = level_;
    // From edge to edge: the naive level up to the sample an edge falls in, then the edge; each
    // edge lies half a period, halfSamples_ whole samples and halfRest_ units of phase, after the
    // one before, which is the same exact integer sum as dividing the phase anew.
    while (at < n) {
      addLevel(w, from, at + 1, level);
      addEdge(delay_ + at, static_cast<double>(static_cast<std::int64_t>(into)) * rowsPerStep_, -2.0f * level);
      level = -level;
      from = at + 1;
      at += halfSamples_;
      into += halfRest_;
      if (into > phaseStep_) {
        into -= phaseStep_;
        ++at;
      }
    }
    addLevel(w, from, n, level);
    level_ = level;
    phase_ += n * phaseStep_;
    std::memset(&sounding_[delay_], 1, n);
    pending_ = std::max(pending_, delay_ + n);
  }
  output(out, n);

  // The window moves on by the chunk.
  const std::size_t keep = pending_ > n ? pending_ - n : 0;
  std::memmove(window_.data(), window_.data() + n, keep * sizeof(float));
  std::memmove(sounding_.data(), sounding_.data() + n, keep);
  std::fill(window_.begin() + static_cast<std::ptrdiff_t>(keep),
            window_.begin() + static_cast<std::ptrdiff_t>(pending_), 0.0f);
  std::fill(sounding_.begin() + static_cast<std::ptrdiff_t>(keep),
            sounding_.begin() + static_cast<std::ptrdiff_t>(pending_), std::uint8_t{0});
  pending_ = keep;
}

// The first `n` samples of the window, each with its fade gain: how far it lies from silence on
// both sides, which needs the fade's length of look-ahead.
void SquareWave::output(float* out, std::size_t n) {
  const float* w = window_.data();
  const std::uint8_t* s = sounding_.data();
  const auto fade = static_cast<std::size_t>(fadeSamples_);
  const std::size_t look = n + fade;
  const bool uniform = std::memchr(s, s[0] ? 0 : 1, look) == nullptr;
  if (uniform && s[0] == 0) {
    std::fill(out, out + n, 0.0f);
    fromSilence_ = 0;
    return;
  }
  if (uniform) {
    // Sound all through and past the look-ahead: only a run's first samples fade in.
    std::size_t i = 0;
    for (; i < n && fromSilence_ < fadeSamples_; ++i) out[i] = w[i] * fadeGain_[++fromSilence_];
    std::copy(w + i, w + n, out + i);
    return;
  }
  auto d = static_cast<std::uint16_t>(s[look - 1] ? fade : 0);
  toSilence_[look - 1] = d;
  for (std::size_t i = look - 1; i-- > 0;) {
    d = s[i] ? static_cast<std::uint16_t>(std::min<std::size_t>(d + 1u, fade)) : std::uint16_t{0};
    toSilence_[i] = d;
  }
  for (std::size_t i = 0; i < n; ++i) {
    fromSilence_ = s[i] ? std::min(fromSilence_ + 1, fadeSamples_) : 0;
    out[i] = s[i] ? w[i] * fadeGain_[std::min<int>(fromSilence_, toSilence_[i])] : 0.0f;
  }
}

}  // namespace tessavox
