#include "tone/square_wave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "testing/tone_analysis.h"

namespace tessavox {
namespace {

constexpr int kRateHz = 48'000;

// What the speaker does from a sample on.
struct Change {
  std::size_t atSample;
  SpeakerState speaker;
};

std::vector<float> render(const std::vector<Change>& changes, std::size_t count) {
  SquareWave wave(kRateHz);
  std::vector<float> out(count);
  SpeakerState now;
  std::size_t at = 0;
  for (std::size_t next = 0; at < count; ++next) {
    const std::size_t to = next < changes.size() ? std::min(changes[next].atSample, count) : count;
    wave.render(out.data() + at, to - at, now);
    at = to;
    if (next < changes.size()) now = changes[next].speaker;
  }
  return out;
}

double halfWaveSamples(std::uint16_t divisor) { return divisor * static_cast<double>(kRateHz) / (2.0 * kTimerClockHz); }

TEST(SquareWaveTest, EdgesFallOnTheirExactTimesWithEqualHalves) {
  const SquareWave probe(kRateHz);
  const auto delay = static_cast<std::size_t>(probe.delaySamples());
  constexpr std::uint16_t kDivisor = 1641;  // odd: each half is 820.5 timer cycles
  constexpr std::size_t kStart = 1000;
  const auto out = render({{kStart, {true, kDivisor}}}, 30'000);

  for (std::size_t i = 0; i < kStart + delay; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_NE(out[kStart + delay], 0.0f) << "the sound starts on the sample the speaker did, delayed";
  EXPECT_LT(*std::max_element(out.begin(), out.end()), 0.3f) << "well below full scale";

  auto crossings = bench::zeroCrossings(out);
  // Within half an interpolation window of the recording's end the crossings are found by a line.
  std::erase_if(crossings, [&](double t) { return t > static_cast<double>(out.size()) - 24; });
  ASSERT_GT(crossings.size(), 100u);
  const double half = halfWaveSamples(kDivisor);
  double high = 0, low = 0, meanError = 0;
  int highs = 0, lows = 0;
  for (std::size_t k = 0; k < crossings.size(); ++k) {
    const double expected = static_cast<double>(kStart + delay) + (k + 1) * half;
    ASSERT_NEAR(crossings[k], expected, 0.002) << "crossing " << k;
    meanError += (crossings[k] - expected) / static_cast<double>(crossings.size());
    if (k > 0) {
      (k % 2 == 1 ? low : high) += crossings[k] - crossings[k - 1];
      ++(k % 2 == 1 ? lows : highs);
    }
  }
  EXPECT_NEAR(meanError, 0.0, 0.005);
  EXPECT_NEAR(high / highs, low / lows, 0.005);
}

TEST(SquareWaveTest, StopsOnTheSampleTheSpeakerStops) {
  const SquareWave probe(kRateHz);
  const auto delay = static_cast<std::size_t>(probe.delaySamples());
  constexpr std::size_t kStop = 5000;
  const auto out = render({{0, {true, 2711}}, {kStop, {false, 2711}}}, 8000);
  EXPECT_NE(out[kStop + delay - 1], 0.0f);
  for (std::size_t i = kStop + delay; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(SquareWaveTest, PhaseRunsOnAcrossAPitchChange) {
  const SquareWave probe(kRateHz);
  const double delay = probe.delaySamples();
  constexpr std::size_t kChange = 3000;
  constexpr std::uint16_t kFirst = 1641, kSecond = 1193;
  const auto out = render({{0, {true, kFirst}}, {kChange, {true, kSecond}}}, 8000);
  // The phase in half-waves is continuous at the change, each pitch's slope on its side.
  const double atChange = kChange / halfWaveSamples(kFirst);
  const auto crossings = bench::zeroCrossings(out);
  ASSERT_GT(crossings.size(), 150u);
  // Within half an interpolation window of the recording's end the crossings are found by a line.
  for (std::size_t k = 0; k < crossings.size() && crossings[k] < 7900; ++k) {
    const double halfWaves = static_cast<double>(k + 1);
    const double expected = halfWaves < atChange ? halfWaves * halfWaveSamples(kFirst)
                                                 : kChange + (halfWaves - atChange) * halfWaveSamples(kSecond);
    ASSERT_NEAR(crossings[k] - delay, expected, 0.005) << "crossing " << k;
  }
}

TEST(SquareWaveTest, PitchesAboveHalfTheSampleRateAreSilent) {
  for (const std::uint16_t divisor : {std::uint16_t{18}, std::uint16_t{36}, std::uint16_t{49}}) {
    SCOPED_TRACE(divisor);
    const auto out = render({{0, {true, divisor}}}, 4000);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
  }
}

// Every spur (not a harmonic below half the sample rate) at least 90 dB below the fundamental; a
// naive square at the highest of these pitches manages about 10 dB.
TEST(SquareWaveTest, SteadyTonesAreFreeOfAliases) {
  for (const std::uint16_t divisor :
       {std::uint16_t{14'914}, std::uint16_t{1641}, std::uint16_t{479}, std::uint16_t{238}, std::uint16_t{119}}) {
    SCOPED_TRACE(divisor);
    const double frequencyHz = static_cast<double>(kTimerClockHz) / divisor;
    // Past the fade-in.
    const auto out = render({{0, {true, divisor}}}, kRateHz + 65'536);
    const std::span<const float> steady(out.begin() + kRateHz, out.end());
    EXPECT_GE(bench::spuriousFreeRangeDb(steady, kRateHz, frequencyHz), 90.0);
    const auto found = bench::listTones(steady, kRateHz);
    ASSERT_EQ(found.tones.size(), 1u);
    EXPECT_NEAR(found.tones[0].frequencyHz, frequencyHz, 0.01);
  }
}

// A tone that follows another of a different pitch, as in the bank run, is as clean from 20 Hz up
// as a steady one: the wave is symmetric, so nothing is left over from the tone before.
TEST(SquareWaveTest, ToneAfterAPitchChangeIsCleanFromTwentyHertz) {
  struct Case {
    std::uint16_t before;  // the divisor of the tone before
    std::uint16_t tone;    // the divisor of the tone measured
  };
  const Case cases[] = {{9943, 238}, {9943, 119}, {1641, 238}, {1516, 119}, {479, 238}, {238, 119}, {119, 1641}};
  constexpr std::size_t kToneSamples = 6180;  // 75 fast ticks
  constexpr std::size_t kCut = kRateHz * 12 / 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " then " + std::to_string(c.tone));
    const SquareWave probe(kRateHz);
    const auto delay = static_cast<std::size_t>(probe.delaySamples());
    const auto out =
        render({{0, {true, c.before}}, {kToneSamples, {true, c.tone}}, {2 * kToneSamples, {}}}, 3 * kToneSamples);
    const std::span<const float> steady(out.begin() + static_cast<std::ptrdiff_t>(kToneSamples + delay + kCut),
                                        out.begin() + static_cast<std::ptrdiff_t>(2 * kToneSamples + delay - kCut));
    EXPECT_GT(bench::spuriousFreeRangeDb(steady, kRateHz, static_cast<double>(kTimerClockHz) / c.tone), 100.0);
  }
}

// The wave worked out directly, in long double, with no table and no window: the square filtered by
// its step kernel (a sinc cut off at 22.4 kHz under a Kaiser window of beta 13, as wide as the
// wave's), each edge at its exact time from the pitch's rational period.
class DirectSquare {
 public:
  DirectSquare(const std::vector<Change>& changes, std::size_t count) {
    // The nodes of 8-point Gauss-Legendre, by Newton's method on the Legendre polynomial.
    for (int i = 0; i < kNodes; ++i) {
      long double x = std::cos(std::numbers::pi_v<long double> * (i + 0.75L) / (kNodes + 0.5L));
      long double slope = 0;
      for (int iteration = 0; iteration < 100; ++iteration) {
        long double p0 = 1, p1 = x;
        for (int n = 2; n <= kNodes; ++n) {
          const long double p2 = ((2 * n - 1) * x * p1 - (n - 1) * p0) / n;
          p0 = p1;
          p1 = p2;
        }
        slope = kNodes * (x * p1 - p0) / (x * x - 1);
        const long double dx = p1 / slope;
        x -= dx;
        if (std::abs(dx) < 1e-19L) break;
      }
      nodes_[i] = x;
      weights_[i] = 2 / ((1 - x * x) * slope * slope);
    }
    // The integral of the kernel over each whole sample from its left end on.
    integral_.push_back(0);
    for (int i = -kHalf; i < kHalf; ++i) integral_.push_back(integral_.back() + integrate(i, i + 1));
    SpeakerState now;
    long double phase = 0;  // in periods, from 0 to 1: the square is high in the first half
    long double level = 0;
    for (std::size_t next = 0; next <= changes.size(); ++next) {
      const auto from = static_cast<long double>(next == 0 ? 0 : changes[next - 1].atSample);
      const auto to = static_cast<long double>(next < changes.size() ? changes[next].atSample : count);
      if (next > 0) {
        const SpeakerState was = now;
        now = changes[next - 1].speaker;
        if (now.on && !was.on) phase = 0;
        const long double target = now.on ? (phase < 0.5L ? kLevel : -kLevel) : 0;
        if (target != level) edges_.push_back({from, target - level});
        level = target;
      }
      if (!now.on) continue;
      const long double period = now.divisor * static_cast<long double>(kRateHz) / kTimerClockHz;
      // Each half period from here until the next change.
      for (long double half = phase < 0.5L ? 0.5L : 1.0L;; half += 0.5L) {
        const long double at = from + (half - phase) * period;
        if (at > to) break;
        edges_.push_back({at, -2 * level});
        level = -level;
      }
      phase += (to - from) / period;
      phase -= std::floor(phase);
    }
  }

  // Output sample `m`, which sounds the speaker's sample m - delay.
  long double at(std::size_t m, int delay) const {
    long double sum = 0;
    for (const Edge& e : edges_) {
      const long double x = static_cast<long double>(m) - delay - e.at;
      if (x <= -kHalf) break;
      sum += e.delta * step(x);
    }
    return sum;
  }

 private:
  static constexpr int kHalf = SquareWave::kKernelHalfTaps;
  static constexpr long double kCutoff = 7.0L / 15.0L;
  static constexpr long double kBeta = 13.0L;
  static constexpr long double kLevel = SquareWave::kPeakLevel;
  static constexpr int kNodes = 8;

  struct Edge {
    long double at;     // in samples of the speaker's time
    long double delta;  // the change of level
  };

  static long double besselI0(long double x) {
    long double sum = 1, term = 1;
    for (int k = 1; k < 500 && term > sum * 1e-21L; ++k) {
      term *= x * x / 4 / (static_cast<long double>(k) * k);
      sum += term;
    }
    return sum;
  }

  static long double kernel(long double u) {
    const long double r = u / kHalf;
    if (r * r >= 1) return 0;
    const long double x = 2 * kCutoff * u;
    const long double pi = std::numbers::pi_v<long double>;
    const long double sinc = x == 0 ? 1 : std::sin(pi * x) / (pi * x);
    return 2 * kCutoff * sinc * besselI0(kBeta * std::sqrt(1 - r * r)) / besselI0(kBeta);
  }

  // The kernel's integral from a to b, at most a sample apart, where it is as smooth as a
  // polynomial of low degree: Gauss-Legendre's error is far below a float's.
  long double integrate(long double a, long double b) const {
    long double sum = 0;
    for (int i = 0; i < kNodes; ++i) sum += weights_[i] * kernel((a + b) / 2 + nodes_[i] * (b - a) / 2);
    return sum * (b - a) / 2;
  }

  // The unit step through the kernel, `x` samples after the edge.
  long double step(long double x) const {
    if (x <= -kHalf) return 0;
    if (x >= kHalf) return 1;
    const long double whole = std::floor(x);
    return (integral_[static_cast<std::size_t>(whole + kHalf)] + integrate(whole, x)) / integral_.back();
  }

  std::array<long double, kNodes> nodes_{};    // Gauss-Legendre's nodes on -1 to 1...
  std::array<long double, kNodes> weights_{};  // ...and their weights
  std::vector<long double> integral_;          // the kernel's integral from its left end to each whole sample
  std::vector<Edge> edges_;                    // in time order
};

// Every sample of a sounding stretch, past the fade, within 1e-6 of full scale (108 dB below the
// square's level) of the wave worked out directly: the table's rows between edge times, the phase's steps, the window's
// moves and the level's runs add nothing that could be heard, at any pitch, across a pitch change and at a stop.
TEST(SquareWaveTest, SamplesMatchTheBandLimitedSquareWorkedOutDirectly) {
  struct Case {
    const char* name;
    std::vector<Change> changes;
  };
  const Case cases[] = {
      {"727 Hz", {{0, {true, 1641}}}},
      {"10 kHz, the bank run's highest", {{0, {true, 119}}}},
      {"19.9 kHz, the top of the audible band", {{0, {true, 60}}}},
      {"23.9 kHz, the highest that sounds", {{0, {true, 50}}}},
      {"18.2 Hz, half periods longer than a chunk", {{0, {true, 65'535}}}},
      {"5 kHz then 10 kHz", {{0, {true, 238}}, {901, {true, 119}}}},
      {"10 kHz then 727 Hz", {{0, {true, 119}}, {800, {true, 1641}}}},
      {"80 Hz, then a stop", {{0, {true, 14'914}}, {1300, {}}}},
  };
  constexpr std::size_t kCount = 1600;
  constexpr double kTolerance = 1e-6;
  const SquareWave probe(kRateHz);
  const int delay = probe.delaySamples();
  const auto fade = static_cast<std::size_t>(probe.fadeSamples());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = render(c.changes, kCount);
    const DirectSquare direct(c.changes, kCount);
    // Sound from the fade-in's end to the fade-out's start, or to the end.
    const std::size_t first = static_cast<std::size_t>(delay) + fade;
    std::size_t end = kCount;
    for (const Change& change : c.changes) {
      if (!change.speaker.on) end = change.atSample + static_cast<std::size_t>(delay) - fade;
    }
    double worst = 0;
    std::size_t worstAt = first;
    for (std::size_t m = first; m < end; ++m) {
      const double error = std::abs(static_cast<double>(out[m] - direct.at(m, delay)));
      if (error > worst) {
        worst = error;
        worstAt = m;
      }
    }
    EXPECT_LT(worst, kTolerance) << "at sample " << worstAt;
  }
}

}  // namespace
}  // namespace tessavox
