#include "testing/tone_analysis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <numeric>

namespace tessavox::bench {
namespace {

constexpr double kTimerClockHz = 1'193'180.0;
constexpr double kCyclesPerFastTick = 2'048.0;
// Sound is anything above this fraction of the recording's peak; the fade's first samples stay above.
constexpr double kSilenceFraction = 1e-4;
// Silence shorter than this is a near-zero stretch of a sounding wave, not a gap.
constexpr std::size_t kShortestSilence = 16;
// A change of the crossings' spacing by more than this starts a new tone.
constexpr double kSpacingToleranceSamples = 0.25;
constexpr double kSpacingToleranceRatio = 0.01;
// The analysis window: a Kaiser window with side lobes far below the 90 dB of interest.
constexpr double kWindowBeta = 18.0;
constexpr std::size_t kLobeBins = 8;  // half the main lobe's width, with room
// The band in which spurs count: what can be heard. An offset that creeps back to zero after each
// tone change shows at its bottom, as the window's main lobe around DC.
constexpr double kLowestHz = 20.0;
constexpr double kHighestHz = 20'000.0;
constexpr std::size_t kShortestFft = 1024;
// The window of the sinc that finds the wave between samples.
constexpr double kInterpolationBeta = 8.0;

struct Run {
  std::size_t first;  // first sounding sample
  std::size_t end;    // one past the last
};

std::vector<Run> findRuns(std::span<const float> x) {
  float peak = 0;
  for (float v : x) peak = std::max(peak, std::abs(v));
  const double threshold = peak * kSilenceFraction;
  std::vector<Run> runs;
  std::size_t i = 0;
  while (i < x.size()) {
    while (i < x.size() && std::abs(x[i]) <= threshold) ++i;
    if (i == x.size()) break;
    Run run{i, i + 1};
    std::size_t quiet = 0;
    for (; i < x.size() && quiet < kShortestSilence; ++i) {
      if (std::abs(x[i]) > threshold) {
        quiet = 0;
        run.end = i + 1;
      } else {
        ++quiet;
      }
    }
    runs.push_back(run);
  }
  return runs;
}

// A line t = offset + spacing * j through the crossings first..last (global indices).
struct Line {
  double offset;
  double spacing;
};

Line fitLine(const std::vector<double>& t, std::size_t first, std::size_t last) {
  const double n = static_cast<double>(last - first + 1);
  double mj = 0, mt = 0;
  for (std::size_t j = first; j <= last; ++j) {
    mj += static_cast<double>(j);
    mt += t[j];
  }
  mj /= n;
  mt /= n;
  double sjj = 0, sjt = 0;
  for (std::size_t j = first; j <= last; ++j) {
    const double dj = static_cast<double>(j) - mj;
    sjj += dj * dj;
    sjt += dj * (t[j] - mt);
  }
  const double spacing = sjj > 0 ? sjt / sjj : 0.0;
  return {mt - spacing * mj, spacing};
}

void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
        const auto u = a[i + k];
        const auto v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

double besselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 300 && term > sum * 1e-17; ++k) {
    term *= x * x / 4.0 / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

}  // namespace

std::vector<float> readRawRecording(const std::string& path, SampleFormat format) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples;
  if (format == SampleFormat::float32) {
    samples.resize(bytes.size() / 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::uint32_t bits = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
                                 std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
      samples[i] = std::bit_cast<float>(bits);
    }
  } else {
    samples.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto v = static_cast<std::int16_t>(std::uint16_t{bytes[2 * i]} | std::uint16_t{bytes[2 * i + 1]} << 8);
      samples[i] = static_cast<float>(v) / 32768.0f;
    }
  }
  return samples;
}

