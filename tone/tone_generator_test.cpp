// ctest label "threads": some of these tests start threads, so ThreadSanitizer runs them too.
#include "tone/tone_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "runtime/program_end.h"
#include "testing/blocking_waits.h"
#include "testing/program_ends.h"

namespace tessavox {
namespace {

constexpr float kRunDuration = 2.2750000953674316f;  // the bank run's tone, in clock ticks

// A stretch of fast ticks during which the speaker did one thing.
struct Stretch {
  std::uint16_t divisor;  // 0 for silence
  int ticks;              // how long
  bool operator==(const Stretch&) const = default;
};

void PrintTo(const Stretch& s, std::ostream* os) { *os << "{" << s.divisor << ", " << s.ticks << "}"; }

// Waits on virtual time: every block runs one fast tick.
class TickingWaits : public Waits {
 public:
  TickingWaits(Wakeup& wakeup, std::function<void()> tick) : wakeup_(wakeup), tick_(std::move(tick)) {}
  std::uint32_t current() const override { return wakeup_.current(); }
  void serviceKeyboard() override { ++services; }
  void block(std::uint32_t) override {
    ++blocks;
    if (plan) {
      // Time passes to the due tick, and the ticks of the plan run at once.
      const TickPlan p = plan();
      now = std::max(now, ran + std::max<std::uint32_t>(p.due, 1));
      for (std::uint32_t i = 0; i < std::max<std::uint32_t>(p.count, 1); ++i) run();
      return;
    }
    for (int i = 0; i < burst; ++i) {
      run();
      now = ran;
    }
  }
  int services = 0;                // serviceKeyboard calls so far
  int blocks = 0;                  // blocks so far
  int burst = 1;                   // fast ticks each block runs: more than one, as an audio buffer does
  std::uint64_t now = 0;           // the tick whose time it is, on the virtual clock
  std::function<TickPlan()> plan;  // if set, each block runs the ticks of this plan instead

