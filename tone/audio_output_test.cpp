// ctest label "threads": these tests start the sound clock's thread, so ThreadSanitizer runs them too.
#include "tone/audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "testing/blocking_waits.h"
#include "testing/scratch_directory.h"
#include "testing/tone_analysis.h"
#include "tone/file_route.h"
#include "tone/square_wave.h"

namespace tessavox {
namespace {

using Clock = std::chrono::steady_clock;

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
const int kDelay = SquareWave(AudioOutput::kSampleRateHz).delaySamples();

std::uint64_t tickStart(std::uint64_t tick) { return tick * 4'915'200 / 59'659; }

// A sound card the test holds in its hand: its position runs with the steady clock once it has
// stood still for `stallMs` after the stream opened (as a server's does before the first sample
// is heard), and stands again for `freezeForMs` from `freezeAtMs` on (a server stopped); it keeps
// every sample written, and can refuse to open (taking its time), or fail.
struct FakeCard {
  std::mutex mutex;
  std::vector<float> stream = std::vector<float>(20 * AudioOutput::kSampleRateHz);  // what was written
  std::uint64_t writtenEnd = 0;                                                     // the furthest sample written
  std::vector<std::uint64_t> writeFroms;                                            // where each write began
  std::vector<std::uint64_t> writeEnds;                                             // ... and ended
  std::vector<std::uint64_t> heardAtWrite;                                          // what was heard then
  int opens = 0, closes = 0;
  int refuseOpens = 0;            // opens to refuse
  int refusedOpens = 0;           // opens refused so far
  int openMs = 0;                 // how long a refused open takes
  std::int64_t failAfterMs = -1;  // the stream fails this long after it opened; -1 never
  int stallMs = 0;
  std::int64_t freezeAtMs = -1;  // the first stream's position stands from here...
  int freezeForMs = 0;           // ... this long, then runs on from where it stood
  Clock::time_point openedAt{};
  // The tones of what was written (with the mutex held).
  bench::ToneList tones() const {
    return bench::listTones(std::span(stream).first(writtenEnd), AudioOutput::kSampleRateHz);
  }
  bool atOnce = false;            // its looks never wait: the main thread's waits may make them
  std::thread::id waitsThread{};  // the thread of the waits...
  int readsOnWaitsThread = 0;     // ... and the readings of the position made on it
  int readsOffWaitsThread = 0;    // ... and on other threads
};

class FakeRoute final : public SoundRoute {
 public:
  explicit FakeRoute(FakeCard& card) : card_(card) {}
  const char* name() const override { return "fake"; }
  bool hasPosition() const override { return true; }
  bool looksReturnAtOnce() const override { return card_.atOnce; }
  bool open(const StreamSamples& samples) override {
    std::unique_lock lock(card_.mutex);
    if (card_.refuseOpens > 0) {
      --card_.refuseOpens;
      ++card_.refusedOpens;
      const int ms = card_.openMs;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return false;
    }
    ++card_.opens;
    samples_ = samples;
    card_.openedAt = Clock::now();
    std::fill(card_.stream.begin(), card_.stream.end(), 0.0f);
    card_.writtenEnd = 0;
    return true;
  }
  void write(std::uint64_t from, std::uint64_t end, std::uint64_t) override {
    const std::lock_guard lock(card_.mutex);
    if (failed()) return;
    card_.writeFroms.push_back(from);
    card_.writeEnds.push_back(end);
    card_.heardAtWrite.push_back(position());
    for (std::uint64_t i = from; i < end && i < card_.stream.size(); ++i) card_.stream[i] = samples_.at(i);
    card_.writtenEnd = std::max(card_.writtenEnd, end);
  }
  std::optional<std::uint64_t> heard() const override {
    const std::lock_guard lock(card_.mutex);
    ++(std::this_thread::get_id() == card_.waitsThread ? card_.readsOnWaitsThread : card_.readsOffWaitsThread);
    if (failed()) return std::nullopt;
    return position();
  }
  bool lost() const override {
    const std::lock_guard lock(card_.mutex);
    return failed();
  }
  void close() override {
    const std::lock_guard lock(card_.mutex);
    ++card_.closes;
  }

 private:
  double msSinceOpen() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - card_.openedAt).count();
  }
  bool failed() const { return card_.failAfterMs >= 0 && msSinceOpen() >= static_cast<double>(card_.failAfterMs); }
  std::uint64_t position() const {
    double ms = msSinceOpen() - card_.stallMs;
    if (card_.opens == 1 && card_.freezeAtMs >= 0 && ms > static_cast<double>(card_.freezeAtMs)) {
      ms = std::max(static_cast<double>(card_.freezeAtMs), ms - card_.freezeForMs);
    }
    return ms <= 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(ms * 48), card_.writtenEnd);
  }