std::vector<double> zeroCrossings(std::span<const float> x) {
  // The recording is band-limited, so a windowed sinc through the samples around a crossing gives
  // the wave between them; a line or a cubic through them errs by a few hundredths of a sample,
  // and the error drifts with the crossing's place between samples, which biases the pitch.
  constexpr int kHalf = 24;
  // The window by the square of its argument, tabulated, so that no Bessel sum runs per tap.
  constexpr int kWindowSteps = 8192;
  std::vector<double> window(kWindowSteps + 2);
  for (int k = 0; k <= kWindowSteps + 1; ++k) {
    const double r2 = std::min(1.0, static_cast<double>(k) / kWindowSteps);
    window[k] = besselI0(kInterpolationBeta * std::sqrt(1 - r2)) / besselI0(kInterpolationBeta);
  }
  const auto at = [&](std::size_t i, double u) {
    double sum = 0;
    // sin(pi (u - k)) alternates in sign with k, so one sine serves every tap.
    const double s = std::sin(std::numbers::pi * u);
    for (int k = -kHalf + 1; k <= kHalf; ++k) {
      const double d = u - k;
      const double r2 = std::min(1.0, d * d / (kHalf * kHalf)) * kWindowSteps;
      const auto w0 = static_cast<int>(r2);
      const double w = window[w0] + (r2 - w0) * (window[w0 + 1] - window[w0]);
      const double sinc = std::abs(d) < 1e-12 ? 1.0 : ((k & 1) ? -s : s) / (std::numbers::pi * d);
      sum += x[i + k] * sinc * w;
    }
    return sum;
  };
  std::vector<double> t;
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    if ((x[i] >= 0) == (x[i + 1] >= 0)) continue;
    double lo = 0, hi = 1, flo = x[i], fhi = x[i + 1];
    double u = flo / (flo - fhi);
    if (i >= kHalf && i + kHalf < x.size()) {
      // The Illinois form of false position: the bracket shrinks from both sides.
      int side = 0;
      for (int k = 0; k < 40 && hi - lo > 1e-9; ++k) {
        u = (lo * fhi - hi * flo) / (fhi - flo);
        const double f = at(i, u);
        if ((f >= 0) == (flo >= 0)) {
          lo = u;
          flo = f;
          if (side == -1) fhi /= 2;
          side = -1;
        } else {
          hi = u;
          fhi = f;
          if (side == 1) flo /= 2;
          side = 1;
        }
      }
    }
    t.push_back(static_cast<double>(i) + u);
  }
  return t;
}

namespace {

// A stretch of crossings at a steady spacing: one tone.
struct Group {
  std::size_t first, last;  // its first and last crossing
};

// Groups the crossings into tones of steady spacing; a group too short to fit belongs to the tone
// before it (the stretch around a boundary).
std::vector<Group> groupCrossings(const std::vector<double>& t) {
  std::vector<Group> groups;
  std::size_t start = 0;
  double sum = 0;
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    const double spacing = t[i + 1] - t[i];
    const std::size_t count = i - start;
    if (count >= 2) {
      const double mean = sum / static_cast<double>(count);
      if (std::abs(spacing - mean) > std::max(kSpacingToleranceSamples, kSpacingToleranceRatio * mean)) {
        groups.push_back({start, i});
        start = i + 1;
        sum = 0;
        continue;
      }
    }
    sum += spacing;
  }
  if (!t.empty()) groups.push_back({start, t.size() - 1});
  std::vector<Group> tones;
  for (const auto& g : groups) {
    if (g.last - g.first < 2 && !tones.empty()) {
      tones.back().last = g.last;
    } else {
      tones.push_back(g);
    }
  }
  return tones;
}

// Where each tone of a run begins and ends: the run's ends, and between two tones the meeting point
// of their lines where it lies between their crossings, else the middle between them.
std::vector<double> toneBounds(const std::vector<double>& t, const std::vector<Group>& tones,
                               const std::vector<Line>& lines, const Run& run) {
  std::vector<double> bounds{static_cast<double>(run.first)};
  for (std::size_t k = 0; k + 1 < tones.size(); ++k) {
    const Line& a = lines[k];
    const Line& b = lines[k + 1];
    double at = (t[tones[k].last] + t[tones[k + 1].first]) / 2;
    if (a.spacing != b.spacing) {
      const double j = (b.offset - a.offset) / (a.spacing - b.spacing);
      const double meet = a.offset + a.spacing * j;
      // A change just before a crossing leaves that crossing's spacing unchanged, so the grouping
      // puts it in the tone before: the meeting point may lie one crossing earlier.
      const double lo = t[tones[k].last > tones[k].first ? tones[k].last - 1 : tones[k].last];
      const double hi = t[tones[k + 1].first];
      if (meet >= lo && meet <= hi) at = meet;
    }
    bounds.push_back(at);
  }
  bounds.push_back(static_cast<double>(run.end));
  return bounds;
}

