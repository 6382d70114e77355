// What the band-limited square costs per second of sound: a steady tone at the bank run's highest
// pitch (the most edges it plays), at the highest pitch the wave sounds at all, at low ones, and a
// second of the bank run's own pattern of tones, with the caches warm and with them emptied before
// each tone. `ns_per_sound_s` is the time a second of sound takes, and `core_pct` the share of a
// core that playing it in real time takes.
//
// Instructions per second of sound, repeatably: run one case under callgrind, counting only
// makeSound, e.g.
//   valgrind --tool=callgrind --toggle-collect='*makeSound*' bench/square_wave_bench
//     --benchmark_filter='Steady/119$' --benchmark_min_time=0.01
// and divide the instructions counted by the calls of makeSound that
// `callgrind_annotate --inclusive=yes --tree=calling` shows (the runs that size the loop count too).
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

// The time of an iteration, `seconds` of sound, as ns a second of sound and as a core's share.
void perSecondOfSound(benchmark::State& state, double seconds) {
  using benchmark::Counter;
  state.counters["ns_per_sound_s"] = Counter(seconds * 1e-9, Counter::kIsIterationInvariantRate | Counter::kInvert);
  state.counters["core_pct"] = Counter(seconds / 100.0, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

void measure(benchmark::State& state, const std::vector<Tone>& tones) {
  SquareWave wave(kRateHz);
  std::vector<float> out(kPiece);
  std::size_t samples = 0;
  for (const Tone& tone : tones) samples += tone.count;
  for (std::size_t i = 0; i < kRateHz; i += kPiece) wave.render(out.data(), kPiece, {true, 1641});  // past a fade-in
  for (auto _ : state) makeSound(wave, tones, out);
  perSecondOfSound(state, static_cast<double>(samples) / kRateHz);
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
std::vector<Tone> bankRunSecond() {
  constexpr std::uint16_t kPattern[] = {1641, 238, 1641, 119};
  const auto tickStart = [](std::uint64_t tick) { return tick * 2048 * kRateHz / 1'193'180; };
  std::vector<Tone> tones;
  for (std::uint64_t k = 0; k < 8; ++k) {
    tones.push_back({kPattern[k % 4], static_cast<std::size_t>(tickStart(75 * (k + 1)) - tickStart(75 * k))});
  }
  return tones;
}

double edgesPerSecond(const std::vector<Tone>& tones) {
  double edges = 0;
  std::size_t samples = 0;
  for (const Tone& tone : tones) {
    edges += 2.0 * 1'193'180.0 / tone.divisor * static_cast<double>(tone.count) / kRateHz;
    samples += tone.count;
  }
  return edges * kRateHz / static_cast<double>(samples);
}

void BM_BankRunSecond(benchmark::State& state) {
  const std::vector<Tone> tones = bankRunSecond();
  measure(state, tones);
  state.counters["edges_per_sound_s"] = edgesPerSecond(tones);
}
BENCHMARK(BM_BankRunSecond)->Unit(benchmark::kMicrosecond);

// The same with the caches emptied before each tone, untimed: the program makes a tone at a time
// and sleeps a tenth of a second between, while other work takes the caches, so it reads the edge
// table back from memory, and this is nearer to what it costs there.
void BM_BankRunSecondFromColdCaches(benchmark::State& state) {
  const std::vector<Tone> tones = bankRunSecond();
  SquareWave wave(kRateHz);
  std::vector<float> out(kPiece);
  std::vector<unsigned char> other(std::size_t{64} << 20);
  std::vector<std::vector<Tone>> each;
  std::size_t samples = 0;
  for (const Tone& tone : tones) {
    each.push_back({tone});
    samples += tone.count;
  }
  for (auto _ : state) {
    for (const std::vector<Tone>& tone : each) {
      state.PauseTiming();
      for (std::size_t i = 0; i < other.size(); i += 64) ++other[i];
      benchmark::DoNotOptimize(other.data());
      state.ResumeTiming();
      makeSound(wave, tone, out);
    }
  }
  perSecondOfSound(state, static_cast<double>(samples) / kRateHz);
  state.counters["edges_per_sound_s"] = edgesPerSecond(tones);
}
BENCHMARK(BM_BankRunSecondFromColdCaches)->Unit(benchmark::kMicrosecond);

// Silence after a run's end: what a route that keeps running costs while nothing sounds.
void BM_Silence(benchmark::State& state) { measure(state, {{0, kRateHz}}); }
BENCHMARK(BM_Silence)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessavox

BENCHMARK_MAIN();
