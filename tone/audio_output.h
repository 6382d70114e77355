#pragma once
// The sound clock: runs the tone generator's fast ticks on the clock of what is heard, and writes
// the square wave of each tone to the sound route as soon as the tone is queued; without a route
// (or when it is lost) the same ticks run silently on the steady clock; while nothing sounds,
// nothing runs.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tone/heard_clock.h"
#include "tone/sound_route.h"
#include "tone/square_wave.h"
#include "tone/tone_generator.h"

namespace tessavox {

// Which way the samples go.
enum class AudioRoute : std::uint8_t {
  stopped,  // not started yet, or stopped
  asleep,   // nothing sounds: no stream is open and no tick runs
  opening,  // a stretch of tones begins and the route's stream is being opened; no tick runs yet
  device,   // the route's stream plays (or, for a file, records) the tones
  paced,    // no route (or it was lost): the same ticks, silent, paced by the steady clock
};

// How the sound clock runs, beyond its route.
struct AudioOptions {
  // The least time between two tries to open the route's stream while a stretch plays silently.
  int retryIntervalMs = 3000;
  // For tests: how many times as fast as real time the steady clock runs (the silent clock and a
  // file's recording), from TESSAVOX_AUDIO_SPEED.
  double steadySpeed = 1.0;
};

// Owns the sound clock's thread and the stream's samples. A stretch of tones begins when playTone
// starts the idle player and ends when the player has stopped and the sound has died away; fast
// tick k of a stretch begins at sample floor(k * 2048 * 48000 / 1193180) of it, counted from the
// stretch's first sample, on every route, and is run when that sample (with the synthesis' delay)
// is heard. The queue is known ahead of what is heard, so each tone is made as soon as it is
// queued; the end of the known tones is written as an end (the fade), and made again as a tone
// when one follows in time.
class AudioOutput final : private ToneQueueListener {
 public:
  // Samples per second of the stream.
  static constexpr int kSampleRateHz = tessavox::kSampleRateHz;
  // Samples kept of the stream: what is made ahead of what is heard and a little behind it.
  static constexpr std::uint64_t kRingSamples = std::uint64_t{1} << 16;
  // The most made ahead of what is heard (half a second), so that a long tone is made piece by piece.
  static constexpr std::uint64_t kAheadSamples = 24'000;
  // How far after what is heard a stop's fade begins: what a sound server cannot take back any more.
  static constexpr std::uint64_t kStopMarginSamples = 48;
  // A route's clock that stands still this long while it should play (or never starts) is taken
  // for lost, and the steady clock goes on...
  static constexpr std::int64_t kStallNs = 5'000'000'000;
  // Once all of the stretch's known tones have been made, a route's clock that stands still this
  // long runs on on the steady clock: a server's clock stops short of the end when its stream runs
  // dry, a sink's latency before the last sample is heard (and a route still holding the end back
  // hands it over as the stretch ends).
  static constexpr std::int64_t kDrainedStallNs = 50'000'000;

  // Plays what `tones` does through `route` (nullptr: the silent clock alone); nothing runs before
  // start().
  AudioOutput(ToneGenerator& tones, std::unique_ptr<SoundRoute> route, AudioOptions options = {});
  // Stops first, as stop() does.
  ~AudioOutput() override;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Sets aside the sound's storage and starts the sound clock's thread, which sleeps until the
  // first tone; returns at once. Ends the program with "Out of memory" when the storage or the
  // thread cannot be had; a missing device is not a failure.
  void start();
  // Stops the ticks and the sound, with the fade (call stopTones first), and closes the stream;
  // returns when the sound clock's thread has ended. Does nothing when not started.
  void stop();

  // The route the samples take now.
  AudioRoute route() const { return route_.load(std::memory_order_acquire); }
  // Samples of the current (or the last) stretch heard so far, on whichever clock; for tests.
  std::uint64_t samplesDone() const { return samplesDone_.load(std::memory_order_acquire); }