// The tone between two bounds, with the line of its crossings (none past the last line).
FoundTone measureTone(std::span<const float> samples, int sampleRateHz, double begin, double end, const Line* line) {
  const double samplesPerFastTick = kCyclesPerFastTick * sampleRateHz / kTimerClockHz;
  FoundTone tone;
  tone.firstSample = begin;
  tone.lengthSamples = end - begin;
  tone.lengthFastTicks = tone.lengthSamples / samplesPerFastTick;
  tone.frequencyHz = line != nullptr && line->spacing > 0 ? sampleRateHz / (2.0 * line->spacing) : 0.0;
  // The steady part: away from the boundaries by the fade, the step kernel and some room.
  const auto margin = static_cast<std::size_t>(sampleRateHz / 200);
  const auto from = static_cast<std::size_t>(std::ceil(begin)) + margin;
  const auto to = static_cast<std::size_t>(std::floor(end));
  tone.spuriousFreeDb =
      to > from + margin && tone.frequencyHz > 0
          ? spuriousFreeRangeDb(samples.subspan(from, to - margin - from), sampleRateHz, tone.frequencyHz)
          : std::numeric_limits<double>::quiet_NaN();
  return tone;
}

}  // namespace

ToneList listTones(std::span<const float> samples, int sampleRateHz) {
  ToneList list;
  const auto runs = findRuns(samples);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const Run& run = runs[r];
    if (r > 0) {
      list.gaps.push_back({static_cast<double>(runs[r - 1].end), static_cast<double>(run.first - runs[r - 1].end)});
    }
    auto t = zeroCrossings(samples.subspan(run.first, run.end - run.first));
    for (auto& v : t) v += static_cast<double>(run.first);

    const std::vector<Group> tones = groupCrossings(t);
    std::vector<Line> lines;
    // The crossings next to a boundary may sit on the other tone's line; the fit leaves them out.
    for (const auto& g : tones) {
      lines.push_back(g.last - g.first > 6 ? fitLine(t, g.first + 1, g.last - 1) : fitLine(t, g.first, g.last));
    }
    const std::vector<double> bounds = toneBounds(t, tones, lines, run);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
      list.tones.push_back(
          measureTone(samples, sampleRateHz, bounds[k], bounds[k + 1], k < lines.size() ? &lines[k] : nullptr));
    }
  }
  return list;
}

