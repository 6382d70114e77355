// ctest label "threads": a helper thread bumps the counter.
#include "runtime/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/os.h"

namespace tessavox {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// A wait ends at the bump, or at its time, whichever comes first; one that comes too late for the
// wait, before it began, is not lost.
TEST(WakeupTest, AWaitEndsAtTheBumpOrAtItsTime) {
  struct Case {
    const char* name;
    int bumpAfterMs;  // -1: no bump
    int deadlineMs;   // -1: no deadline
    int lowMs, highMs;
  };
  const Case cases[] = {
      {"the time comes first", -1, 50, 50, 150},
      {"the bump comes first", 20, 2000, 20, 500},
      {"a bump without a deadline", 20, -1, 20, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wakeup wakeup;
    const std::uint32_t seen = wakeup.current();
    std::thread bumper;
    if (c.bumpAfterMs >= 0) {
      bumper = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.bumpAfterMs));
        wakeup.bump();
      });
    }
    const std::int64_t t0 = steadyNs();
    if (c.deadlineMs >= 0) {
      wakeup.waitFromUntil(seen, t0 + c.deadlineMs * kMs);
    } else {
      wakeup.waitFrom(seen);
    }
    const std::int64_t took = steadyNs() - t0;
    if (bumper.joinable()) bumper.join();
    EXPECT_GE(took, c.lowMs * kMs);
    EXPECT_LE(took, c.highMs * kMs);
  }
  Wakeup early;
  const std::uint32_t seen = early.current();
  early.bump();
  early.waitFrom(seen);
  early.waitFromUntil(seen, steadyNs() + 10'000 * kMs);
  SUCCEED() << "a bump before the wait ends it at once";
}

// Two threads hand a turn back and forth many times, each bumping the other's counter just as the
// other goes to sleep or just before: a bump that found nobody asleep yet, and made no call, must
// still end the wait that follows it. A lost one holds its wait until its time (or, without one,
// until a rescuer's bump a second later), and is counted.
TEST(WakeupTest, NoBumpIsLostInATightExchange) {
  constexpr int kTurns = 20'000;
  constexpr std::int64_t kLate = 500 * kMs;
  for (const bool timed : {true, false}) {
    SCOPED_TRACE(timed ? "waits with a time" : "waits without one");
    Wakeup wakeups[2];
    std::atomic<int> turn{0};  // even: the first thread's; odd: the second's
    std::atomic<int> lateWaits{0};
    std::atomic<bool> done{false};
    auto play = [&](int me) {
      for (int k = 0; k < kTurns; ++k) {
        for (;;) {
          const std::uint32_t seen = wakeups[me].current();
          if (turn.load() % 2 == me) break;
          // A while of up to tens of microseconds between the test and the sleep, so that the
          // other's bump now and then comes just there, as a helper thread's does.
          for (int spin = (k * 37) % 4096; spin > 0; --spin) std::atomic_signal_fence(std::memory_order_seq_cst);
          const std::int64_t t0 = steadyNs();
          if (timed) {
            wakeups[me].waitFromUntil(seen, t0 + 2 * kLate);
          } else {
            wakeups[me].waitFrom(seen);
          }
          if (steadyNs() - t0 >= kLate) ++lateWaits;
        }
        turn.fetch_add(1);
        wakeups[1 - me].bump();
      }
    };
    std::thread rescuer([&] {
      while (!done.load()) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (Wakeup& w : wakeups) w.bump();
      }
    });
    std::thread second(play, 1);
    play(0);
    second.join();
    done = true;
    rescuer.join();
    EXPECT_EQ(turn.load(), 2 * kTurns);
    EXPECT_EQ(lateWaits.load(), 0);
  }
}

}  // namespace
}  // namespace tessavox
