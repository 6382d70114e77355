#include "tone/pipewire_route.h"

#include <gtest/gtest.h>

namespace tessavox {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// The heard clock of one cycle: a cycle that began at 10 s with its samples from `first` on, heard
// `latency` later, read at a time after the cycle began.
struct ClockCase {
  const char* name;
  std::uint64_t first;
  std::uint32_t count;
  std::uint64_t latency;
  std::int64_t readMsAfter;  // after the cycle began
  std::uint64_t heard;
};

TEST(PipeWireRoute, TheHeardClockRunsFromTheCycleAndStopsAtItsReach) {
  constexpr std::int64_t kCycleNs = 10'000 * kMs;
  const ClockCase cases[] = {
      {"as the cycle begins, its first sample lies a latency ahead", 48'000, 2048, 1024, 0, 46'976},
      {"10 ms on: 480 samples more", 48'000, 2048, 1024, 10, 47'456},
      {"a daemon that stops calling: the clock stands at the cycle's reach", 48'000, 2048, 1024, 1'000, 49'024},
      {"the stream's first cycle: nothing heard until its latency has passed", 0, 2048, 2048, 20, 0},
      {"... its reach: nothing either, until the next cycle", 0, 2048, 2048, 60, 0},
      {"a shorter latency: the first cycle reaches further", 0, 2048, 1024, 30, 416},
      {"no latency told: heard as it is handed over", 4096, 1024, 0, 10, 4576},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto clock = PipeWireRoute::cycleClock(c.first, c.count, kCycleNs, c.latency);
    EXPECT_EQ(PipeWireRoute::heardAt(clock, kCycleNs + c.readMsAfter * kMs), c.heard);
  }
}

// Where one cycle's clock stops, the next one's begins: the clock runs on without a jump while the
// daemon calls in time.
TEST(PipeWireRoute, TheClocksOfCyclesInARowMeet) {
  const std::int64_t cycleNs = 5'000 * kMs;
  const std::int64_t quantumNs = 2048 * 1'000'000'000LL / 48'000;
  const auto one = PipeWireRoute::cycleClock(96'000, 2048, cycleNs, 2048);
  const auto next = PipeWireRoute::cycleClock(98'048, 2048, cycleNs + quantumNs, 2048);
  EXPECT_EQ(PipeWireRoute::heardAt(one, cycleNs + quantumNs), 96'000u);
  EXPECT_EQ(PipeWireRoute::heardAt(next, cycleNs + quantumNs), 96'000u);
  EXPECT_EQ(PipeWireRoute::heardAt(one, cycleNs + 60'000 * kMs), 96'000u);
  EXPECT_EQ(PipeWireRoute::heardAt(next, cycleNs + quantumNs + 10 * kMs), 96'480u);
}

}  // namespace
}  // namespace tessavox