  FakeCard& card_;
  StreamSamples samples_;
};

// What a tone should be in a recording.
struct Played {
  std::int16_t frequencyHz;
  float durationTicks;
  int fastTicks;
};

// The tones of `samples`: back to back, each as long as its ticks on the grid and at its pitch,
// the first `firstSample` (with the synthesis' delay) into them.
void expectTones(std::span<const float> samples, std::span<const Played> played, double firstSample) {
  const auto found = bench::listTones(std::vector<float>(samples.begin(), samples.end()), AudioOutput::kSampleRateHz);
  EXPECT_TRUE(found.gaps.empty());
  ASSERT_EQ(found.tones.size(), played.size());
  for (std::size_t i = 0; i < found.tones.size(); ++i) {
    SCOPED_TRACE(played[i].frequencyHz);
    const auto divisor = kTimerClockHz / static_cast<std::uint32_t>(played[i].frequencyHz);
    EXPECT_NEAR(found.tones[i].lengthSamples, played[i].fastTicks * kSamplesPerTick, 1.0);
    EXPECT_NEAR(found.tones[i].frequencyHz, static_cast<double>(kTimerClockHz) / divisor, 0.5);
  }
  EXPECT_NEAR(found.tones[0].firstSample - kDelay, firstSample, 0.01);
}

const Played kSix[] = {{727, 1.0f, 33},  {1000, 1.0f, 33}, {440, 1.0f, 33},
                       {5000, 1.0f, 33}, {2489, 1.0f, 33}, {80, 2.2750000953674316f, 75}};

class AudioOutputTest : public ::testing::Test {
 protected:
  Wakeup wakeup;
  ToneGenerator tones{wakeup};
  BlockingWaits waits{wakeup};
};

// The ticks follow what the card has played, not what was made: while the stream stands still
// nothing ticks, so the third call (which waits for the first tone's last tick) returns only once
// the first tone has been heard; and each tone reaches the card as soon as it is queued.
TEST_F(AudioOutputTest, TheTicksFollowWhatIsHeard) {
  FakeCard card;
  card.stallMs = 100;
  AudioOutput audio(tones, std::make_unique<FakeRoute>(card));
  audio.start();
  const auto t0 = Clock::now();
  tones.playTone(kSix[0].frequencyHz, kSix[0].durationTicks, waits);
  tones.playTone(kSix[1].frequencyHz, kSix[1].durationTicks, waits);
  EXPECT_TRUE(eventually([&] {
    const std::lock_guard lock(card.mutex);
    return card.writtenEnd >= tickStart(66);
  })) << "both tones written before either is heard";
  for (std::size_t i = 2; i < std::size(kSix); ++i) {
    tones.playTone(kSix[i].frequencyHz, kSix[i].durationTicks, waits);
    // Call i returns in the last tick of tone i - 2: after the stall and the tones before it.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const double heardMs = 100.0 + (static_cast<double>(i - 1) * 33 - 1) * kSamplesPerTick / 48.0;
    EXPECT_GE(ms, heardMs - 2) << "call " << i;
    EXPECT_LE(ms, heardMs + 100) << "call " << i;
  }
  waitUntil(waits, [&] { return !tones.playing(); });
  ASSERT_TRUE(eventually([&] { return audio.route() == AudioRoute::asleep; }));
  audio.stop();
  const std::lock_guard lock(card.mutex);
  EXPECT_EQ(card.opens, 1);
  EXPECT_EQ(card.closes, 1);
  expectTones(std::span(card.stream).first(card.writtenEnd), kSix, 0.0);
  // The end of the sound is its fade: silence after it.
  for (std::uint64_t i = tickStart(5 * 33 + 75) + 16 * 256; i < card.writtenEnd; ++i) {
    ASSERT_EQ(card.stream[i], 0.0f) << "at " << i;
  }
}