 private:
  // A tone of the stretch as the sound clock learned it from the queue.
  struct Known {
    std::uint32_t startTick = 0;  // the stretch's tick that takes it
    std::uint16_t length = 0;     // fast ticks
    std::uint16_t divisor = 0;    // timer divisor
  };
  // How a stretch ends.
  enum class End : std::uint8_t { played, stopped };

  void toneQueued(bool startedPlayer) override;
  void tonesStopped() override;
  void run();
  void playStretch();
  void runHeardTicks(std::uint64_t heard, std::uint64_t delay, std::int64_t& now);
  std::uint64_t nextWake(std::uint64_t delay) const;
  bool learn();
  void render(std::uint64_t heard);
  void renderSamples(std::uint64_t at, std::size_t count, SpeakerState speaker);
  void writeToRoute();
  bool openStream(std::uint32_t tick, std::uint8_t index);
  void goSilent(std::int64_t nowNs, std::uint64_t atSample);
  std::uint64_t heardNow(std::int64_t nowNs);
  std::uint64_t steadySampleAt(std::int64_t nowNs) const;
  std::int64_t timeOf(std::uint64_t sample, std::int64_t nowNs);
  void waitFor(std::uint64_t sample, bool wakeOnEvents);
  void endStretch(End end);
  std::optional<std::uint8_t> toneStartingAt(std::uint32_t tick) const;

  ToneGenerator& tones_;                                // whose ticks run here
  std::unique_ptr<SoundRoute> soundRoute_;              // where the samples go; nullptr: nowhere
  const AudioOptions options_;                          // retry interval and steady speed
  std::thread thread_;                                  // the sound clock
  std::atomic<AudioRoute> route_{AudioRoute::stopped};  // the route the samples take now
  std::atomic<std::uint64_t> samplesDone_{0};           // samples of the stretch heard so far

  // The sound clock's wake-ups: a tone queued, or a stop.
  std::mutex wakeMutex_;                  // guards stopping_'s changes and queued_
  std::condition_variable wake_;          // a stop or a tone
  std::atomic<bool> stopping_{false};     // stop() asked the sound clock to end
  std::uint32_t queued_ = 0;              // tones queued so far
  std::uint32_t seenQueued_ = 0;          // sound clock: queued_ when it last looked
  std::atomic<bool> makingSound_{false};  // a stream is open: each tone is made as it comes

  // The stretch, used by the sound clock's thread alone.
  std::uint16_t stretch_ = 0;                        // the generator's count of the stretch
  std::array<Known, ToneGenerator::kRoom> known_{};  // the stretch's tones by queue index
  std::uint8_t firstIndex_ = 0;                      // queue index of the stretch's first tone
  std::uint8_t nextIndex_ = 0;                       // queue index of the next tone to learn
  std::uint32_t knownEndTick_ = 0;                   // the tick that ends the known tones
  std::uint32_t ticksRun_ = 0;                       // fast ticks of the stretch run so far

  // The samples, indexed by the stretch's sample.
  std::vector<float> ring_;            // kRingSamples of them
  std::unique_ptr<SquareWave> wave_;   // makes them
  std::unique_ptr<SquareWave> saved_;  // the wave at the end of the known tones, before the fade
  std::uint8_t renderIndex_ = 0;       // queue index of the tone being made
  std::uint64_t rendered_ = 0;         // samples of the known tones made
  bool tailOut_ = false;               // the fade after them has been made too
  std::uint64_t tailEnd_ = 0;          // ... up to here
  std::uint64_t dirtyFrom_ = 0;        // made (or made again) and not yet written from here on

  // The clock.
  bool onRoute_ = false;             // the route's stream is open and takes the samples
  bool positioned_ = false;          // ... and tells what is heard
  std::uint64_t origin_ = 0;         // the stretch's sample that is the stream's sample 0
  std::int64_t openedNs_ = 0;        // when the stream opened
  HeardClock heard_{kSampleRateHz};  // the route's position, smoothed
  std::int64_t steadyNs_ = 0;        // the steady clock: at this time...
  std::uint64_t steadySample_ = 0;   // ... the stretch is at this sample
  std::int64_t nextTryNs_ = 0;       // when the silent clock may try the route again
};

}  // namespace tessavox
