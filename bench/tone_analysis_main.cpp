// tone_analysis: lists the tones of a raw recording, or compares the purity of the band-limited
// square with a naive one.
//
//   tone_analysis [--s16] [--rate HZ] RECORDING   a raw mono recording (32-bit float unless --s16)
//   tone_analysis --purity                        the synthesis against a naive square, and its cost
//   tone_analysis --record SECONDS [SPEED]        records the program's own sound path through the
//                                                 file route (SPEED times real time, default 10)
//                                                 and checks the timing and pitch of every tone
//   tone_analysis --check RECORDING               a recording of a bank run: its figures as
//                                                 "name value" lines (the tick grid, pitch, purity)

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include <unistd.h>

#include "testing/blocking_waits.h"
#include "testing/tone_analysis.h"
#include "tone/audio_output.h"
#include "tone/file_route.h"
#include "tone/square_wave.h"

namespace {

using tessavox::bench::FoundTone;

constexpr int kRateHz = 48'000;

// A steady tone from the program's synthesis, a second past its fade-in.
std::vector<float> synthesized(std::uint16_t divisor, std::size_t count) {
  tessavox::SquareWave wave(kRateHz);
  const tessavox::SpeakerState on{true, divisor};
  std::vector<float> x(kRateHz);
  wave.render(x.data(), x.size(), on);
  x.resize(count);
  wave.render(x.data(), x.size(), on);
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
  // The cost of 512 samples (10.7 ms), for the highest pitch (the most edges) and a low one.
  for (const std::uint16_t divisor : {std::uint16_t{119}, std::uint16_t{14'914}}) {
    tessavox::SquareWave wave(kRateHz);
    const tessavox::SpeakerState on{true, divisor};
    constexpr int kBuffers = 6000;
    double worst = 0, total = 0;
    float sink = 0;
    std::vector<float> buffer(512);
    for (int b = 0; b < kBuffers; ++b) {
      const auto t0 = std::chrono::steady_clock::now();
      wave.render(buffer.data(), buffer.size(), on);
      sink += buffer[b % buffer.size()];
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      worst = std::max(worst, us);
      total += us;
    }
    const double bufferUs = 1e6 * static_cast<double>(buffer.size()) / kRateHz;
    std::printf("divisor %5u: %.1f us per %.1f ms buffer on average (%.3f %% of a core), worst %.1f us%s\n", divisor,
                total / kBuffers, bufferUs / 1000, total / kBuffers / bufferUs * 100.0, worst,
                sink == 12345.f ? "!" : "");
  }
  return 0;
}

// Plays the bank run's tone (75 fast ticks), alternating two pitches so that each boundary shows,
// and checks every tone against the tick grid.
int record(double seconds, double speed) {
  const auto path = std::filesystem::temp_directory_path() / ("tone_analysis_" + std::to_string(::getpid()) + ".raw");
  constexpr std::int16_t kFrequencies[] = {727, 1000};
  constexpr double kTicks = 75;
  const auto count = static_cast<int>(seconds * 1'193'180.0 / 2048.0 / kTicks);
  {
    tessavox::Wakeup wakeup;
    tessavox::ToneGenerator tones(wakeup);
    tessavox::BlockingWaits waits(wakeup);
    tessavox::AudioOptions options;
    options.steadySpeed = speed;
    std::string why;
    auto recording = tessavox::FileRoute::openRecording(path.string(), speed, &why);
    if (!recording) {
      std::fprintf(stderr, "tone_analysis: the recording %s cannot be made: %s\n", path.c_str(), why.c_str());
      return 1;
    }
    tessavox::AudioOutput audio(tones, std::move(recording), options);
    audio.start();
    tessavox::AudioRoute route = tessavox::AudioRoute::stopped;
    for (int i = 0; i < count; ++i) {
      tones.playTone(kFrequencies[i % 2], 2.2750000953674316f, waits);
      // The third call is the first to return on a tick: the device is open by then.
      if (i == 2) route = audio.route();
    }
    tessavox::waitUntil(waits, [&] { return !tones.playing(); });
    // Once the sound has died away the device closes, and the file is complete.
    while (audio.route() != tessavox::AudioRoute::asleep) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (count > 2 && route != tessavox::AudioRoute::device) std::printf("no recording: %d\n", static_cast<int>(route));
    audio.stop();
  }
  const auto samples = tessavox::bench::readRawRecording(path.string(), tessavox::bench::SampleFormat::float32);
  std::filesystem::remove(path);
  const auto list = tessavox::bench::listTones(samples, kRateHz);
  const double delay = tessavox::SquareWave(kRateHz).delaySamples();
  const auto figures = tessavox::bench::checkRun(list, kRateHz, delay, 75);
  double worstPurity = 1e9;
  for (const std::int16_t f : kFrequencies) {
    const double db = tessavox::bench::worstSpuriousFreeDb(list, static_cast<std::uint16_t>(1'193'180 / f));
    if (!std::isnan(db)) worstPurity = std::min(worstPurity, db);
  }
  std::printf("%d tones played over %.1f s of sound; %zu found, %zu gaps\n", count, samples.size() / double(kRateHz),
              figures.tones, figures.gaps);
  std::printf("tone starts: at most %.3f samples from the sample of their fast tick\n", figures.worstStartSamples);
  std::printf("tone lengths: at most %.3f samples from 75 fast ticks on the tick grid\n", figures.worstLengthSamples);
  std::printf("pitch: at most %.4f Hz off; spurious-free range at least %.1f dB\n", figures.worstPitchHz, worstPurity);
  return figures.tones == static_cast<std::size_t>(count) && figures.gaps == 0 && figures.worstStartSamples <= 1.0 &&
                 figures.worstLengthSamples <= 1.0
             ? 0
             : 1;
}

// The figures of a recording of the bank run, one "name value" line each, for the benchmark table:
// the tick grid, the pitch, and the purity of the two fixed tones beside a naive square's.
int check(const std::string& path) {
  const auto samples = tessavox::bench::readRawRecording(path, tessavox::bench::SampleFormat::float32);
  if (samples.empty()) {
    std::fprintf(stderr, "tone_analysis: nothing to read in %s\n", path.c_str());
    return 1;
  }
  const auto list = tessavox::bench::listTones(samples, kRateHz);
  const auto figures = tessavox::bench::checkRun(list, kRateHz, tessavox::SquareWave(kRateHz).delaySamples(), 75);
  std::printf("sound_s %.3f\n", static_cast<double>(samples.size()) / kRateHz);
  std::printf("tones %zu\n", figures.tones);
  std::printf("gaps %zu\n", figures.gaps);
  std::printf("start_drift_samples %.4f\n", figures.worstStartSamples);
  std::printf("length_error_samples %.4f\n", figures.worstLengthSamples);
  std::printf("pitch_error_hz %.5f\n", figures.worstPitchHz);
  // The naive square over as many samples as the analysis takes of a 75-tick tone's steady part.
  constexpr std::size_t kSteadySamples = 4096;
  for (const std::uint16_t divisor : {std::uint16_t{238}, std::uint16_t{119}}) {
    const double hz = 1'193'180.0 / divisor;
    const auto naive = tessavox::bench::naiveSquare(hz, kRateHz, kSteadySamples, tessavox::SquareWave::kPeakLevel);
    std::printf("sfdr_%u_db %.1f\n", divisor, tessavox::bench::worstSpuriousFreeDb(list, divisor));
    std::printf("naive_sfdr_%u_db %.1f\n", divisor, tessavox::bench::spuriousFreeRangeDb(naive, kRateHz, hz));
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
    if (std::strcmp(argv[i], "--check") == 0 && i + 1 < argc) return check(argv[i + 1]);
    if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc) {
      return record(std::atof(argv[i + 1]), i + 2 < argc ? std::atof(argv[i + 2]) : 10.0);
    }
    if (std::strcmp(argv[i], "--s16") == 0) {
      format = tessavox::bench::SampleFormat::int16;
    } else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
      rate = std::atoi(argv[++i]);
    } else {
      path = argv[i];
    }
  }
  if (path.empty() || rate <= 0) {
    std::fprintf(stderr,
                 "usage: tone_analysis [--s16] [--rate HZ] RECORDING | --purity | --record SECONDS [SPEED] | "
                 "--check RECORDING\n");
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
    std::printf("gap at %.0f: %.0f samples (%.2f ms)\n", g.firstSample, g.lengthSamples,
                g.lengthSamples * 1000.0 / rate);
  }
  std::printf("%zu tones, %zu gaps, %.3f s\n", list.tones.size(), list.gaps.size(),
              static_cast<double>(samples.size()) / rate);
  return 0;
}
