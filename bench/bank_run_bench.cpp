// How long the bank run works between two waits: the stretch after the eighth tone of one second
// (countdown, bank line, a new frequency) must stay far inside the two tones still queued, 0.26 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "flow/bank_run.h"
#include "flow/program_state.h"
#include "flow/steps.h"

namespace tessavox {
namespace {

using Clock = std::chrono::steady_clock;

// Ends the measured run once the last tones have played out at the exit prompt.
struct RunOver {};

// Plays the tones on virtual fast ticks and times the work done between one wait and the next.
class TimingBlocker final : public Blocker {
 public:
  void block(ProgramState& program, std::uint32_t) override {
    const Clock::time_point entered = Clock::now();
    if (waited_) longestWork_ = std::max(longestWork_, entered - left_);
    waited_ = true;
    if (!program.tones.playing()) throw RunOver{};
    program.tones.onFastTick();
    left_ = Clock::now();
  }

  // The longest stretch of work without a wait so far.
  Clock::duration longestWork() const { return longestWork_; }

 private:
  bool waited_ = false;
  Clock::time_point left_{};
  Clock::duration longestWork_{};
};

// One whole run of `selection` at `minutes` per frequency; returns the longest work between waits.
Clock::duration runOnce(float selection, float minutes) {
  TimingBlocker blocker;
  ProgramState program(blocker);
  program.flow.selection = selection;
  program.flow.secondsPerFrequency = minutes * 60.0f;
  program.flow.toneDuration = static_cast<double>(2.275f);
  program.frequencies.rewind();
  Steps steps(program);
  try {
    runBank(program, steps);
  } catch (const RunOver&) {
  }
  return blocker.longestWork();
}

// Bank 14, one minute per frequency: 1740 countdown seconds, 13,920 tones.
void BM_BankFourteenLongestWorkBetweenWaits(benchmark::State& state) {
  Clock::duration longest{};
  for (auto _ : state) longest = std::max(longest, runOnce(14.0f, 1.0f));
  const double longestUs = std::chrono::duration<double, std::micro>(longest).count();
  state.counters["longest_work_us"] = longestUs;
  state.counters["share_of_two_tones_pct"] = longestUs / 257'460.0 * 100.0;  // 150 fast ticks
}
BENCHMARK(BM_BankFourteenLongestWorkBetweenWaits)->Unit(benchmark::kMillisecond)->Iterations(3);

// A selection that names no bank reads the whole list and plays nothing: no audible time.
void BM_RunNamingNoBank(benchmark::State& state) {
  for (auto _ : state) runOnce(0.5f, 1.0f);
}
BENCHMARK(BM_RunNamingNoBank)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessavox

BENCHMARK_MAIN();
