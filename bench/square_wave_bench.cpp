// What the band-limited square costs per second of sound: a steady tone at the bank run's highest
// pitch (the most edges it plays), at the highest pitch the wave sounds at all, at a low one, and a
// second of the bank run's own pattern of tones. One iteration makes one stretch of sound, so
// `ns_per_sound_s` reads straight as the time a second of sound takes and `core_pct` as the share
// of a core that playing it in real time takes.
//
// Instructions per second of sound, repeatably: run one case under callgrind, counting only
// makeSound, e.g.
//   valgrind --tool=callgrind --toggle-collect='*makeSound*' bench/square_wave_bench
//     --benchmark_filter='Steady/119$' --benchmark_min_time=0.01
// and divide the instructions counted by the calls of makeSound that
// `callgrind_annotate --inclusive=yes --tree=caller` shows (the runs that size the loop count too).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tone/square_wave.h"

namespace tessavox {
namespace {

constexpr int kRateHz = 48'000;
// Samples asked for at a time, 10 ms; the wave makes them 256 at a time whatever is asked.
constexpr std::size_t kPiece = 480;

// A tone of `count` samples at `divisor` (0: silence).
struct Tone {
  std::uint16_t divisor;
  std::size_t count;
};

// Kept out of line, so that callgrind can count it alone.
[[gnu::noinline]] void makeSound(SquareWave& wave, const std::vector<Tone>& tones, std::vector<float>& out) {
  for (const Tone& tone : tones) {
    const SpeakerState speaker{tone.divisor != 0, tone.divisor};
    for (std::size_t at = 0; at < tone.count; at += kPiece) {
      wave.render(out.data(), std::min(kPiece, tone.count - at), speaker);
    }
  }
  benchmark::DoNotOptimize(out.data());
  benchmark::ClobberMemory();
}

void measure(benchmark::State& state, const std::vector<Tone>& tones) {
  SquareWave wave(kRateHz);
  std::vector<float> out(kPiece);
  std::size_t samples = 0;
  for (const Tone& tone : tones) samples += tone.count;
  for (std::size_t i = 0; i < kRateHz; i += kPiece) wave.render(out.data(), kPiece, {true, 1641});  // past a fade-in
  for (auto _ : state) makeSound(wave, tones, out);
  const double seconds = static_cast<double>(samples) / kRateHz;
  using benchmark::Counter;
  state.counters["ns_per_sound_s"] = Counter(seconds * 1e-9, Counter::kIsIterationInvariantRate | Counter::kInvert);
  state.counters["core_pct"] = Counter(seconds / 100.0, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

// A second of one steady tone; the argument is its timer divisor.
void BM_Steady(benchmark::State& state) {
  const auto divisor = static_cast<std::uint16_t>(state.range(0));
  measure(state, {{divisor, kRateHz}});
  state.counters["edges_per_sound_s"] = 2.0 * 1'193'180.0 / divisor;
}
// 119 is the bank run's 10 kHz click, 50 the highest pitch below half the sample rate, 1641 a
// bank's 727 Hz and 14,914 its lowest, 80 Hz.
BENCHMARK(BM_Steady)->Arg(119)->Arg(50)->Arg(1641)->Arg(14'914)->Unit(benchmark::kMicrosecond);

// The bank run's second: eight tones of 75 fast ticks, its own frequency (727 Hz) between the
// 5 kHz and the 10 kHz clicks, on the fast-tick grid.
void BM_BankRunSecond(benchmark::State& state) {
  constexpr std::uint16_t kPattern[] = {1641, 238, 1641, 119};
  const auto tickStart = [](std::uint64_t tick) { return tick * 2048 * kRateHz / 1'193'180; };
  std::vector<Tone> tones;
  double edges = 0;
  for (std::uint64_t k = 0; k < 8; ++k) {
    const auto count = static_cast<std::size_t>(tickStart(75 * (k + 1)) - tickStart(75 * k));
    tones.push_back({kPattern[k % 4], count});
    edges += 2.0 * 1'193'180.0 / kPattern[k % 4] * static_cast<double>(count) / kRateHz;
  }
  measure(state, tones);
  std::size_t samples = 0;
  for (const Tone& tone : tones) samples += tone.count;
  state.counters["edges_per_sound_s"] = edges * kRateHz / static_cast<double>(samples);
}
BENCHMARK(BM_BankRunSecond)->Unit(benchmark::kMicrosecond);

// Silence after a run's end: what a route that keeps running costs while nothing sounds.
void BM_Silence(benchmark::State& state) { measure(state, {{0, kRateHz}}); }
BENCHMARK(BM_Silence)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessavox

BENCHMARK_MAIN();
