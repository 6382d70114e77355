#include "tone/square_wave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

}  // namespace
}  // namespace tessavox
