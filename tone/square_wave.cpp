#include "tone/square_wave.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessavox {
namespace {

constexpr std::uint64_t kHalfPeriod = std::uint64_t{1} << 63;
// The step kernel: a sinc cut off at 0.46875 of the sample rate (22.5 kHz at 48 kHz) under a
// Kaiser window; the stopband begins just below half the sample rate, where aliases would land.
constexpr double kCutoff = 0.46875;
constexpr double kKaiserBeta = 10.0;
// The DC blocker's corner, far below the lowest pitch (37 Hz).
constexpr double kDcCornerHz = 2.0;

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

}  // namespace

SquareWave::SquareWave(int sampleRateHz)
    : sampleRateHz_(sampleRateHz),
      fadeSamples_(sampleRateHz * kFadeMs / 1000),
      steps_(static_cast<std::size_t>(kPhases + 1) * kStepTaps),
      fadeGain_(static_cast<std::size_t>(fadeSamples_) + 1),
      dcPole_(1.0 - 2.0 * std::numbers::pi * kDcCornerHz / sampleRateHz) {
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
  // Row r holds, for an edge r/kPhases of a sample after a sample's start, what each of the samples
  // from W-1 before to W+1 after it gains: s(j - f) - s(j - 1 - f).
  for (int r = 0; r <= kPhases; ++r) {
    for (int j = 0; j < kStepTaps; ++j) {
      steps_[static_cast<std::size_t>(r) * kStepTaps + j] = stepAt((j + 1) * kPhases - r) - stepAt(j * kPhases - r);
    }
  }
  // A quarter sine: it leaves the silence with a slope and meets the full level without a kink.
  for (int d = 0; d < fadeSamples_; ++d) {
    fadeGain_[d] = std::sin(std::numbers::pi / 2 * d / fadeSamples_);
  }
  fadeGain_[fadeSamples_] = 1.0;
}

void SquareWave::setDivisor(std::uint16_t divisor) {
  divisor_ = divisor;
  audible_ = std::uint64_t{2} * kTimerClockHz < std::uint64_t{divisor} * sampleRateHz_;
  phaseStep_ = audible_ ? static_cast<std::uint64_t>(std::nearbyint(
                              18446744073709551616.0L * kTimerClockHz / (static_cast<long double>(divisor) * sampleRateHz_)))
                        : 0;
}

void SquareWave::addStep(std::uint64_t sample, double fraction, double delta) {
  lastStepAt_ = sample;
  if (fraction >= 1.0) {
    ++sample;
    fraction = 0.0;
  }
  const double p = fraction * kPhases;
  const int row = std::min(static_cast<int>(p), kPhases - 1);
  const double alpha = p - row;
  const double* a = &steps_[static_cast<std::size_t>(row) * kStepTaps];
  const double* b = a + kStepTaps;
  const std::uint64_t first = sample - kKernelHalfTaps + 1;
  for (int j = 0; j < kStepTaps; ++j) {
    increments_[(first + j) & kRingMask] += delta * (a[j] + alpha * (b[j] - a[j]));
  }
}

float SquareWave::next(SpeakerState speaker) {
  const std::uint64_t g = now_++;
  const bool on = speaker.on && speaker.divisor != 0;
  if (on && !speakerOn_) phase_ = 0;  // every run of tones begins on a rising edge
  if (on && speaker.divisor != divisor_) setDivisor(speaker.divisor);
  speakerOn_ = on;
  sounding_ = on && audible_;

  // Edges of this sample: a start or end of the sound at its beginning, a half-wave's end inside it.
  const double target = sounding_ ? (phase_ < kHalfPeriod ? kPeakLevel : -kPeakLevel) : 0.0;
  if (target != level_) {
    addStep(g, 0.0, target - level_);
    level_ = target;
  }
  if (sounding_) {
    // Below half the sample rate a half-wave is longer than a sample: at most one edge per sample.
    const std::uint64_t toEdge = (phase_ < kHalfPeriod ? kHalfPeriod : 0) - phase_;
    if (phaseStep_ >= toEdge) {
      addStep(g, static_cast<double>(static_cast<long double>(toEdge) / phaseStep_), -2.0 * level_);
      level_ = -level_;
    }
    phase_ += phaseStep_;
  }
  soundingAt_[g & kRingMask] = sounding_;

  // The band-limited square is complete kKernelHalfTaps samples back.
  const std::uint64_t n = g - kKernelHalfTaps;
  filtered_ += increments_[n & kRingMask];
  increments_[n & kRingMask] = 0.0;
  const bool soundingN = soundingAt_[n & kRingMask];
  if (level_ == 0.0 && n > lastStepAt_ + kStepTaps) {
    // Every step has settled on silence: drop the rounding left over, and the blocker's tail.
    filtered_ = dcIn_ = dcOut_ = 0.0;
  }
  const double blocked = filtered_ - dcIn_ + dcPole_ * dcOut_;
  dcIn_ = filtered_;
  dcOut_ = blocked;

  // The fade needs to know how far the sample lies from silence on both sides.
  held_[n & kRingMask] = static_cast<float>(blocked);
  const auto fade = static_cast<std::uint16_t>(fadeSamples_);
  toSilence_[n & kRingMask] = soundingN ? fade : 0;
  if (!soundingN) {
    for (std::uint16_t d = 1; d <= fade; ++d) {
      auto& t = toSilence_[(n - d) & kRingMask];
      if (t <= d) break;
      t = d;
    }
  }
  const std::uint64_t o = n - fade;
  const std::uint16_t ahead = toSilence_[o & kRingMask];
  fromSilence_ = ahead == 0 ? 0 : std::min(fromSilence_ + 1, fadeSamples_);
  return static_cast<float>(held_[o & kRingMask] * fadeGain_[std::min<int>(fromSilence_, ahead)]);
}

}  // namespace tessavox
