#include "tone/heard_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessavox {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr int kRate = 48'000;
constexpr std::uint64_t kLead = 2'880;  // 60 ms

// Readings as a sound server gives them, and the estimate the sound clock times its ticks by.
TEST(HeardClockTest, FollowsReadingsSmoothly) {
  struct Reading {
    std::int64_t ns;
    std::uint64_t sample;
  };
  struct Case {
    const char* name;
    std::vector<Reading> readings;
    std::int64_t atNs;        // then the estimate at this time...
    std::uint64_t low, high;  // ...lies in [low, high]
  };
  const Case cases[] = {
      {"standing at 0 before the stream plays", {{0, 0}, {50 * kMs, 0}}, 100 * kMs, 0, 0},
      {"a steady clock is followed exactly", {{10 * kMs, 480}, {20 * kMs, 960}}, 30 * kMs, 1440, 1440},
      // PipeWire's PulseAudio server: a jump of about a quantum at a wake moves the estimate by an
      // eighth of it.
      {"a jump is smoothed", {{10 * kMs, 480}, {20 * kMs, 960 + 2592}}, 20 * kMs, 960 + 2592 / 8, 960 + 2592 / 8},
      {"a reading that stands does not hold it back",
       {{10 * kMs, 480}, {20 * kMs, 960}, {40 * kMs, 960}, {60 * kMs, 960}},
       60 * kMs,
       2880,
       2880},
      {"a jump far off is taken", {{10 * kMs, 480}, {20 * kMs, 48'000}}, 20 * kMs, 48'000, 48'000},
      {"a stalled stream is not run ahead of far",
       {{10 * kMs, 480}, {20 * kMs, 960}},
       500 * kMs,
       960 + kLead,
       960 + kLead},
      {"a reading behind pulls it back by an eighth",
       {{10 * kMs, 480}, {20 * kMs, 960}, {21 * kMs, 900}},
       21 * kMs,
       994,
       994},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeardClock clock(kRate, kLead);
    for (const Reading& r : c.readings) clock.update(r.sample, r.ns);
    const std::uint64_t estimate = clock.at(c.atNs);
    EXPECT_GE(estimate, c.low);
    EXPECT_LE(estimate, c.high);
  }
}

TEST(HeardClockTest, TellsWhenASampleWillBeHeard) {
  HeardClock clock(kRate, kLead);
  EXPECT_EQ(clock.timeOf(480, 5 * kMs), 15 * kMs) << "standing still: as if it started now";
  clock.update(480, 10 * kMs);
  EXPECT_EQ(clock.timeOf(960, 12 * kMs), 20 * kMs);
  EXPECT_EQ(clock.timeOf(0, 12 * kMs), 12 * kMs) << "a sample already heard: now";
  EXPECT_EQ(clock.stillFor(30 * kMs), 20 * kMs);
  EXPECT_EQ(clock.at(20 * kMs), 960u);
  EXPECT_EQ(clock.update(500, 20 * kMs), 960u) << "what was given is never gone back from";
  clock.reset();
  EXPECT_EQ(clock.at(100 * kMs), 0u);
}

}  // namespace
}  // namespace tessavox
