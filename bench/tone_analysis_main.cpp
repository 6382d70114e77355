// tone_analysis: lists the tones of a raw recording, or compares the purity of the band-limited
// square with a naive one.
//
//   tone_analysis [--s16] [--rate HZ] RECORDING   a raw mono recording (32-bit float unless --s16)
//   tone_analysis --purity                        the synthesis against a naive square, and its cost

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/tone_analysis.h"
#include "tone/square_wave.h"

namespace {

using tessavox::bench::FoundTone;

constexpr int kRateHz = 48'000;

// A steady tone from the program's synthesis, past its fade and the DC blocker's settling.
std::vector<float> synthesized(std::uint16_t divisor, std::size_t count) {
  tessavox::SquareWave wave(kRateHz);
  const tessavox::SpeakerState on{true, divisor};
  for (int i = 0; i < kRateHz; ++i) wave.next(on);
  std::vector<float> x(count);
  for (auto& v : x) v = wave.next(on);
  return x;
}

int purity() {
  constexpr int kFrequencies[] = {80, 727, 2489, 5000, 10'000};
  constexpr std::size_t kCount = 65'536;
  std::printf("%10s %8s %12s %16s\n", "tone Hz", "divisor", "naive dB", "band-limited dB");
  for (const int f : kFrequencies) {
    const auto divisor = static_cast<std::uint16_t>(1'193'180 / f);
    const double actual = 1'193'180.0 / divisor;
    const auto naive = tessavox::bench::naiveSquare(actual, kRateHz, kCount, tessavox::SquareWave::kPeakLevel);
    const auto band = synthesized(divisor, kCount);
    std::printf("%10.1f %8u %12.1f %16.1f\n", actual, divisor,
                tessavox::bench::spuriousFreeRangeDb(naive, kRateHz, actual),
                tessavox::bench::spuriousFreeRangeDb(band, kRateHz, actual));
  }
  // The cost of one 10 ms buffer, for the highest pitch (the most edges) and a low one.
  for (const std::uint16_t divisor : {std::uint16_t{119}, std::uint16_t{14'914}}) {
    tessavox::SquareWave wave(kRateHz);
    const tessavox::SpeakerState on{true, divisor};
    constexpr int kBuffers = 6000;
    double worst = 0, total = 0;
    float sink = 0;
    for (int b = 0; b < kBuffers; ++b) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < 480; ++i) sink += wave.next(on);
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      worst = std::max(worst, us);
      total += us;
    }
    std::printf("divisor %5u: %.1f us per 10 ms buffer on average (%.3f %% of a core), worst %.1f us%s\n", divisor,
                total / kBuffers, total / kBuffers / 100.0, worst, sink == 12345.f ? "!" : "");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto format = tessavox::bench::SampleFormat::float32;
  int rate = kRateHz;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--purity") == 0) return purity();
    if (std::strcmp(argv[i], "--s16") == 0) {
      format = tessavox::bench::SampleFormat::int16;
    } else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
      rate = std::atoi(argv[++i]);
    } else {
      path = argv[i];
    }
  }
  if (path.empty() || rate <= 0) {
    std::fprintf(stderr, "usage: tone_analysis [--s16] [--rate HZ] RECORDING | --purity\n");
    return 2;
  }
  const auto samples = tessavox::bench::readRawRecording(path, format);
  if (samples.empty()) {
    std::fprintf(stderr, "tone_analysis: nothing to read in %s\n", path.c_str());
    return 1;
  }
  const auto list = tessavox::bench::listTones(samples, rate);
  std::printf("%5s %14s %12s %11s %14s %9s\n", "tone", "first sample", "samples", "fast ticks", "frequency Hz",
              "SFDR dB");
  for (std::size_t i = 0; i < list.tones.size(); ++i) {
    const FoundTone& t = list.tones[i];
    std::printf("%5zu %14.2f %12.2f %11.3f %14.4f %9.1f\n", i + 1, t.firstSample, t.lengthSamples, t.lengthFastTicks,
                t.frequencyHz, t.spuriousFreeDb);
  }
  for (const auto& g : list.gaps) {
    std::printf("gap at %.0f: %.0f samples (%.2f ms)\n", g.firstSample, g.lengthSamples, g.lengthSamples * 1000.0 / rate);
  }
  std::printf("%zu tones, %zu gaps, %.3f s\n", list.tones.size(), list.gaps.size(),
              static_cast<double>(samples.size()) / rate);
  return 0;
}
