#pragma once
// The sound clock: runs the tone generator's fast ticks on the clock of what is heard, and writes
// the square wave of each tone to the sound route as soon as the tone is queued; without a route
// (or when it is lost or stalls) the same ticks run silently on the steady clock; while nothing
// sounds, nothing runs.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tone/sound_clock.h"
#include "tone/sound_renderer.h"
#include "tone/sound_route.h"
#include "tone/tick_driver.h"
#include "tone/tone_generator.h"
#include "tone/tone_stretch.h"

namespace tessavox {

// Which way the samples go.
enum class AudioRoute : std::uint8_t {
  stopped,  // not started yet, or stopped
  asleep,   // nothing sounds: no stream is open and no tick runs
  opening,  // a stretch of tones begins and the route's stream is being opened; no tick runs yet
  device,   // the route's stream plays (or, for a file, records) the tones
  paced,    // no route (or it was lost or stalled): the same ticks, silent, paced by the steady clock
};

// How the sound clock runs, beyond its route.
struct AudioOptions {
  // The least time between two tries to open the route's stream while a stretch plays silently.
  int retryIntervalMs = 3000;
  // For tests: how many times as fast as real time the steady clock runs (the silent clock and a
  // file's recording), from TESSAVOX_AUDIO_SPEED.
  double steadySpeed = 1.0;
};

// Owns the sound clock's thread, and composes its parts: the stretch (the tones learned from the
// queue), the renderer (their samples, made as soon as each tone is queued) and the clock (which
// sample is heard now). A stretch of tones begins when playTone starts the idle player and ends
// when the player has stopped and the sound has died away; fast tick k of a stretch is run when its
// first sample (with the synthesis' delay) is heard, on every route.
class AudioOutput final : private ToneQueueListener, public TickDriver {
 public:
  // Samples per second of the stream.
  static constexpr int kSampleRateHz = tessavox::kSampleRateHz;
  // Samples kept of the stream.
  static constexpr std::uint64_t kRingSamples = SoundRenderer::kRingSamples;
  // How far after what is heard a stop's fade begins: what a sound server cannot take back any more.
  static constexpr std::uint64_t kStopMarginSamples = kSampleRateHz / 1000;
  // The longest a stretch's end waits to be heard before its stream closes.
  static constexpr std::int64_t kEndPatienceNs = 200'000'000;
  // While the main thread's waits run the ticks and make the route's looks, the sound clock's
  // thread looks this long after each time the ticks or the route need one, in case no wait made
  // it (the main thread never keeps from its waits for long: what it does between them never
  // blocks). Its look costs as much as a tone's, so it comes seldom.
  static constexpr std::int64_t kStandByNs = 10'000'000'000;
  // A wait that finds the sound clock's thread busy with the ticks, or about to take up a stretch,
  // looks again this much later.
  static constexpr std::int64_t kStartLookNs = 1'000'000;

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
  // Lets the main thread's waits run the ticks (runDueTicks) of a stretch without a route, or on a
  // route whose looks return at once, so that a tone costs the sound clock's thread one wake-up
  // less; before start().
  void letWaitsRunTicks() { waitsRunTicks_ = true; }
  // The main thread, in a wait: runs the ticks due by now (see TickDriver).
  std::optional<std::int64_t> runDueTicks() override;
  // What the route has to tell the user at the end (see SoundRoute::endReport); after stop().
  std::string endReport() const { return soundRoute_ != nullptr ? soundRoute_->endReport() : std::string(); }

 private:
  void toneQueued(bool startedPlayer) override;
  void tonesStopped() override;
  void notifyClock();
  void run();
  void playStretch();
  void beginStretch();
  // Who makes a look of the sound clock.
  enum class Looker { soundClock, waits };
  std::optional<std::int64_t> lookAgain(Looker who);
  std::optional<std::int64_t> leaveToSoundClock();
  std::optional<std::int64_t> soundClockLook();
  bool waitsMayLook() const;
  ClockStep readClock(std::int64_t nowNs);
  void makeSound(std::uint64_t heard, std::uint64_t routeHeard);
  void handOver();
  void runHeardTicks(const ClockStep& heard, std::int64_t nowNs, Looker who);
  bool atToneBoundary(std::int64_t& nowNs, Looker who);
  std::uint64_t nextTickSample() const;
  std::uint64_t nextRouteSample() const;
  void waitUntil(std::int64_t ns);
  bool openStream(std::uint32_t tick, std::uint8_t index);
  void loseRoute(std::int64_t nowNs);
  void setAside(std::int64_t nowNs);
  void endStretch(StretchEnd end);
  std::uint64_t fadeOut(std::uint64_t heard);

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

  // The parts, used by the sound clock's thread, and by the waits that run the ticks.
  std::mutex tickMutex_;                     // held by whoever runs the ticks
  std::atomic<bool> waitsRun_{false};        // a stretch plays whose ticks the waits run
  bool waitsRunTicks_ = false;               // ... as letWaitsRunTicks allowed
  ToneStretch stretch_;                      // the tones of the stretch that plays
  std::unique_ptr<SoundRenderer> renderer_;  // their samples, from start() on
  std::optional<SoundClock> clock_;          // which of them is heard, from start() on
  bool onRoute_ = false;                     // the route's stream is open and takes the samples
  std::uint64_t origin_ = 0;                 // the stretch's sample that is the stream's sample 0
  std::int64_t nextTryNs_ = 0;               // when the route may be tried again
};

}  // namespace tessavox