 private:
  void run() {
    ++ran;
    tick_();
  }
  std::uint64_t ran = 0;  // ticks run so far
  Wakeup& wakeup_;
  std::function<void()> tick_;
};

// A generator on virtual fast ticks that logs what the speaker does after every tick.
class ToneGeneratorTest : public testing::Test {
 protected:
  void tick() {
    tones.onFastTick();
    const SpeakerState s = tones.speaker();
    const std::uint16_t divisor = s.on ? s.divisor : 0;
    if (log.empty() || log.back().divisor != divisor) {
      log.push_back({divisor, 1});
    } else {
      ++log.back().ticks;
    }
  }
  // Runs ticks until the player stops (or a limit) and returns what sounded since the last call,
  // gaps included.
  std::vector<Stretch> playOut() {
    for (int i = 0; i < 200'000 && tones.playing(); ++i) tick();
    // Silence before the first tone and after the last is no gap.
    std::vector<Stretch> sounded(log.begin(), log.end());
    while (!sounded.empty() && sounded.back().divisor == 0) sounded.pop_back();
    while (!sounded.empty() && sounded.front().divisor == 0) sounded.erase(sounded.begin());
    log.clear();
    return sounded;
  }
  void expectIdle() {
    EXPECT_FALSE(tones.playing());
    EXPECT_FALSE(tones.speaker().on);
    EXPECT_EQ(tones.waitingTones(), 0);
    EXPECT_EQ(tones.ticksLeft(), 0);
  }

  Wakeup wakeup;
  ToneGenerator tones{wakeup};
  TickingWaits waits{wakeup, [this] { tick(); }};
  std::vector<Stretch> log;
};

TEST_F(ToneGeneratorTest, RunToneReturnsAtOnceAndLasts75FastTicks) {
  tones.playTone(727, kRunDuration, waits);
  EXPECT_EQ(waits.blocks, 0);
  EXPECT_EQ(waits.services, 1);
  EXPECT_EQ(tones.waitingTones(), 1);
  EXPECT_TRUE(tones.playing());
  EXPECT_FALSE(tones.speaker().on) << "the first tone starts at the next fast tick";

  EXPECT_EQ(playOut(), (std::vector<Stretch>{{1641, 75}}));
  EXPECT_EQ(tones.tonesStarted(), 1u);
  EXPECT_EQ(tones.lastLength(), 75);
  expectIdle();
  tick();
  expectIdle();
}

TEST_F(ToneGeneratorTest, ThirdCallReturnsInTheFirstTonesLastTick) {
  tones.playTone(727, kRunDuration, waits);
  tones.playTone(1000, kRunDuration, waits);
  EXPECT_EQ(waits.blocks, 0) << "the first tone has not been taken yet";
  tones.playTone(440, kRunDuration, waits);
  EXPECT_EQ(waits.blocks, 75);
  EXPECT_EQ(tones.ticksLeft(), 1);
  EXPECT_EQ(tones.waitingTones(), 2);
  EXPECT_EQ(playOut(), (std::vector<Stretch>{{1641, 75}, {1193, 75}, {2711, 75}}));
  expectIdle();
}

TEST_F(ToneGeneratorTest, SteadyStreamHasNoGapsAndStaysTwoTonesAhead) {
  constexpr std::int16_t kFrequencies[] = {727, 1000, 440, 5000, 80};
  for (int i = 0; i < 20; ++i) {
    tones.playTone(kFrequencies[i % 5], 1.0f, waits);
    EXPECT_LE(tones.waitingTones(), 2);
  }
  std::vector<Stretch> expected;
  for (int i = 0; i < 20; ++i)
    expected.push_back({static_cast<std::uint16_t>(kTimerClockHz / kFrequencies[i % 5]), 33});
  // The ticks run inside the calls' waits count as well; the first tone starts at tick 1.
  EXPECT_EQ(playOut(), expected);
  EXPECT_EQ(tones.tonesStarted(), 20u);
}

// The audio side runs the ticks of a whole buffer at once (five or six at 48 kHz), so the tick in
// which a call may return passes before the waiting thread looks again; the call must still see it,
// or the queue runs dry and the sound has gaps.
TEST_F(ToneGeneratorTest, CallsReturnInTimeWhenTicksComeInBursts) {
  waits.burst = 5;
  constexpr std::int16_t kFrequencies[] = {727, 1000, 440};
  for (int i = 0; i < 12; ++i) {
    tones.playTone(kFrequencies[i % 3], 1.0f, waits);
    EXPECT_LE(tones.waitingTones(), 2);
  }
  std::vector<Stretch> expected;
  for (int i = 0; i < 12; ++i)
    expected.push_back({static_cast<std::uint16_t>(kTimerClockHz / kFrequencies[i % 3]), 33});
  EXPECT_EQ(playOut(), expected);
}

TEST_F(ToneGeneratorTest, NextTicks) {
  struct Case {
    const char* name;
    int queued;    // tones queued on an idle player (at most 3: the third call waits)
    int ticksRun;  // then fast ticks run
    TickPlan expected;
  };
  const Case cases[] = {
      {"idle", 0, 0, {0, 0}},
      {"a tone queued, not taken yet", 1, 0, {1, 1}},
      {"one sounds, none waits: its last tick may stop the player", 1, 1, {74, 74}},
      {"one sounds, one waits: its last tick and the next, which takes it", 2, 1, {74, 75}},
      {"its last tick with two waiting: the tick that ends it", 3, 0, {1, 1}},
      {"its last tick", 1, 75, {1, 1}},
      {"played out", 1, 76, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wakeup w;
    ToneGenerator g(w);
    TickingWaits waits(w, [&] { g.onFastTick(); });
    for (int i = 0; i < c.queued; ++i) g.playTone(727, kRunDuration, waits);
    for (int i = 0; i < c.ticksRun; ++i) g.onFastTick();
    EXPECT_EQ(g.nextTicks(), c.expected);
  }
}

// A silent clock runs the ticks only when they matter, each plan's at once at the time of its due
// tick: every tone must still start on its tick, and every call return at the time at which it
// would have returned tick by tick.
TEST_F(ToneGeneratorTest, TicksRunOnlyWhenTheyMatterChangeNothing) {
  struct Call {
    std::int16_t frequencyHz;
    float durationTicks;
  };
  std::vector<Call> calls;
  for (int i = 0; i < 12; ++i) calls.push_back({static_cast<std::int16_t>(i % 2 ? 5000 : 727), kRunDuration});
  calls.push_back({440, 1.0f});
  calls.push_back({880, 0.05f});
  calls.push_back({1000, 3.0f});
  const auto play = [&](bool planned) {
    Wakeup w;
    ToneGenerator g(w);
    std::uint64_t ticks = 0;
    std::vector<std::pair<std::uint64_t, std::uint16_t>> started;  // tick and divisor of each tone
    TickingWaits waits(w, [&] {
      g.onFastTick();
      ++ticks;
      if (g.tonesStarted() != started.size()) started.push_back({ticks, g.speaker().divisor});
    });
    if (planned) waits.plan = [&] { return g.nextTicks(); };
    std::vector<std::uint64_t> returned;  // the time at which each call returned
    for (const auto& c : calls) {
      g.playTone(c.frequencyHz, c.durationTicks, waits);
      returned.push_back(waits.now);
    }
    waitUntil(waits, [&] { return !g.playing(); });
    return std::pair{returned, started};
  };
  const auto tickByTick = play(false);
  const auto planned = play(true);
  EXPECT_EQ(planned.first, tickByTick.first);
  EXPECT_EQ(planned.second, tickByTick.second);
  EXPECT_EQ(tickByTick.second.size(), calls.size());
}

// Ticks run at once leave the player, the queue and the wake-ups as the same ticks run one by one:
// within a tone, to its last tick, past its end into the next tone or into silence, and on a
// stopped player.
TEST_F(ToneGeneratorTest, TicksRunAtOnceDoWhatTheyWouldOneByOne) {
  struct Case {
    int tones;   // bank-run tones queued (75 fast ticks each)
    int before;  // ticks run one by one first (the first takes the first tone)
    std::uint32_t count;
  };
  const Case cases[] = {{1, 1, 0},   {1, 1, 1},  {1, 1, 10}, {1, 1, 73},  {1, 1, 74},
                        {1, 1, 75},  {2, 1, 73}, {2, 1, 74}, {2, 1, 75},  {2, 1, 80},
                        {2, 40, 40}, {2, 0, 5},  {0, 0, 3},  {2, 76, 73}, {2, 76, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tones " << c.tones << ", before " << c.before << ", count " << c.count);
    struct Run {
      Wakeup w;
      ToneGenerator g{w};
      BlockingWaits waits{w};
    };
    Run one, all;
    for (Run* r : {&one, &all}) {
      for (int i = 0; i < c.tones; ++i) r->g.playTone(i % 2 ? 5000 : 727, kRunDuration, r->waits);
      for (int i = 0; i < c.before; ++i) r->g.onFastTick();
    }
    for (std::uint32_t i = 0; i < c.count; ++i) one.g.onFastTick();
    all.g.onFastTicks(c.count);
    EXPECT_EQ(all.g.ticksLeft(), one.g.ticksLeft());
    EXPECT_EQ(all.g.waitingTones(), one.g.waitingTones());
    EXPECT_EQ(all.g.playing(), one.g.playing());
    EXPECT_EQ(all.g.tonesStarted(), one.g.tonesStarted());
    EXPECT_EQ(all.g.speaker().divisor, one.g.speaker().divisor);
    EXPECT_EQ(all.g.speaker().on, one.g.speaker().on);
    EXPECT_EQ(all.g.nextTicks().due, one.g.nextTicks().due);
    EXPECT_EQ(all.w.current(), one.w.current()) << "the same wake-ups";
  }
}

// The sound clock sleeps while the player is idle and writes each tone as it is queued; playTone
// tells it of each tone, and whether it started the player, which begins a new stretch.
TEST_F(ToneGeneratorTest, TellsOfEachToneAndWhenItStartsAnIdlePlayer) {
  struct Counter final : ToneQueueListener {
    void toneQueued(bool startedPlayer) override {
      ++queued;
      if (startedPlayer) ++starts;
    }
    void tonesStopped() override { ++stops; }
    int starts = 0;
    int queued = 0;
    int stops = 0;
  } counter;
  tones.setQueueListener(&counter);
  const std::uint16_t firstStretch = tones.queueView().stretch;
  tones.playTone(727, 1.0f, waits);
  tones.playTone(1000, 1.0f, waits);
  EXPECT_EQ(counter.starts, 1) << "the second tone found the player playing";
  playOut();
  tones.playTone(440, 1.0f, waits);
  EXPECT_EQ(counter.starts, 2) << "the player had stopped after the last tone";
  tones.stopTones();
  tones.playTone(440, 0.02f, waits);
  EXPECT_EQ(counter.starts, 2) << "nothing was queued";
  tones.playTone(440, 1.0f, waits);
  EXPECT_EQ(counter.starts, 3);
  EXPECT_EQ(counter.queued, 4);
  EXPECT_EQ(counter.stops, 1);
  EXPECT_EQ(tones.queueView().stretch, static_cast<std::uint16_t>(firstStretch + 3)) << "each start is a new stretch";
}

// The audio side reads the tones ahead of the one that sounds, by their queue index.
TEST_F(ToneGeneratorTest, TheQueuedTonesCanBeReadAhead) {
  tones.playTone(727, 1.0f, waits);
  tones.playTone(1000, 2.2750000953674316f, waits);
  const QueueView view = tones.queueView();
  EXPECT_TRUE(view.playing);
  ASSERT_EQ(static_cast<std::uint8_t>(view.tail - view.head), 2);
  EXPECT_EQ(tones.queuedTone(view.head).divisor, 1641);
  EXPECT_EQ(tones.queuedTone(view.head).length, 33);
  EXPECT_EQ(tones.queuedTone(static_cast<std::uint8_t>(view.head + 1)).divisor, 1193);
  EXPECT_EQ(tones.queuedTone(static_cast<std::uint8_t>(view.head + 1)).length, 75);
  tones.onFastTick();
  EXPECT_EQ(tones.queueView().head, static_cast<std::uint8_t>(view.head + 1));
  EXPECT_EQ(tones.queueView().ticksLeft, 33);
  EXPECT_EQ(tones.queuedTone(view.head).divisor, 1641) << "a tone taken stays readable";
}

TEST_F(ToneGeneratorTest, Durations) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float durationTicks;
    int length;  // fast ticks of the tone queued; 0 when nothing is queued
    int error;
  };
  const Case cases[] = {
      {"one clock tick", 1.0f, 33, 0},
      {"the run's tone", kRunDuration, 75, 0},
      {"1/50 clock tick gives nothing", 0.02f, 0, 0},
      {"just under 1/44", 0.0227f, 0, 0},
      {"just over 1/44", 0.0228f, 1, 0},
      {"1985 clock ticks", 1985.0f, 65'505, 0},
      {"1986 clock ticks, the longest", 1986.0f, 65'535, 0},
      {"2000 clock ticks", 2000.0f, 65'535, 0},
      {"65534.5 rounds down to even", 65'534.5f, 65'535, 0},
      {"65535.5 rounds up to 65536", 65'535.5f, 0, error::illegalFunctionCall},
      {"70000", 70'000.0f, 0, error::illegalFunctionCall},
      {"2147483520 rounds but is too long", 2'147'483'520.0f, 0, error::illegalFunctionCall},
      {"2147483648 cannot be rounded", 2'147'483'648.0f, 0, error::overflow},
      {"infinity", kInf, 0, error::overflow},
      {"NaN", kNaN, 0, error::overflow},
      {"-1", -1.0f, 0, error::illegalFunctionCall},
      {"-0", -0.0f, 0, error::illegalFunctionCall},
      {"-infinity", -kInf, 0, error::illegalFunctionCall},
      {"NaN with the sign set", -kNaN, 0, error::illegalFunctionCall},
  };
  // The same lengths whatever rounding mode the FPU was left in (a library may change it).
  const struct {
    const char* name;
    int mode;
  } modes[] = {
      {"to nearest", FE_TONEAREST}, {"upward", FE_UPWARD}, {"downward", FE_DOWNWARD}, {"to zero", FE_TOWARDZERO}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Wakeup w;
      ToneGenerator g(w);
      TickingWaits waits(w, [&] { g.onFastTick(); });
      ASSERT_EQ(std::fesetround(m.mode), 0);
      const int error = fatalErrorOf([&] { g.playTone(727, c.durationTicks, waits); });
      std::fesetround(FE_TONEAREST);
      EXPECT_EQ(error, c.error);
      if (c.length == 0) {
        EXPECT_EQ(g.waitingTones(), 0);
        EXPECT_FALSE(g.playing());
        EXPECT_EQ(waits.services, 0) << "nothing waits";
      } else {
        g.onFastTick();
        EXPECT_EQ(g.lastLength(), c.length);
        EXPECT_EQ(g.ticksLeft(), c.length);
      }
    }
  }
}

TEST_F(ToneGeneratorTest, ZeroDurationSilencesAtOnceWithoutLookingAtTheFrequency) {
  tones.playTone(727, kRunDuration, waits);
  tones.playTone(1000, kRunDuration, waits);
  tones.playTone(440, kRunDuration, waits);
  ASSERT_TRUE(tones.speaker().on);
  const int servicesBefore = waits.services;
  tones.playTone(36, 0.0f, waits);
  EXPECT_EQ(waits.services, servicesBefore);
  expectIdle();
  log.clear();
  EXPECT_TRUE(playOut().empty());
}

TEST_F(ToneGeneratorTest, Frequencies) {
  struct Case {
    std::int16_t frequencyHz;
    std::uint16_t divisor;  // 0: "Illegal function call"
  };
  const Case cases[] = {
      {37, 32'248}, {36, 0},      {1, 0},      {0, 18},       {-1, 0},      {-32'768, 0},
      {727, 1641},  {32'767, 36}, {5000, 238}, {10'000, 119}, {1000, 1193},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frequencyHz);
    Wakeup w;
    ToneGenerator g(w);
    TickingWaits waits(w, [&] { g.onFastTick(); });
    EXPECT_EQ(fatalErrorOf([&] { g.playTone(c.frequencyHz, 1.0f, waits); }),
              c.divisor == 0 ? error::illegalFunctionCall : 0);
    g.onFastTick();
    EXPECT_EQ(g.speaker().on, c.divisor != 0);
    if (c.divisor != 0) {
      EXPECT_EQ(g.speaker().divisor, c.divisor);
    }
  }
}

TEST_F(ToneGeneratorTest, BadFrequencyFailsOnlyAfterTheWait) {
  tones.playTone(727, kRunDuration, waits);
  tones.playTone(1000, kRunDuration, waits);
  EXPECT_EQ(fatalErrorOf([&] { tones.playTone(36, kRunDuration, waits); }), error::illegalFunctionCall);
  EXPECT_EQ(waits.blocks, 75);
  EXPECT_EQ(tones.waitingTones(), 1) << "nothing queued by the failing call";
  EXPECT_EQ(playOut(), (std::vector<Stretch>{{1641, 75}, {1193, 75}}));
}

TEST_F(ToneGeneratorTest, StopTonesWhileTonesWait) {
  tones.playTone(727, kRunDuration, waits);
  tones.playTone(1000, kRunDuration, waits);
  for (int i = 0; i < 10; ++i) tick();
  ASSERT_EQ(tones.waitingTones(), 1);
  const auto seen = wakeup.current();
  tones.stopTones();
  EXPECT_NE(wakeup.current(), seen) << "a waiter re-tests";
  expectIdle();
  for (int i = 0; i < 100; ++i) tick();
  expectIdle();
  EXPECT_EQ(tones.tonesStarted(), 1u);

  log.clear();
  tones.playTone(440, 1.0f, waits);
  EXPECT_EQ(waits.blocks, 0);
  EXPECT_EQ(playOut(), (std::vector<Stretch>{{2711, 33}}));
}

TEST_F(ToneGeneratorTest, HandlerWakesWaitersWhenTheLastTickBegins) {
  tones.playTone(727, 1.0f, waits);
  tick();  // the tone is taken
  for (int left = 32; left >= 2; --left) {
    const auto seen = wakeup.current();
    tick();
    ASSERT_EQ(tones.ticksLeft(), left);
    EXPECT_EQ(wakeup.current() != seen, left <= 1) << left;
  }
  const auto seen = wakeup.current();
  tick();
  EXPECT_EQ(tones.ticksLeft(), 1);
  EXPECT_NE(wakeup.current(), seen);
}

// The real threads: the main thread blocks on the wake-up counter while another thread runs the
// handler as fast as it can; every tone must start, once each, in order.
TEST(ToneGeneratorThreads, TonesPassBetweenThreadsInOrder) {
  constexpr int kTones = 3000;
  constexpr std::int16_t kFrequencies[] = {100, 200, 300};
  Wakeup wakeup;
  ToneGenerator tones(wakeup);
  BlockingWaits waits(wakeup);
  std::vector<std::uint16_t> heard;
  heard.reserve(kTones);
  std::atomic<bool> done{false};
  std::thread handler([&] {
    std::uint64_t started = 0;
    while (!done.load(std::memory_order_acquire)) {
      tones.onFastTick();
      if (tones.tonesStarted() != started) {
        started = tones.tonesStarted();
        heard.push_back(tones.speaker().divisor);
      }
    }
  });
  for (int i = 0; i < kTones; ++i) tones.playTone(kFrequencies[i % 3], 1.0f / 22.0f, waits);
  while (tones.tonesStarted() < kTones) std::this_thread::yield();
  done.store(true, std::memory_order_release);
  handler.join();
  ASSERT_EQ(heard.size(), static_cast<std::size_t>(kTones));
  for (int i = 0; i < kTones; ++i) {
    ASSERT_EQ(heard[i], kTimerClockHz / kFrequencies[i % 3]) << i;
  }
}

}  // namespace
}  // namespace tessavox