double spuriousFreeRangeDb(std::span<const float> samples, int sampleRateHz, double fundamentalHz) {
  std::size_t n = 1;
  while (n * 2 <= samples.size()) n *= 2;
  const double binsPerHz = static_cast<double>(n) / sampleRateHz;
  const double spacingBins = fundamentalHz * binsPerHz;
  if (n < kShortestFft || spacingBins < 2.0 * kLobeBins + 2) return std::numeric_limits<double>::quiet_NaN();

  const std::size_t offset = (samples.size() - n) / 2;
  std::vector<std::complex<double>> a(n);
  const double norm = besselI0(kWindowBeta);
  for (std::size_t i = 0; i < n; ++i) {
    const double r = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
    a[i] = samples[offset + i] * besselI0(kWindowBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
  }
  fft(a);
  // Outside the band, and the harmonics' main lobes, do not count.
  std::vector<bool> harmonic(n / 2 + 1, false);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    const double hz = static_cast<double>(k) / binsPerHz;
    harmonic[k] = hz < kLowestHz || hz > kHighestHz;
  }
  for (double h = spacingBins; h < static_cast<double>(n) / 2 + kLobeBins; h += spacingBins) {
    const auto centre = static_cast<long>(std::lround(h));
    for (long k = centre - static_cast<long>(kLobeBins); k <= centre + static_cast<long>(kLobeBins); ++k) {
      if (k >= 0 && k <= static_cast<long>(n / 2)) harmonic[static_cast<std::size_t>(k)] = true;
    }
  }
  const auto fundamentalBin = static_cast<std::size_t>(std::lround(spacingBins));
  double fundamental = 0, spur = 0;
  for (std::size_t k = 0; k <= n / 2; ++k) {
    const double power = std::norm(a[k]);
    if (k + kLobeBins >= fundamentalBin && k <= fundamentalBin + kLobeBins) fundamental = std::max(fundamental, power);
    if (!harmonic[k]) spur = std::max(spur, power);
  }
  if (spur == 0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(fundamental / spur);
}

std::vector<float> naiveSquare(double frequencyHz, int sampleRateHz, std::size_t count, double level) {
  std::vector<float> x(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double cycles = static_cast<double>(i) * frequencyHz / sampleRateHz;
    x[i] = static_cast<float>(cycles - std::floor(cycles) < 0.5 ? level : -level);
  }
  return x;
}

namespace {

// The first sample of fast tick `tick` at `sampleRateHz`, exactly as the audio clock places it.
double tickSample(std::uint64_t tick, int sampleRateHz) {
  return static_cast<double>(tick * 2'048 * static_cast<std::uint64_t>(sampleRateHz) / 1'193'180);
}

}  // namespace

std::uint16_t nearestDivisor(double frequencyHz) {
  if (!(frequencyHz > 0)) return 0;
  const double divisor = std::round(kTimerClockHz / frequencyHz);
  return static_cast<std::uint16_t>(std::clamp(divisor, 1.0, 65'535.0));
}

RunFigures checkRun(const ToneList& list, int sampleRateHz, double delaySamples, int ticksPerTone) {
  RunFigures figures;
  figures.tones = list.tones.size();
  figures.gaps = list.gaps.size();
  if (list.tones.empty()) return figures;
  const auto step = static_cast<std::uint64_t>(ticksPerTone);
  // Where the recording began in the stream is not known (a recorder starts when it is started),
  // so the grid is fitted: for each phase of the tick pattern (it repeats after `period` ticks),
  // the offset that centres the tones' distances from their ticks, and the phase whose worst
  // distance is least.
  const auto rate = static_cast<std::uint64_t>(sampleRateHz);
  const std::uint64_t period = 1'193'180 / std::gcd(std::uint64_t{1'193'180}, 2'048 * rate);
  std::vector<double> starts(list.tones.size());
  for (std::size_t i = 0; i < starts.size(); ++i) starts[i] = list.tones[i].firstSample - delaySamples;
  double bestSpread = std::numeric_limits<double>::infinity();
  std::uint64_t firstTick = 0;
  for (std::uint64_t k0 = 0; k0 < period; ++k0) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (std::size_t i = 0; i < starts.size() && hi - lo < 2 * bestSpread; ++i) {
      const double e = starts[i] - tickSample(k0 + step * i, sampleRateHz);
      lo = std::min(lo, e);
      hi = std::max(hi, e);
    }
    if ((hi - lo) / 2 < bestSpread) {
      bestSpread = (hi - lo) / 2;
      firstTick = k0;
    }
  }
  figures.worstStartSamples = bestSpread;
  for (std::size_t i = 0; i < list.tones.size(); ++i) {
    const FoundTone& t = list.tones[i];
    const std::uint64_t tick = firstTick + step * i;
    const double length = tickSample(tick + step, sampleRateHz) - tickSample(tick, sampleRateHz);
    figures.worstLengthSamples = std::max(figures.worstLengthSamples, std::abs(t.lengthSamples - length));
    if (i > 0 && i + 1 < list.tones.size()) {
      const std::uint16_t divisor = nearestDivisor(t.frequencyHz);
      if (divisor != 0) {
        figures.worstPitchHz = std::max(figures.worstPitchHz, std::abs(t.frequencyHz - kTimerClockHz / divisor));
      }
    }
  }
  return figures;
}

double worstSpuriousFreeDb(const ToneList& list, std::uint16_t divisor) {
  double worst = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 1; i + 1 < list.tones.size(); ++i) {
    const FoundTone& t = list.tones[i];
    if (nearestDivisor(t.frequencyHz) != divisor || std::isnan(t.spuriousFreeDb)) continue;
    worst = std::isnan(worst) ? t.spuriousFreeDb : std::min(worst, t.spuriousFreeDb);
  }
  return worst;
}

}  // namespace tessavox::bench
