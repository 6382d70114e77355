// What checkEvents costs before every step when nothing was pressed: two flag tests and a return.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "console/key_trap.h"
#include "console/text_screen.h"
#include "runtime/wait.h"

namespace tessavox {
namespace {

// Waits that never block: with nothing pressed, checkEvents never gets as far as a pause.
class IdleWaits final : public Waits {
 public:
  std::uint32_t current() const override { return 0; }
  void serviceKeyboard() override {}
  void block(std::uint32_t) override {}
};

constexpr int kCallsPerIteration = 1'000'000;

void checkEventsWithNothingNoted(benchmark::State& state) {
  IdleWaits waits;
  TextScreen screen;
  KeyTrap trap(waits, screen);
  trap.enableTrap();
  trap.nameHandler([] {});
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerIteration; ++i) {
      trap.checkEvents();
      // A step runs between two calls; make the flags be read afresh each time, as they are then.
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}
BENCHMARK(checkEventsWithNothingNoted)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavox

BENCHMARK_MAIN();