// A long tone is made half a second ahead of what is heard, piece by piece.
TEST_F(AudioOutputTest, ALongToneIsMadeAheadOfWhatIsHeardOnly) {
  FakeCard card;
  AudioOutput audio(tones, std::make_unique<FakeRoute>(card));
  audio.start();
  tones.playTone(440, 100.0f, waits);  // 3300 fast ticks, 5.7 s
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  {
    const std::lock_guard lock(card.mutex);
    EXPECT_GT(card.writeFroms.size(), 3u);
    for (std::size_t i = 0; i < card.writeFroms.size(); ++i) {
      EXPECT_LE(card.writeEnds[i], card.heardAtWrite[i] + SoundRenderer::kAheadSamples + 16 * 256);
    }
    EXPECT_GE(card.writtenEnd, 1'400u * 48) << "the sound stays ahead of what is heard";
  }
  tones.stopTones();
  audio.stop();
}

// A stop fades out from just after what is heard, replacing what was written after it, and closes
// the stream once the fade has been heard.
TEST_F(AudioOutputTest, AStopFadesFromWhatIsHeard) {
  FakeCard card;
  AudioOutput audio(tones, std::make_unique<FakeRoute>(card));
  audio.start();
  tones.playTone(880, 10.0f, waits);
  tones.playTone(880, 10.0f, waits);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  tones.stopTones();
  ASSERT_TRUE(eventually([&] { return audio.route() == AudioRoute::asleep; }));
  audio.stop();
  const std::lock_guard lock(card.mutex);
  EXPECT_EQ(card.closes, 1);
  const std::uint64_t from = card.writeFroms.back();
  const std::uint64_t heardThen = card.heardAtWrite.back();
  // What is heard when the stop is decided, and so where the fade begins, is read a moment before
  // the write that hands it over; the card's clock runs on meanwhile (longer under a sanitizer).
  EXPECT_GE(from + 2 * 48, heardThen) << "the fade begins after what was heard when it was decided";
  EXPECT_LE(from, heardThen + 5 * 48) << "the fade begins within 5 ms of what is heard";
  const auto fade = static_cast<std::uint64_t>(SquareWave(AudioOutput::kSampleRateHz).fadeSamples());
  float before = 0;
  for (std::uint64_t i = from - 200; i < from; ++i) before = std::max(before, std::abs(card.stream[i]));
  EXPECT_GT(before, 0.2f) << "the tone sounded up to the fade";
  for (std::uint64_t i = from + fade; i < card.writtenEnd; ++i) {
    ASSERT_EQ(card.stream[i], 0.0f) << "nothing after the fade, at " << i;
  }
}

// A card that fails in the middle of a stretch hands the ticks to the silent clock, which goes on
// in time; tried again, it takes over at a tone boundary, with the tone that begins there.
TEST_F(AudioOutputTest, ALostRouteHandsOverToTheSilentClockAndComesBackAtAToneBoundary) {
  FakeCard card;
  card.failAfterMs = 300;
  AudioOptions options;
  options.retryIntervalMs = 200;
  AudioOutput audio(tones, std::make_unique<FakeRoute>(card), options);
  audio.start();
  std::vector<AudioRoute> routes;
  const auto t0 = Clock::now();
  constexpr int kTones = 16;  // 0.9 s
  for (int i = 0; i < kTones; ++i) {
    tones.playTone(i % 2 ? 727 : 5000, 1.0f, waits);
    if (i >= 2) routes.push_back(audio.route());
    if (i == 5) {
      const std::lock_guard lock(card.mutex);
      EXPECT_EQ(card.opens, 1);
    }
    if (i == 8) {
      // The card is back: the next try opens a stream.
      const std::lock_guard lock(card.mutex);
      card.failAfterMs = -1;
    }
  }
  waitUntil(waits, [&] { return !tones.playing(); });
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  ASSERT_TRUE(eventually([&] { return audio.route() == AudioRoute::asleep; }));
  audio.stop();
  EXPECT_EQ(tones.tonesStarted(), static_cast<std::uint64_t>(kTones));
  EXPECT_NEAR(ms, kTones * 33 * kSamplesPerTick / 48.0, 120.0) << "the silent clock kept the time";
  EXPECT_NE(std::find(routes.begin(), routes.end(), AudioRoute::paced), routes.end());
  EXPECT_EQ(routes.back(), AudioRoute::device);
  const std::lock_guard lock(card.mutex);
  EXPECT_EQ(card.opens, 2);
  // The second stream begins with a whole tone: every tone it holds is whole, back to back.
  const auto found = card.tones();
  ASSERT_GE(found.tones.size(), 3u);
  EXPECT_TRUE(found.gaps.empty());
  for (const auto& tone : found.tones) EXPECT_NEAR(tone.lengthSamples, 33 * kSamplesPerTick, 1.5);
}

// When each call of a run of tones returned, from the first on: the calls return one tone apart,
// on the steady clock, whatever the card does.
std::vector<double> callTimesMs(ToneGenerator& tones, BlockingWaits& waits, int count) {
  std::vector<double> ms;
  const auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    tones.playTone(i % 2 ? 727 : 5000, 1.0f, waits);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return ms;
}

void expectOneToneApart(const std::vector<double>& ms, double slackMs) {
  const double toneMs = 33 * kSamplesPerTick / 48.0;
  for (std::size_t i = 3; i < ms.size(); ++i) {
    EXPECT_NEAR(ms[i] - ms[i - 1], toneMs, slackMs) << "call " << i << ": no gap and no jump";
  }
  EXPECT_NEAR(ms.back() - ms[2], static_cast<double>(ms.size() - 3) * toneMs, slackMs) << "the time was kept";
}

// A card whose position stands still while it has sound to play (a server stopped): the ticks go
// on by the steady clock from where they stood, without a gap or a jump; the stream is closed, and
// tried again at a tone boundary, where it begins with a whole tone.
TEST_F(AudioOutputTest, AStalledRouteHandsTheTicksToTheSteadyClockAndIsTriedAgainAtAToneBoundary) {
  FakeCard card;
  card.freezeAtMs = 300;
  card.freezeForMs = 100'000;
  AudioOptions options;
  options.retryIntervalMs = 200;
  AudioOutput audio(tones, std::make_unique<FakeRoute>(card), options);
  audio.start();
  const std::vector<double> ms = callTimesMs(tones, waits, 56);  // 3.2 s
  waitUntil(waits, [&] { return !tones.playing(); });
  ASSERT_TRUE(eventually([&] { return audio.route() == AudioRoute::asleep; }));
  audio.stop();
  expectOneToneApart(ms, 40.0);
  const std::lock_guard lock(card.mutex);
  EXPECT_EQ(card.opens, 2) << "set aside once, and opened again";
  EXPECT_EQ(card.closes, 2);
  const auto found = card.tones();
  ASSERT_GE(found.tones.size(), 3u);
  EXPECT_TRUE(found.gaps.empty());
  for (const auto& tone : found.tones) EXPECT_NEAR(tone.lengthSamples, 33 * kSamplesPerTick, 1.5);
}

// A position that stands a while and then moves on again (a stream being moved): the same stream
// plays on, and is followed again from a tone boundary; the ticks never stand still.
TEST_F(AudioOutputTest, ARouteWhosePositionMovesAgainIsTakenBackWithoutAGap) {
  FakeCard card;
  card.freezeAtMs = 300;
  card.freezeForMs = 500;
  AudioOutput audio(tones, std::make_unique<FakeRoute>(card));
  audio.start();
  const std::vector<double> ms = callTimesMs(tones, waits, 30);  // 1.7 s
  waitUntil(waits, [&] { return !tones.playing(); });
  ASSERT_TRUE(eventually([&] { return audio.route() == AudioRoute::asleep; }));
  audio.stop();
  expectOneToneApart(ms, 40.0);
  const std::lock_guard lock(card.mutex);
  EXPECT_EQ(card.opens, 1);
  EXPECT_EQ(card.closes, 1);
  // One stream: every tone whole and back to back.
  const auto found = card.tones();
  EXPECT_EQ(found.tones.size(), 30u);
  EXPECT_TRUE(found.gaps.empty());
  for (const auto& tone : found.tones) EXPECT_NEAR(tone.lengthSamples, 33 * kSamplesPerTick, 1.5);
}

// A try to open the stream again that fails takes its time; the steady clock keeps it, so the tone
// that sounds meanwhile is not the longer for it.
TEST_F(AudioOutputTest, AFailedReopenAddsNothingToTheToneThatSounds) {
  FakeCard card;
  card.failAfterMs = 200;
  card.refuseOpens = 3;
  card.openMs = 150;
  AudioOptions options;
  options.retryIntervalMs = 100;
  AudioOutput audio(tones, std::make_unique<FakeRoute>(card), options);
  audio.start();
  const std::vector<double> ms = callTimesMs(tones, waits, 24);  // 1.4 s
  waitUntil(waits, [&] { return !tones.playing(); });
  audio.stop();
  {
    const std::lock_guard lock(card.mutex);
    EXPECT_GE(card.refusedOpens, 2);
  }
  const double toneMs = 33 * kSamplesPerTick / 48.0;
  EXPECT_NEAR(ms.back() - ms[2], 21 * toneMs, 40.0) << "the tries' time was not added";
}

// Without a route the ticks run silently on the steady clock, and nothing is printed.
TEST_F(AudioOutputTest, WithoutARouteTheTicksRunPacedAndNothingIsPrinted) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  {
    AudioOutput audio(tones, nullptr);
    audio.start();
    std::vector<AudioRoute> routes;
    const auto t0 = Clock::now();
    for (int i = 0; i < 4; ++i) {
      tones.playTone(0, 1.0f, waits);
      if (i >= 2) routes.push_back(audio.route());
    }
    waitUntil(waits, [&] { return !tones.playing(); });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    EXPECT_NEAR(ms, 4 * 33 * kSamplesPerTick / 48.0, 30.0);
    EXPECT_EQ(tones.tonesStarted(), 4u);
    EXPECT_EQ(routes, std::vector<AudioRoute>(2, AudioRoute::paced));
    EXPECT_TRUE(eventually([&] { return audio.route() == AudioRoute::asleep; }));
    EXPECT_GE(audio.samplesDone(), static_cast<std::uint64_t>(3 * 33 * kSamplesPerTick));
    audio.stop();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Waits that run the silent ticks themselves, as the program's do: the main thread wakes once a
// tone, and the sound clock's thread only stands by.
class TickRunningWaits final : public Waits {
 public:
  TickRunningWaits(Wakeup& wakeup, TickDriver& driver) : wakeup_(wakeup), driver_(driver) {}
  std::uint32_t current() const override { return wakeup_.current(); }
  void serviceKeyboard() override {}
  void block(std::uint32_t seen) override {
    if (const std::optional<std::int64_t> due = driver_.runDueTicks()) {
      ++timedBlocks;
      if (wakeup_.current() == seen) wakeup_.waitFromUntil(seen, *due);
      return;
    }
    wakeup_.waitFrom(seen);
  }
  int timedBlocks = 0;  // blocks that ran the ticks

 private:
  Wakeup& wakeup_;
  TickDriver& driver_;
};

TEST_F(AudioOutputTest, WithoutARouteTheWaitsRunTheTicksInTime) {
  AudioOutput audio(tones, nullptr);
  audio.letWaitsRunTicks();
  audio.start();
  TickRunningWaits running(wakeup, audio);
  const auto t0 = Clock::now();
  for (int i = 0; i < 12; ++i) tones.playTone(i % 2 ? 727 : 5000, 1.0f, running);
  waitUntil(running, [&] { return !tones.playing(); });
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  EXPECT_NEAR(ms, 12 * 33 * kSamplesPerTick / 48.0, 30.0);
  EXPECT_EQ(tones.tonesStarted(), 12u);
  EXPECT_GE(running.timedBlocks, 11) << "the waits ran the ticks";
  EXPECT_TRUE(eventually([&] { return audio.route() == AudioRoute::asleep; }));
  audio.stop();
  EXPECT_FALSE(audio.runDueTicks()) << "stopped: nothing to run";
}

// On a route whose looks never wait, the waits run the ticks too, and make the looks between them:
// the ticks still follow what the card has played, and the sound reaches it whole.
TEST_F(AudioOutputTest, OnARouteThatNeverWaitsTheWaitsRunTheTicks) {
  FakeCard card;
  card.stallMs = 100;
  card.atOnce = true;
  card.waitsThread = std::this_thread::get_id();
  AudioOutput audio(tones, std::make_unique<FakeRoute>(card));
  audio.letWaitsRunTicks();
  audio.start();
  TickRunningWaits running(wakeup, audio);
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < std::size(kSix); ++i) {
    tones.playTone(kSix[i].frequencyHz, kSix[i].durationTicks, running);
    if (i < 2) continue;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const double heardMs = 100.0 + (static_cast<double>(i - 1) * 33 - 1) * kSamplesPerTick / 48.0;
    EXPECT_GE(ms, heardMs - 2) << "call " << i;
    EXPECT_LE(ms, heardMs + 100) << "call " << i;
  }
  waitUntil(running, [&] { return !tones.playing(); });
  EXPECT_GE(running.timedBlocks, 4) << "the waits ran the ticks";
  ASSERT_TRUE(eventually([&] { return audio.route() == AudioRoute::asleep; }));
  audio.stop();
  const std::lock_guard lock(card.mutex);
  EXPECT_GT(card.readsOnWaitsThread, 0) << "the waits looked at the route";
  // The sound clock's thread reads the position as the stretch begins and twice as it ends (4 times
  // under ThreadSanitizer on a loaded machine); one woken for each of the four tones queued while
  // the stream plays read it 9 times.
  EXPECT_LE(card.readsOffWaitsThread, 6) << "the sound clock's thread looked only as the stretch began and ended";
  EXPECT_EQ(card.opens, 1);
  EXPECT_EQ(card.closes, 1);
  expectTones(std::span(card.stream).first(card.writtenEnd), kSix, 0.0);
}

// The file route records the whole run from its first tone: each stretch on its ticks, the silence
// between them as long as it lasted; a ".wav" path gets the header of a float WAV file with the
// recording's sizes.
TEST_F(AudioOutputTest, TheFileRouteRecordsEachStretchOnItsTicksWithTheSilenceBetween) {
  const Played second[] = {{10'000, 2.2750000953674316f, 75},
                           {120, 1.0f, 33},
                           {5000, 1.0f, 33},
                           {727, 1.0f, 33},
                           {787, 1.0f, 33},
                           {880, 1.0f, 33}};
  for (const char* name : {"tones.raw", "tones.wav"}) {
    SCOPED_TRACE(name);
    ScratchDirectory scratch("tessavox_audio");
    const auto file = scratch.path() / name;
    const bool wav = std::string_view(name).ends_with(".wav");
    std::uint64_t firstEnd = 0;
    {
      std::string why;
      auto route = FileRoute::openRecording(file.string(), 1.0, &why);
      ASSERT_TRUE(route) << why;
      AudioOutput audio(tones, std::move(route));
      audio.start();
      EXPECT_EQ(std::filesystem::file_size(file), wav ? FileRoute::kWavHeaderBytes : 0)
          << "the file is made at the start, and the recording begins with the first tone";
      for (const auto& p : kSix) tones.playTone(p.frequencyHz, p.durationTicks, waits);
      EXPECT_EQ(audio.route(), AudioRoute::device);
      waitUntil(waits, [&] { return !tones.playing(); });
      ASSERT_TRUE(eventually([&] { return audio.route() == AudioRoute::asleep; }));
      firstEnd = (std::filesystem::file_size(file) - (wav ? FileRoute::kWavHeaderBytes : 0)) / sizeof(float);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      for (const auto& p : second) tones.playTone(p.frequencyHz, p.durationTicks, waits);
      waitUntil(waits, [&] { return !tones.playing(); });
      ASSERT_TRUE(eventually([&] { return audio.route() == AudioRoute::asleep; }));
      audio.stop();
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t skip = 0;
    if (wav) {
      ASSERT_GE(bytes.size(), FileRoute::kWavHeaderBytes);
      EXPECT_EQ(bytes.substr(0, FileRoute::kWavHeaderBytes),
                FileRoute::wavHeader(bytes.size() - FileRoute::kWavHeaderBytes));
      skip = FileRoute::kWavHeaderBytes;
    }
    std::vector<float> samples((bytes.size() - skip) / sizeof(float));
    std::memcpy(samples.data(), bytes.data() + skip, samples.size() * sizeof(float));
    ASSERT_GT(samples.size(), firstEnd);
    expectTones(std::span(samples).first(firstEnd), kSix, 0.0);
    const auto rest = std::span(samples).subspan(firstEnd);
    const auto found = bench::listTones(std::vector<float>(rest.begin(), rest.end()), AudioOutput::kSampleRateHz);
    ASSERT_FALSE(found.tones.empty());
    const double silenceS = (found.tones[0].firstSample - kDelay) / AudioOutput::kSampleRateHz;
    EXPECT_GT(silenceS, 0.45) << "the silence between";
    EXPECT_LT(silenceS, 1.5);
    expectTones(rest.subspan(static_cast<std::size_t>(found.tones[0].firstSample - kDelay)), second, 0.0);
  }
}

// A WAV header: RIFF with the IEEE float format, mono, 48 kHz, and its sizes.
TEST(FileRouteTest, TheWavHeaderNamesFloatMonoAt48kHz) {
  const std::string h = FileRoute::wavHeader(4000);
  ASSERT_EQ(h.size(), FileRoute::kWavHeaderBytes);
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(h[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(h[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(h[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(h[at + 3])) << 24;
  };
  const auto u16 = [&](std::size_t at) { return u32(at) & 0xFFFF; };
  EXPECT_EQ(h.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(4), 4000u + 50);
  EXPECT_EQ(h.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(16), 18u);
  EXPECT_EQ(u16(20), 3u) << "IEEE float";
  EXPECT_EQ(u16(22), 1u) << "mono";
  EXPECT_EQ(u32(24), 48'000u);
  EXPECT_EQ(u32(28), 192'000u);
  EXPECT_EQ(u16(32), 4u);
  EXPECT_EQ(u16(34), 32u);
  EXPECT_EQ(h.substr(38, 4), "fact");
  EXPECT_EQ(u32(46), 1000u) << "frames";
  EXPECT_EQ(h.substr(50, 4), "data");
  EXPECT_EQ(u32(54), 4000u);
}

// A file that cannot be written is a lost route: the ticks go on silently.
TEST_F(AudioOutputTest, AFileThatCannotBeWrittenLeavesTheSilentClock) {
  AudioOptions options;
  options.steadySpeed = 10.0;
  std::string why;
  auto route = FileRoute::openRecording("/dev/full", 10.0, &why);
  ASSERT_TRUE(route) << why;
  AudioOutput audio(tones, std::move(route), options);
  audio.start();
  std::vector<AudioRoute> routes;
  for (int i = 0; i < 12; ++i) {
    tones.playTone(727, 1.0f, waits);
    if (i >= 2) routes.push_back(audio.route());
  }
  waitUntil(waits, [&] { return !tones.playing(); });
  EXPECT_EQ(tones.tonesStarted(), 12u);
  EXPECT_EQ(routes.back(), AudioRoute::paced);
  audio.stop();
}

TEST_F(AudioOutputTest, StopsAsleepAndWhilePlaying) {
  struct Case {
    const char* name;
    bool queueATone;  // a stretch plays as stop() comes
  };
  for (const Case c : {Case{"asleep", false}, Case{"playing", true}}) {
    SCOPED_TRACE(c.name);
    FakeCard card;
    AudioOutput audio(tones, std::make_unique<FakeRoute>(card));
    audio.start();
    if (c.queueATone) tones.playTone(440, 2000.0f, waits);
    audio.stop();
    EXPECT_EQ(audio.route(), AudioRoute::stopped);
    audio.stop();
    tones.stopTones();
    const std::lock_guard lock(card.mutex);
    EXPECT_EQ(card.closes, card.opens);
  }
}

}  // namespace
}  // namespace tessavox
