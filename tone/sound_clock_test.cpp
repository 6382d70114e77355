#include "tone/sound_clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "tone/tone_stretch.h"

namespace tessavox {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::uint64_t kPerMs = kSampleRateHz / 1000;
constexpr std::uint64_t kDelay = 224;

// One wake: the time, what the route said, and what the clock should make of it.
struct Wake {
  std::int64_t ms;                     // steady time of the wake
  std::optional<std::uint64_t> read;   // the route's reading (stream samples)
  std::uint64_t low, high;             // the stretch's sample heard then lies in [low, high]
  ClockSource source;                  // the clock followed after the wake
  bool setAside = false;               // the stream is to be set aside
  bool lost = false;                   // the route says it was lost
  std::uint64_t knownEnd = kNoSample;  // the end of the known tones, once all are made
};

struct Case {
  const char* name;
  std::uint64_t origin;  // the stretch's sample of the stream's sample 0
  std::vector<Wake> wakes;
};

// A stream opened at 0 ms; readings and times go in, the heard sample and the clock's decisions
// come out.
TEST(SoundClockTest, FollowsTheRouteAndTheSteadyClockWhenItStandsStill) {
  const std::uint64_t o = 10'000;
  const Case cases[] = {
      {"a moving position is followed",
       0,
       {{10, 480, 480, 480, ClockSource::route},
        {20, 960, 960, 960, ClockSource::route},
        {30, 1440, 1440, 1440, ClockSource::route}}},
      {"a short standstill: the estimate runs on",
       0,
       {{10, 480, 480, 480, ClockSource::route}, {110, 480, 110 * kPerMs, 110 * kPerMs, ClockSource::route}}},
      // Stopped at 10 ms: at 161 ms the steady clock takes over from where the estimate stands,
      // and runs on at the same rate.
      {"a standstill over the bound: the steady clock goes on without a jump or a gap",
       o,
       {{10, 480, o + 480, o + 480, ClockSource::route},
        {161, 480, o + 161 * kPerMs - 1, o + 161 * kPerMs, ClockSource::coasting},
        {300, std::nullopt, o + 300 * kPerMs - 1, o + 300 * kPerMs, ClockSource::coasting},
        {1000, 480, o + 1000 * kPerMs - 1, o + 1000 * kPerMs, ClockSource::coasting}}},
      {"a stream that stands with sound to play is set aside, the steady clock going on",
       o,
       {{10, 480, o + 480, o + 480, ClockSource::route},
        {161, 480, o + 161 * kPerMs - 1, o + 161 * kPerMs, ClockSource::coasting},
        {2011, 480, o + 2011 * kPerMs - 1, o + 2011 * kPerMs, ClockSource::steady, true},
        {2500, 480, o + 2500 * kPerMs - 1, o + 2500 * kPerMs, ClockSource::steady}}},
      {"a stream that never starts coasts from its first sample",
       o,
       {{100, 0, o, o, ClockSource::route},
        {151, 0, o, o, ClockSource::coasting},
        {2200, std::nullopt, o + 2049 * kPerMs - 1, o + 2049 * kPerMs, ClockSource::steady, true}}},
      {"near the end of the known tones a standstill of 50 ms is enough, and is never set aside",
       0,
       {{10, 480, 480, 480, ClockSource::route, false, false, 3000},
        {61, 480, 61 * kPerMs - 1, 61 * kPerMs, ClockSource::coasting, false, false, 3000},
        {5000, 480, 5000 * kPerMs - 1, 5000 * kPerMs, ClockSource::coasting, false, false, 3000}}},
      {"far from the end the bound is the stall's",
       0,
       {{10, 480, 480, 480, ClockSource::route, false, false, 30'000},
        {61, 480, 61 * kPerMs - 1, 61 * kPerMs, ClockSource::route, false, false, 30'000}}},
      // Lost 30 ms, or found lost 140 ms, after the last reading: no time is lost to the estimate's
      // lead.
      {"a loss hands over from the estimate",
       0,
       {{10, 480, 480, 480, ClockSource::route},
        {40, std::nullopt, 40 * kPerMs, 40 * kPerMs, ClockSource::steady, true, true},
        {100, std::nullopt, 100 * kPerMs - 1, 100 * kPerMs, ClockSource::steady}}},
      {"a loss found late hands over from the estimate too",
       0,
       {{10, 480, 480, 480, ClockSource::route},
        {150, std::nullopt, 150 * kPerMs, 150 * kPerMs, ClockSource::steady, true, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundClock clock(1.0, kDelay);
    clock.followRoute(c.origin, 0);
    for (const Wake& w : c.wakes) {
      SCOPED_TRACE(w.ms);
      RouteReading reading;
      reading.heard = w.read;
      reading.lost = w.lost;
      reading.knownEnd = w.knownEnd;
      const ClockStep step = clock.step(reading, w.ms * kMs);
      EXPECT_GE(step.sample, w.low);
      EXPECT_LE(step.sample, w.high);
      EXPECT_EQ(clock.source(), w.source);
      EXPECT_EQ(step.setAside, w.setAside);
      EXPECT_EQ(step.ticksHeard, step.sample >= kDelay ? ticksBegunBy(step.sample - kDelay) : 0);
    }
  }
}

// A route that coasts is followed again at a tone boundary once its position moves: the
// difference is worked off slowly, so the heard sample never jumps and never stands.
TEST(SoundClockTest, ARouteMovingAgainIsTakenBackWithoutAJump) {
  SoundClock clock(1.0, kDelay);
  clock.followRoute(0, 0);
  clock.step(RouteReading{480, false, kNoSample}, 10 * kMs);
  clock.step(RouteReading{480, false, kNoSample}, 161 * kMs);
  ASSERT_EQ(clock.source(), ClockSource::coasting);
  EXPECT_EQ(clock.takeBack(200 * kMs), TakeBack::no) << "not while it stands";
  // Moving again from 300 ms on, 140 ms behind the steady clock.
  clock.step(RouteReading{(300 - 140) * kPerMs, false, kNoSample}, 300 * kMs);
  ASSERT_EQ(clock.takeBack(300 * kMs), TakeBack::taken);
  EXPECT_EQ(clock.source(), ClockSource::route);
  std::uint64_t before = clock.sampleAt(300 * kMs);
  EXPECT_NEAR(static_cast<double>(before), 300.0 * kPerMs, 2.0);
  for (std::int64_t ms = 310; ms <= 6000; ms += 10) {
    const ClockStep step = clock.step(RouteReading{(ms - 140) * kPerMs, false, kNoSample}, ms * kMs);
    ASSERT_GT(step.sample, before) << ms;
    ASSERT_LE(step.sample - before, 10 * kPerMs + 1) << ms;
    before = step.sample;
  }
  // 140 ms worked off at a thirty-second of the rate: gone after 4.5 s.
  EXPECT_EQ(clock.sampleAt(6000 * kMs), 5860 * kPerMs);
}

// A route that moves again far behind the steady clock (a server that was stopped for seconds) is
// not followed: the ticks would wait for it; the clock coasts on until a new stream takes over.
TEST(SoundClockTest, ARouteMovingAgainFarBehindIsNotTakenBack) {
  SoundClock clock(1.0, kDelay);
  clock.followRoute(0, 0);
  clock.step(RouteReading{480, false, kNoSample}, 10 * kMs);
  clock.step(RouteReading{480, false, kNoSample}, 161 * kMs);
  ASSERT_EQ(clock.source(), ClockSource::coasting);
  // Stopped from 10 ms to 5 s, then playing on from where it stood: 5 s behind.
  clock.step(RouteReading{480 + 10 * kPerMs, false, kNoSample}, 5010 * kMs);
  const std::uint64_t before = clock.sampleAt(5010 * kMs);
  EXPECT_EQ(clock.takeBack(5010 * kMs), TakeBack::tooFar);
  EXPECT_EQ(clock.source(), ClockSource::coasting);
  EXPECT_GE(clock.sampleAt(5020 * kMs), before + 10 * kPerMs - 1) << "the steady clock goes on";
}

// A stream that begins to play late (a sink slow to start) is followed with the difference as an
// offset, up to a second and a half behind: the ticks neither wait for it nor jump.
TEST(SoundClockTest, AStreamThatStartsLateIsFollowedWithoutAWait) {
  SoundClock clock(1.0, kDelay);
  clock.followRoute(0, 0);
  clock.step(RouteReading{0, false, kNoSample}, 151 * kMs);
  ASSERT_EQ(clock.source(), ClockSource::coasting);
  // Its first sound at 1.2 s: 1.2 s behind the steady clock, which went on from its first sample.
  clock.step(RouteReading{10 * kPerMs, false, kNoSample}, 1210 * kMs);
  const std::uint64_t before = clock.sampleAt(1210 * kMs);
  ASSERT_EQ(clock.takeBack(1210 * kMs), TakeBack::taken);
  const ClockStep step = clock.step(RouteReading{20 * kPerMs, false, kNoSample}, 1220 * kMs);
  EXPECT_GT(step.sample, before);
  EXPECT_LE(step.sample - before, 10 * kPerMs + 1);
  // Three seconds late is too far: a new stream takes over.
  SoundClock late(1.0, kDelay);
  late.followRoute(0, 0);
  late.step(RouteReading{0, false, kNoSample}, 151 * kMs);
  late.step(RouteReading{10 * kPerMs, false, kNoSample}, 3010 * kMs);
  EXPECT_EQ(late.takeBack(3010 * kMs), TakeBack::tooFar);
}

// A clock following a stream that first sounded 1.2 s after it opened, taken back at 1210 ms with
// that offset.
SoundClock takenBackLate() {
  SoundClock clock(1.0, kDelay);
  clock.followRoute(0, 0);
  clock.step(RouteReading{0, false, kNoSample}, 151 * kMs);
  clock.step(RouteReading{10 * kPerMs, false, kNoSample}, 1210 * kMs);
  EXPECT_EQ(clock.takeBack(1210 * kMs), TakeBack::taken);
  return clock;
}

// A stream followed with an offset (it started late) that has since been worked off: the end of
// the known tones is judged from where the stream is heard now. One a second short of it has not
// run dry, and a standstill is decided after the usual bound, not the shorter one of a stream
// at its end.
TEST(SoundClockTest, AnOffsetWorkedOffCountsNoMoreNearTheEnd) {
  SoundClock clock = takenBackLate();
  ASSERT_EQ(clock.source(), ClockSource::route);
  // 1.2 s worked off at a thirty-second of the rate: gone after 38.4 s.
  for (std::int64_t ms = 1300; ms <= 50'000; ms += 100) {
    const std::uint64_t read = static_cast<std::uint64_t>(ms - 1200) * kPerMs;
    const ClockStep step = clock.step(RouteReading{read, false, read + 1000 * kPerMs}, ms * kMs);
    ASSERT_EQ(clock.source(), ClockSource::route) << ms;
    if (ms == 50'000) {
      EXPECT_NEAR(static_cast<double>(step.sample), static_cast<double>(read), 2.0 * kPerMs);
    }
  }
  EXPECT_EQ(clock.wakeFor(kNoSample, 50'000 * kMs), (50'000 + 150) * kMs + 1'000);
}

// While an offset is worked off, the stretch's samples come a thirty-second slower than the
// stream's: the time found for a sample a tone ahead is the time the clock gives it, at the start
// of the work-off, amid it, and where it runs out.
TEST(SoundClockTest, ASamplesTimeIsFoundWithTheOffsetWorkedOffMeanwhile) {
  SoundClock clock = takenBackLate();
  ASSERT_EQ(clock.source(), ClockSource::route);
  constexpr std::uint64_t kTone = 6179;  // 75 fast ticks
  for (std::int64_t ms = 1220; ms <= 42'000; ms += 10) {
    clock.step(RouteReading{static_cast<std::uint64_t>(ms - 1200) * kPerMs, false, kNoSample}, ms * kMs);
    if (ms != 1220 && ms != 20'000 && ms != 39'550 && ms != 42'000) continue;
    SoundClock later = clock;
    const std::uint64_t target = later.sampleAt(ms * kMs) + kTone;
    const std::int64_t at = clock.timeOf(target, ms * kMs);
    EXPECT_NEAR(static_cast<double>(later.sampleAt(at)), static_cast<double>(target), 1.0) << ms;
  }
}

// The clock looks again just after the sample it waits for is heard, or when a standstill would
// be decided, whichever comes first.
TEST(SoundClockTest, WakesForTheSampleOrForTheStandstillsDecision) {
  SoundClock clock(1.0, kDelay);
  clock.followRoute(0, 0);
  clock.step(RouteReading{480, false, kNoSample}, 10 * kMs);
  EXPECT_EQ(clock.wakeFor(960, 10 * kMs), 20 * kMs + 1'000);
  EXPECT_EQ(clock.wakeFor(480 * 1000, 10 * kMs), 160 * kMs + 1'000) << "the stall is decided on time";
  EXPECT_EQ(clock.wakeFor(kNoSample, 10 * kMs), 160 * kMs + 1'000);
  SoundClock steady(2.0, kDelay);
  steady.runSteady(1000, 0);
  EXPECT_EQ(steady.wakeFor(1000 + 960, 0), 10 * kMs + 1'000) << "twice as fast";
  EXPECT_EQ(steady.wakeFor(500, 5 * kMs), 6 * kMs) << "a sample passed: a millisecond later";
}

}  // namespace
}  // namespace tessavox
