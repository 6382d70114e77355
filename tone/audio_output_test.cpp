// ctest label "threads": some of these tests start threads, so ThreadSanitizer runs them too.
#include "tone/audio_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/tone_analysis.h"
#include "tone/square_wave.h"

namespace tessavox {
namespace {

// Sets environment variables for SDL for the life of a test, and puts the old values back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
      ::setenv(name, value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& s : saved_) {
      if (s.had) {
        ::setenv(s.name, s.value.c_str(), 1);
      } else {
        ::unsetenv(s.name);
      }
    }
  }

 private:
  struct Saved {
    const char* name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// The live form of every wait: block on the wake-up counter.
class BlockingWaits : public Waits {
 public:
  explicit BlockingWaits(Wakeup& wakeup) : wakeup_(wakeup) {}
  std::uint32_t current() const override { return wakeup_.current(); }
  void serviceKeyboard() override {}
  void block(std::uint32_t seen) override { wakeup_.waitFrom(seen); }

 private:
  Wakeup& wakeup_;
};

// Polls (in a test only) until `done`, for at most ten seconds.
template <class Done>
bool eventually(Done&& done) {
  for (int i = 0; i < 10'000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

TEST(AudioOutputTest, RecordingThroughTheDiskDriverHoldsEveryToneForItsTicks) {
  const auto path = std::filesystem::temp_directory_path() / ("tessavox_recording_" + std::to_string(::getpid()));
  struct Played {
    std::int16_t frequencyHz;
    float durationTicks;
    int fastTicks;
  };
  const Played played[] = {{727, 1.0f, 33}, {1000, 1.0f, 33}, {440, 1.0f, 33},
                           {5000, 1.0f, 33}, {2489, 1.0f, 33}, {80, 2.2750000953674316f, 75}};
  std::uint64_t streamSamples = 0;
  {
    // The disk driver writes what the callback makes, one 10 ms buffer every 10 ms.
    const ScopedEnvironment env{
        {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", path.string()}, {"SDL_DISKAUDIODELAY", "10"}};
    Wakeup wakeup;
    ToneGenerator tones(wakeup);
    BlockingWaits waits(wakeup);
    AudioOutput audio(tones);
    audio.start();
    ASSERT_TRUE(eventually([&] { return audio.route() != AudioRoute::opening; }));
    ASSERT_EQ(audio.route(), AudioRoute::device);
    for (const auto& p : played) tones.playTone(p.frequencyHz, p.durationTicks, waits);
    waitUntil(waits, [&] { return !tones.playing(); });
    audio.stop();  // the sound lags the ticks: stop lets the last tone's end reach the file
    EXPECT_EQ(audio.route(), AudioRoute::stopped);
    streamSamples = audio.samplesDone();
  }
  const auto samples = bench::readRawRecording(path.string(), bench::SampleFormat::float32);
  std::filesystem::remove(path);
  const auto found = bench::listTones(samples, AudioOutput::kSampleRateHz);
  EXPECT_TRUE(found.gaps.empty());
  ASSERT_EQ(found.tones.size(), std::size(played));
  constexpr double kSamplesPerTick = 4'915'200.0 / 59'659.0;
  for (std::size_t i = 0; i < found.tones.size(); ++i) {
    SCOPED_TRACE(played[i].frequencyHz);
    const auto divisor = kTimerClockHz / static_cast<std::uint32_t>(played[i].frequencyHz);
    EXPECT_NEAR(found.tones[i].lengthSamples, played[i].fastTicks * kSamplesPerTick, 1.0);
    EXPECT_NEAR(found.tones[i].frequencyHz, static_cast<double>(kTimerClockHz) / divisor, 0.5);
  }
  // The run starts on the sample where a fast tick begins, the synthesis' delay later. SDL writes
  // silence of its own while the device is still paused, before the first callback (on a slow or
  // busy machine): the file may begin with buffers that are not the stream's.
  ASSERT_GE(samples.size(), streamSamples);
  const std::uint64_t before = samples.size() - streamSamples;
  EXPECT_EQ(before % AudioOutput::kBufferSamples, 0u);
  const SquareWave probe(AudioOutput::kSampleRateHz);
  const auto start =
      static_cast<std::uint64_t>(found.tones[0].firstSample) - probe.delaySamples() - before;
  const std::uint64_t tick = (start * 59'659 + 4'915'199) / 4'915'200;
  EXPECT_EQ(tick * 4'915'200 / 59'659, start);
}

TEST(AudioOutputTest, WithoutADeviceTheTicksRunPacedAndNothingIsPrinted) {
  // ALSA without a sound card complains on standard error unless told not to; with a card, the
  // inaudible tone of frequency 0 plays.
  const ScopedEnvironment env{{"SDL_AUDIODRIVER", "alsa"}, {"AUDIODEV", "tessavox_no_such_device"}};
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  {
    Wakeup wakeup;
    ToneGenerator tones(wakeup);
    BlockingWaits waits(wakeup);
    AudioOutput audio(tones);
    audio.start();
    tones.playTone(0, 1.0f, waits);
    waitUntil(waits, [&] { return !tones.playing(); });
    EXPECT_EQ(tones.tonesStarted(), 1u);
    EXPECT_EQ(tones.lastLength(), 33);
    EXPECT_EQ(audio.route(), AudioRoute::paced);
    audio.stop();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(AudioOutputTest, ALostDeviceHandsTheTicksToThePacedThread) {
  // The disk driver drops its device once a write fails, as a sound card does when unplugged.
  const ScopedEnvironment env{
      {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/dev/full"}, {"SDL_DISKAUDIODELAY", "20"}};
  Wakeup wakeup;
  ToneGenerator tones(wakeup);
  BlockingWaits waits(wakeup);
  AudioOutput audio(tones);
  audio.start();
  ASSERT_TRUE(eventually([&] { return audio.route() != AudioRoute::opening; }));
  EXPECT_EQ(audio.route(), AudioRoute::device);
  ASSERT_TRUE(eventually([&] { return audio.route() == AudioRoute::paced; }));
  const auto before = audio.samplesDone();
  tones.playTone(727, 1.0f, waits);
  tones.playTone(1000, 1.0f, waits);
  waitUntil(waits, [&] { return !tones.playing(); });
  EXPECT_EQ(tones.tonesStarted(), 2u);
  EXPECT_GT(audio.samplesDone(), before + 2 * 2718);
  audio.stop();
}

TEST(AudioOutputTest, StopsWhileStillOpening) {
  const ScopedEnvironment env{{"SDL_AUDIODRIVER", "tessavox_no_such_driver"}};
  Wakeup wakeup;
  ToneGenerator tones(wakeup);
  AudioOutput audio(tones);
  audio.start();
  audio.stop();
  EXPECT_EQ(audio.route(), AudioRoute::stopped);
  audio.stop();
}

}  // namespace
}  // namespace tessavox
