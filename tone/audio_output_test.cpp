// ctest label "threads": some of these tests start threads, so ThreadSanitizer runs them too.
#include "tone/audio_output.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/blocking_waits.h"
#include "testing/scratch_directory.h"
#include "testing/tone_analysis.h"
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

// Polls (in a test only) until `done`, for at most ten seconds.
template <class Done>
bool eventually(Done&& done) {
  for (int i = 0; i < 10'000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

constexpr double kSamplesPerTick = 4'915'200.0 / 59'659.0;

// What a tone should be in a recording.
struct Played {
  std::int16_t frequencyHz;
  float durationTicks;
  int fastTicks;
};

// Checks the tones of a recording made by SDL's disk driver of one stretch: back to back, each as
// long as its ticks on the grid and at its pitch; and the stream (whose first tone begins on its
// first sample, the synthesis' delay later) begins on a whole buffer of the file, after what SDL
// wrote before the first callback.
void expectStretch(const std::filesystem::path& file, std::span<const Played> played) {
  const auto samples = bench::readRawRecording(file.string(), bench::SampleFormat::float32);
  const auto found = bench::listTones(samples, AudioOutput::kSampleRateHz);
  EXPECT_TRUE(found.gaps.empty());
  ASSERT_EQ(found.tones.size(), played.size());
  for (std::size_t i = 0; i < found.tones.size(); ++i) {
    SCOPED_TRACE(played[i].frequencyHz);
    const auto divisor = kTimerClockHz / static_cast<std::uint32_t>(played[i].frequencyHz);
    EXPECT_NEAR(found.tones[i].lengthSamples, played[i].fastTicks * kSamplesPerTick, 1.0);
    EXPECT_NEAR(found.tones[i].frequencyHz, static_cast<double>(kTimerClockHz) / divisor, 0.5);
  }
  const double start = found.tones[0].firstSample - SquareWave(AudioOutput::kSampleRateHz).delaySamples();
  const double intoBuffer = std::fmod(start + 0.5, AudioOutput::kBufferSamples) - 0.5;
  EXPECT_NEAR(intoBuffer, 0.0, 0.01) << "the first tone starts " << start << " samples into the file";
}

// The device opens with the first tone of a stretch and closes once its sound has died away; the
// next stretch opens it again, with a tick grid that begins with its own first tone.
TEST(AudioOutputTest, EachStretchOpensTheDeviceAndRecordsEveryToneOnItsTicks) {
  ScratchDirectory scratch("tessavox_audio");
  const auto file = scratch.path() / "tones.raw";
  const Played stretches[][6] = {
      {{727, 1.0f, 33},
       {1000, 1.0f, 33},
       {440, 1.0f, 33},
       {5000, 1.0f, 33},
       {2489, 1.0f, 33},
       {80, 2.2750000953674316f, 75}},
      {{10'000, 2.2750000953674316f, 75},
       {120, 1.0f, 33},
       {5000, 1.0f, 33},
       {727, 1.0f, 33},
       {787, 1.0f, 33},
       {880, 1.0f, 33}},
  };
  // The disk driver writes what the callback makes, one buffer every 10 ms; each opening starts the
  // file anew.
  const ScopedEnvironment env{
      {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", file.string()}, {"SDL_DISKAUDIODELAY", "10"}};
  Wakeup wakeup;
  ToneGenerator tones(wakeup);
  BlockingWaits waits(wakeup);
  AudioOutput audio(tones);
  audio.start();
  EXPECT_EQ(audio.route(), AudioRoute::asleep);
  for (const auto& played : stretches) {
    SCOPED_TRACE(played[0].frequencyHz);
    for (const auto& p : played) tones.playTone(p.frequencyHz, p.durationTicks, waits);
    EXPECT_EQ(audio.route(), AudioRoute::device);
    waitUntil(waits, [&] { return !tones.playing(); });
    ASSERT_TRUE(eventually([&] { return audio.route() == AudioRoute::asleep; }));
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "nothing of SDL's audio runs while nothing sounds";
    expectStretch(file, played);
  }
  audio.stop();
  EXPECT_EQ(audio.route(), AudioRoute::stopped);
}

// Without a device the ticks run silently, and the sound libraries print nothing: the screen is
// the terminal's.
TEST(AudioOutputTest, WithoutADeviceTheTicksRunPacedAndNothingIsPrinted) {
  // ALSA without a sound card complains on standard error unless told not to; with a card, the
  // inaudible tone of frequency 0 plays.
  const ScopedEnvironment env{{"SDL_AUDIODRIVER", "alsa"}, {"AUDIODEV", "tessavox_no_such_device"}};
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  {
    Wakeup wakeup;
    ToneGenerator tones(wakeup);
    BlockingWaits waits(wakeup);
    AudioOutput audio(tones);
    audio.start();
    // The first two calls return at once, before the sound clock is up; the later ones return on
    // its ticks.
    std::vector<AudioRoute> routes;
    for (int i = 0; i < 4; ++i) {
      tones.playTone(0, 1.0f, waits);
      if (i >= 2) routes.push_back(audio.route());
    }
    waitUntil(waits, [&] { return !tones.playing(); });
    EXPECT_EQ(tones.tonesStarted(), 4u);
    EXPECT_EQ(tones.lastLength(), 33);
    EXPECT_EQ(routes, std::vector<AudioRoute>(2, AudioRoute::paced));
    EXPECT_TRUE(eventually([&] { return audio.route() == AudioRoute::asleep; }));
    EXPECT_GE(audio.samplesDone(), static_cast<std::uint64_t>(3 * 33 * kSamplesPerTick));
    audio.stop();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The disk driver drops its device once a write fails, as a sound card does when unplugged: the
// ticks go on silently, every tone in its turn, and the lost device is closed.
TEST(AudioOutputTest, ALostDeviceHandsTheTicksToThePacedClock) {
  struct Case {
    const char* name;
    std::size_t readBytes;  // what the reader of the recording takes before it goes away; 0: /dev/full
  };
  // A closed pipe is the end of a write, not of the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ::sigaction(SIGPIPE, &ignore, &old);
  for (const Case c : {Case{"a device that fails at once", 0}, Case{"a device that plays, then goes", 48'000}}) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch("tessavox_audio");
    const auto pipe = scratch.path() / "pipe";
    std::vector<float> heard;
    std::thread reader;
    if (c.readBytes != 0) {
      ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
      reader = std::thread([&] {
        std::ifstream in(pipe, std::ios::binary);
        heard.resize(c.readBytes / sizeof(float));
        in.read(reinterpret_cast<char*>(heard.data()), static_cast<std::streamsize>(c.readBytes));
      });
    }
    const ScopedEnvironment env{{"SDL_AUDIODRIVER", "disk"},
                                {"SDL_DISKAUDIOFILE", c.readBytes != 0 ? pipe.string() : "/dev/full"},
                                {"SDL_DISKAUDIODELAY", "10"}};
    Wakeup wakeup;
    ToneGenerator tones(wakeup);
    BlockingWaits waits(wakeup);
    AudioOutput audio(tones);
    audio.start();
    std::vector<AudioRoute> routes;  // from the third call on, which returns on a tick
    constexpr int kTones = 12;       // 0.7 s
    for (int i = 0; i < kTones; ++i) {
      tones.playTone(i % 2 ? 727 : 1000, 1.0f, waits);
      if (i >= 2) routes.push_back(audio.route());
    }
    waitUntil(waits, [&] { return !tones.playing(); });
    if (reader.joinable()) reader.join();
    EXPECT_EQ(tones.tonesStarted(), static_cast<std::uint64_t>(kTones));
    EXPECT_EQ(routes.front(), c.readBytes != 0 ? AudioRoute::device : AudioRoute::paced);
    EXPECT_EQ(routes.back(), AudioRoute::paced);
    EXPECT_GE(audio.samplesDone(), static_cast<std::uint64_t>((kTones - 1) * 33 * kSamplesPerTick));
    ASSERT_TRUE(eventually([&] { return audio.route() == AudioRoute::asleep; }));
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "the lost device was closed";
    audio.stop();
    if (c.readBytes != 0) {
      const auto found = bench::listTones(heard, AudioOutput::kSampleRateHz);
      EXPECT_GE(found.tones.size(), 3u) << "what the device played before it went";
    }
  }
  ::sigaction(SIGPIPE, &old, nullptr);
}

// A device that cannot be opened when the stretch begins (here: the recording's folder is not
// there yet) is tried again while the ticks run silently; once it opens, the stream goes on on it
// from the next tone boundary, on the same grid: every tone it records is whole.
TEST(AudioOutputTest, ADeviceThatComesBackTakesOverAtAToneBoundary) {
  ScratchDirectory scratch("tessavox_audio");
  const auto later = scratch.path() / "later";
  const ScopedEnvironment env{
      {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", (later / "tones.raw").string()}, {"SDL_DISKAUDIODELAY", "10"}};
  Wakeup wakeup;
  ToneGenerator tones(wakeup);
  BlockingWaits waits(wakeup);
  AudioOutput audio(tones, 100);
  audio.start();
  constexpr int kTones = 40;       // 2.3 s
  std::vector<AudioRoute> routes;  // from the third call on, which returns on a tick
  for (int i = 0; i < kTones; ++i) {
    tones.playTone(i % 2 ? 727 : 5000, 1.0f, waits);
    if (i >= 2) routes.push_back(audio.route());
    if (i == 8) std::filesystem::create_directories(later);
  }
  waitUntil(waits, [&] { return !tones.playing(); });
  ASSERT_TRUE(eventually([&] { return audio.route() == AudioRoute::asleep; }));
  audio.stop();
  EXPECT_EQ(routes.front(), AudioRoute::paced);
  EXPECT_EQ(routes.back(), AudioRoute::device);
  const auto handedOver = 2 + static_cast<std::size_t>(std::count(routes.begin(), routes.end(), AudioRoute::paced));
  ASSERT_LT(handedOver, routes.size());
  // The calls return one tone ahead: the device's first tone is at most two calls after the last
  // call that saw the silent clock.
  const auto samples = bench::readRawRecording((later / "tones.raw").string(), bench::SampleFormat::float32);
  const auto recorded = bench::listTones(samples, AudioOutput::kSampleRateHz).tones.size();
  EXPECT_GE(recorded + handedOver, static_cast<std::size_t>(kTones) - 1);
  EXPECT_LE(recorded + handedOver, static_cast<std::size_t>(kTones) + 2);
  std::vector<Played> expected;
  for (std::size_t i = kTones - recorded; i < kTones; ++i)
    expected.push_back({i % 2 ? std::int16_t{727} : std::int16_t{5000}, 1.0f, 33});
  expectStretch(later / "tones.raw", expected);
  EXPECT_EQ(tones.tonesStarted(), static_cast<std::uint64_t>(kTones));
}

TEST(AudioOutputTest, StopsAsleepAndWhileOpening) {
  struct Case {
    const char* name;
    bool queueATone;  // the stretch begins (and the device is being opened) as stop() comes
  };
  for (const Case c : {Case{"asleep", false}, Case{"opening", true}}) {
    SCOPED_TRACE(c.name);
    const ScopedEnvironment env{{"SDL_AUDIODRIVER", "tessavox_no_such_driver"}};
    Wakeup wakeup;
    ToneGenerator tones(wakeup);
    BlockingWaits waits(wakeup);
    AudioOutput audio(tones);
    audio.start();
    if (c.queueATone) tones.playTone(440, 2000.0f, waits);
    audio.stop();
    EXPECT_EQ(audio.route(), AudioRoute::stopped);
    audio.stop();
  }
}

}  // namespace
}  // namespace tessavox
