// ctest label "threads": a helper thread bumps the counter.
#include "runtime/wait.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessavox
