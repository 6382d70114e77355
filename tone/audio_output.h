#pragma once
// The sound card: runs the tone generator's fast ticks on the audio clock and plays its square wave
// through SDL while tones sound, or, without a device, runs the same ticks silently on a clock of
// its own; while nothing sounds, nothing runs.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "tone/tone_generator.h"

namespace tessavox {

// Which way the samples go.
enum class AudioRoute : std::uint8_t {
  stopped,  // not started yet, or stopped
  asleep,   // nothing sounds: no device is open and no tick runs
  opening,  // a stretch of tones begins and the device is being opened; no tick runs yet
  device,   // SDL's audio callback: a sound card, or SDL's disk driver writing a recording
  paced,    // no device (or it was lost): the same ticks, silent, paced by the steady clock
};

// Owns the audio device and the sound clock's thread. A stretch of tones begins when playTone
// starts the idle player and ends when the player has stopped and the sound has died away; fast
// tick k of a stretch begins at sample floor(k * 2048 * 48000 / 1193180) of its stream, counted
// from the stretch's first sample, on every route. Samples are mono, 48000 per second, 32-bit
// floats (SDL converts for a device that wants another format); a recording by SDL's disk driver
// is therefore raw little-endian 32-bit floats.
class AudioOutput final : private PlayerStartListener {
 public:
  // Samples per second of the stream.
  static constexpr int kSampleRateHz = 48'000;
  // Samples per device buffer: 512, 10.7 ms. With the sound server holding kServerLatencyMs more, a
  // stop reaches the speaker within 45 ms (the buffer, the server's, the 224 samples of look-ahead),
  // the cheapest choice within 50 ms for the program and a PulseAudio server together.
  static constexpr int kBufferSamples = 512;
  // What the sound server is asked to hold (PULSE_LATENCY_MSEC, unless the user's environment
  // already says), in milliseconds.
  static constexpr int kServerLatencyMs = 30;
  // The least time between two tries to open a device while a stretch plays silently.
  static constexpr int kRetryIntervalMs = 3000;

  // Plays what `tones` does; nothing runs before start(). `retryIntervalMs` is for tests. Construct
  // it before other threads start: it sets PULSE_LATENCY_MSEC where the environment has none.
  explicit AudioOutput(ToneGenerator& tones, int retryIntervalMs = kRetryIntervalMs);
  // Stops first, as stop() does.
  ~AudioOutput() override;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Sets aside the sound's storage and starts the sound clock's thread, which sleeps until the
  // first tone; returns at once. Ends the program with "Out of memory" when the storage or the
  // thread cannot be had; a missing device is not a failure.
  void start();
  // Stops the ticks and the sound and closes the device, after letting it play out the few
  // milliseconds it holds (call stopTones first: then that is the fade-out); returns when the sound
  // clock's thread has ended. Does nothing when not started.
  void stop();

  // The route the samples take now.
  AudioRoute route() const { return route_.load(std::memory_order_acquire); }
  // Samples of the current (or the last) stretch's stream run through the tone generator so far;
  // for recorders and tests.
  std::uint64_t samplesDone() const { return samplesDone_.load(std::memory_order_acquire); }

 private:
  struct Stream;  // the stream's state: the tick clock and the square wave
  // Where the silent route's clock stands: the steady-clock time at which a sample of the stream is due.
  struct Pace {
    std::int64_t ns;       // steady-clock time...
    std::uint64_t sample;  // ...of this sample
  };
  // How the device's part of a stretch ended.
  enum class DeviceEnd : std::uint8_t { drained, lost, stopped };
  // What the callback says of the device.
  enum class DeviceState : std::uint8_t { playing, drained, lost };

  void playerStarted() override;
  void run();
  void playStretch();
  DeviceEnd playOnDevice(std::uint32_t device);
  std::uint32_t pace(Pace at);
  void startAttempt(std::function<std::uint32_t()> job);
  void settleAttempt();
  static void callback(void* self, std::uint8_t* bytes, int length);
  // Callback: the device is done with, as `state` says; the thread that plays it wakes.
  void deviceDone(DeviceState state);

  ToneGenerator& tones_;                                // whose ticks run here
  const std::int64_t retryIntervalNs_;                  // least time between two tries to open a device
  const std::uint64_t drainSamples_;                    // silence played after a stretch before the device closes
  std::unique_ptr<Stream> stream_;                      // used by one thread at a time: SDL's, then ours
  std::thread thread_;                                  // the sound clock: opens and closes devices, or paces
  std::atomic<AudioRoute> route_{AudioRoute::stopped};  // the route the samples take now
  std::atomic<std::uint64_t> samplesDone_{0};           // samples of the stretch run so far

  // The sound clock's wake-ups; never used by the callback.
  std::mutex wakeMutex_;               // guards stopping_'s changes and starts_
  std::condition_variable wake_;       // a stop or a start of the player
  std::atomic<bool> stopping_{false};  // stop() asked the sound clock to end
  std::uint32_t starts_ = 0;           // times playTone started the player

  // Between the callback and the sound clock, while a device is open.
  std::uint32_t device_ = 0;                                    // SDL's id of the open device; set before it plays
  std::atomic<DeviceState> deviceState_{DeviceState::playing};  // set by the callback
  std::atomic<std::uint32_t> deviceEvents_{0};      // bumped with each change of deviceState_, and by stop()
  std::atomic<std::int64_t> lastBufferNs_{0};       // steady-clock time of the latest device buffer
  std::atomic<std::uint64_t> lastBufferSample_{0};  // ... and the stream's sample at its start

  // A try to open a device, or the closing of a lost one, on a thread of its own so that the
  // silent clock keeps time meanwhile; one at a time, and never beside the sound clock's own SDL calls.
  std::thread attempt_;                   // the job's thread, until joined
  std::atomic<bool> attemptDone_{false};  // the job has finished
  std::uint32_t attemptDevice_ = 0;       // the device the job opened, paused; 0 for none
  std::uint32_t standby_ = 0;             // a device opened by a job, waiting for a tone boundary
};

}  // namespace tessavox
