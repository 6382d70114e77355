// How fast number entry takes a pasted burst: 10,000 characters arriving into one entry, placed in
// groups of 16 on the screen model until the line is full, then refused a group at a time.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

#include "console/keyboard_buffer.h"
#include "console/line_editor.h"
#include "console/text_screen.h"
#include "runtime/wait.h"

namespace tessavox {
namespace {

constexpr std::size_t kPasteLength = 10'000;

// Ends the measured entry once the whole paste has been taken.
struct PasteTaken {};

// Waits that deliver the paste as fast as the keyboard buffer takes it, as the input thread does.
class PasteWaits final : public Waits {
 public:
  explicit PasteWaits(KeyboardBuffer& keyboard) : keyboard_(keyboard) {}

  std::uint32_t current() const override { return 0; }
  void serviceKeyboard() override {}
  void block(std::uint32_t) override {
    if (left_ == 0) throw PasteTaken{};
    while (left_ > 0 && keyboard_.push(Keystroke{'1', 2})) --left_;
  }

 private:
  KeyboardBuffer& keyboard_;
  std::size_t left_ = kPasteLength;  // characters of the paste not yet delivered
};

void BM_PasteIntoOneEntry(benchmark::State& state) {
  for (auto _ : state) {
    TextScreen screen;
    KeyboardBuffer keyboard;
    PasteWaits waits(keyboard);
    LineInput input{screen, keyboard, waits, [&screen] { screen.ringBell(); }};
    try {
      inputNumber(input, "");
    } catch (const PasteTaken&) {
    }
    benchmark::DoNotOptimize(screen.bells());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPasteLength));
}
BENCHMARK(BM_PasteIntoOneEntry)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessavox

BENCHMARK_MAIN();
