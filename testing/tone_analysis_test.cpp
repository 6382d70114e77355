/*
 * Checks the recording analysis against signals whose answers are known beforehand. Square waves
 * rendered segment by segment into one buffer must come back from the tone listing with the same
 * boundaries, lengths and pitches, and the same listing is then judged against the fast-tick grid.
 * Spectral purity is checked on plain sines with a chosen spur or harmonic added, and the file
 * reader on small raw files written on the spot. Expected times are shifted by the wave's own
 * delay, since its sound lags the samples asked for.
 */
#include "testing/tone_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

#include <unistd.h>

#include "tone/square_wave.h"

namespace tessavox::bench {
namespace {

constexpr int kRateHz = 48'000;

std::vector<float> sine(double frequencyHz, std::size_t count, double level) {
  std::vector<float> x(count);
  for (std::size_t i = 0; i < count; ++i) {
    x[i] = static_cast<float>(level * std::sin(2 * std::numbers::pi * frequencyHz * static_cast<double>(i) / kRateHz));
  }
  return x;
}

// Appends `count` samples of the wave for a speaker doing `speaker`.
void append(SquareWave& wave, std::vector<float>& out, std::size_t count, SpeakerState speaker) {
  // The old size is noted before the resize, and the write address is taken after it because
  // growing may move the buffer. One wave object serves successive calls, so a tone change
  // continues the running wave rather than starting a new one.
  const std::size_t at = out.size();
  out.resize(at + count);
  wave.render(out.data() + at, count, speaker);
}

TEST(ToneAnalysisTest, ListsTonesOfASynthesizedSequenceToTheSample) {
  struct Played {
    std::uint16_t divisor;  // 0 for silence
    std::size_t samples;
  };
  const Played played[] = {{1641, 6179},     {1193, 6180}, {2711, 2719}, {238, 4000},
                           {14'914, 20'000}, {0, 5000},    {1641, 3000}};
  SquareWave wave(kRateHz);
  std::vector<float> out;
  for (const auto& p : played) append(wave, out, p.samples, {p.divisor != 0, p.divisor});
  // The closing silence lets the delayed end of the last tone come out and gives that tone an
  // edge; being after the last run, it is not counted as a gap.
  append(wave, out, 2000, {});

  const auto found = listTones(out, kRateHz);
  // Fatal on a mismatch, because the loop below indexes both lists.
  ASSERT_EQ(found.tones.size(), 6u);
  ASSERT_EQ(found.gaps.size(), 1u);
  double at = wave.delaySamples();
  std::size_t t = 0;
  for (const auto& p : played) {
    if (p.divisor == 0) {
      EXPECT_NEAR(found.gaps[0].firstSample, at, 1.0);
      EXPECT_NEAR(found.gaps[0].lengthSamples, static_cast<double>(p.samples), 1.0);
    } else {
      SCOPED_TRACE(p.divisor);
      // `t` moves on only for sounding entries, so the silence does not shift the pairing with the
      // found tones.
      const FoundTone& tone = found.tones[t++];
      EXPECT_NEAR(tone.firstSample, at, 0.5);
      EXPECT_NEAR(tone.lengthSamples, static_cast<double>(p.samples), 0.5);
      // The factor is 1193180 / (2048 * 48000) reduced by 20: 6179 samples give about 75.00 fast
      // ticks.
      EXPECT_NEAR(tone.lengthFastTicks, static_cast<double>(p.samples) * 59'659 / 4'915'200, 0.01);
      EXPECT_NEAR(tone.frequencyHz, 1'193'180.0 / p.divisor, 0.05);
    }
    at += static_cast<double>(p.samples);
  }
  EXPECT_GT(found.tones[4].spuriousFreeDb, 90.0) << "the long 80 Hz tone is measured";
}

TEST(ToneAnalysisTest, SpuriousFreeRange) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    double fundamentalHz;
    double low, high;  // the range the figure must fall in
  };
  auto withSpur = sine(1000, 65'536, 0.25);
  // The amplitude ratio is 1e-4, and 20 * log10(1e-4) is -80 dB.
  const auto spur = sine(3333, 65'536, 0.25e-4);  // 80 dB down, off the harmonics
  for (std::size_t i = 0; i < withSpur.size(); ++i) withSpur[i] += spur[i];
  auto withHarmonic = sine(1000, 65'536, 0.25);
  // At a third of the fundamental this would read as about 9.5 dB if it were taken for a spur.
  const auto third = sine(3000, 65'536, 0.25 / 3);
  for (std::size_t i = 0; i < withHarmonic.size(); ++i) withHarmonic[i] += third[i];
  const Case cases[] = {
      {"pure sine", sine(1000, 65'536, 0.25), 1000, 120, 1e9},
      {"a spur 80 dB down", std::move(withSpur), 1000, 79, 81},
      {"a harmonic is not a spur", std::move(withHarmonic), 1000, 120, 1e9},
      {"naive square at 10 kHz", naiveSquare(1'193'180.0 / 119, kRateHz, 65'536, 0.25), 1'193'180.0 / 119, 8, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double db = spuriousFreeRangeDb(c.samples, kRateHz, c.fundamentalHz);
    EXPECT_GE(db, c.low);
    EXPECT_LE(db, c.high);
  }
  // 4096 samples at 48 kHz give bins about 11.7 Hz wide, so harmonics 80 Hz apart lie only about 7
  // bins from each other.
  EXPECT_TRUE(std::isnan(spuriousFreeRangeDb(sine(80, 4096, 0.25), kRateHz, 80))) << "harmonics not resolved";
}

TEST(ToneAnalysisTest, ChecksARunAgainstTheTickGrid) {
  // The bank run's pattern on the grid: 75 fast ticks a tone, from tick 4 on, after silence.
  const auto tickSample = [](std::uint64_t tick) { return tick * 2'048 * kRateHz / 1'193'180; };
  const std::uint16_t divisors[] = {1641, 238, 1641, 119, 1641, 238, 1641, 119};
  struct Case {
    const char* name;
    std::size_t longerTone;  // this tone gets `extra` samples more
    std::size_t extra;
    std::size_t recordedBefore;  // samples the recorder took before the stream began
    double startLow, startHigh;  // where the worst start distance must lie
  };
  // With tone 3 lengthened by 3, tones 0 to 3 start on the grid and 4 to 7 start 3 samples late;
  // the fitted offset can split that, leaving about 1.5 on either side.
  const Case cases[] = {
      {"every tone on its tick", 0, 0, 0, 0.0, 0.01},
      {"one tone 3 samples long: the rest drift", 3, 3, 0, 1.25, 1.75},
      {"a recorder started before the stream", 0, 0, 12'345, 0.0, 0.01},
      {"... and a tone 3 samples long", 3, 3, 777, 1.25, 1.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SquareWave wave(kRateHz);
    std::vector<float> out(c.recordedBefore);
    append(wave, out, tickSample(4), {});
    for (std::size_t k = 0; k < std::size(divisors); ++k) {
      const std::uint64_t first = tickSample(4 + 75 * k);
      // Taking differences of floored tick positions keeps rounding from adding up: tick 4 is
      // sample 329 and tick 79 is sample 6508, so the first tone gets 6179 samples.
      std::uint64_t count = tickSample(4 + 75 * (k + 1)) - first;
      if (k == c.longerTone) count += c.extra;
      append(wave, out, count, {true, divisors[k]});
    }
    append(wave, out, 2000, {});

    const ToneList list = listTones(out, kRateHz);
    const RunFigures figures = checkRun(list, kRateHz, wave.delaySamples(), 75);
    EXPECT_EQ(figures.tones, std::size(divisors));
    EXPECT_EQ(figures.gaps, 0u);
    EXPECT_GE(figures.worstStartSamples, c.startLow);
    EXPECT_LE(figures.worstStartSamples, c.startHigh);
    EXPECT_NEAR(figures.worstLengthSamples, static_cast<double>(c.extra), 0.5);
    EXPECT_LT(figures.worstPitchHz, 0.05);
    EXPECT_GT(worstSpuriousFreeDb(list, 238), 90.0);
    // The last tone also has divisor 119 but is left out, so tone 3 alone decides this figure.
    EXPECT_GT(worstSpuriousFreeDb(list, 119), 90.0);
    EXPECT_TRUE(std::isnan(worstSpuriousFreeDb(list, 2000))) << "no such tone";
  }
}

TEST(ToneAnalysisTest, ReadsBothRawFormats) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto f32 = dir / ("tessavox_f32_" + std::to_string(::getpid()));
  const auto s16 = dir / ("tessavox_s16_" + std::to_string(::getpid()));
  {
    const float floats[] = {0.5f, -0.25f};
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is read.
    std::ofstream(f32, std::ios::binary).write(reinterpret_cast<const char*>(floats), sizeof floats);
    const unsigned char shorts[] = {0x00, 0x40, 0x00, 0xC0};  // 16384, -16384, little-endian
    std::ofstream(s16, std::ios::binary).write(reinterpret_cast<const char*>(shorts), sizeof shorts);
  }
  EXPECT_EQ(readRawRecording(f32.string(), SampleFormat::float32), (std::vector<float>{0.5f, -0.25f}));
  // 16384 / 32768 is exactly 0.5, so exact comparison holds.
  EXPECT_EQ(readRawRecording(s16.string(), SampleFormat::int16), (std::vector<float>{0.5f, -0.5f}));
  std::filesystem::remove(f32);
  std::filesystem::remove(s16);
}

}  // namespace
}  // namespace tessavox::bench
