#pragma once
// The sound card: runs the tone generator's fast ticks on the audio clock and plays its square wave
// through SDL, or, without a device, runs the same ticks silently on a paced thread of its own.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "tone/tone_generator.h"

namespace tessavox {

// Which way the samples go.
enum class AudioRoute : std::uint8_t {
  stopped,  // not started yet, or stopped
  opening,  // the device is being opened in the background; no ticks run yet
  device,   // SDL's audio callback: a sound card, or SDL's disk driver writing a recording
  paced,    // no device (or it was lost): the same ticks, silent, paced by the steady clock
};

// Owns the audio device and the audio thread. Fast tick k begins at sample
// floor(k * 2048 * 48000 / 1193180) of the stream, counted from its first sample, on every route.
// Samples are mono, 48000 per second, 32-bit floats (SDL converts for a device that wants another
// format); a recording by SDL's disk driver is therefore raw little-endian 32-bit floats.
class AudioOutput final : private PlayerStartListener {
 public:
  // Samples per second of the stream.
  static constexpr int kSampleRateHz = 48'000;
  // Samples per device buffer: 10 ms.
  static constexpr int kBufferSamples = 480;

  // Plays what `tones` does; nothing runs before start().
  explicit AudioOutput(ToneGenerator& tones);
  // Stops first, as stop() does.
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Sets aside the sound's storage, then opens the device on the audio thread; returns at once, so
  // the first screen never waits for the sound system. Ends the program with "Out of memory" when
  // the storage or the audio thread cannot be had; a missing device is not a failure.
  void start();
  // Stops the ticks and the sound and closes the device, after letting it play out the few
  // milliseconds it holds (call stopTones first: then that is the fade-out); returns when the audio
  // thread has ended. Does nothing when not started.
  void stop();

  // The route the samples take now.
  AudioRoute route() const { return route_.load(std::memory_order_acquire); }
  // Samples run through the tone generator since the start; for recorders and tests.
  std::uint64_t samplesDone() const { return samplesDone_.load(std::memory_order_acquire); }

 private:
  struct Stream;  // the callback's state: the tick clock and the square wave

  void playerStarted() override;
  void run();
  void pace(std::int64_t referenceNs, std::uint64_t referenceSample);
  bool stopRequestedBy(std::int64_t deadlineNs);
  static void callback(void* self, std::uint8_t* bytes, int length);

  ToneGenerator& tones_;                          // whose ticks run here
  std::unique_ptr<Stream> stream_;                // used by one thread at a time: SDL's, then ours
  std::thread thread_;                            // opens the device, watches it, or paces
  std::atomic<AudioRoute> route_{AudioRoute::stopped};  // the route the samples take now
  std::atomic<bool> stopping_{false};             // stop() asked the audio thread to end
  std::atomic<std::uint32_t> starts_{0};          // bumped when the player starts, and by stop()
  std::mutex stopMutex_;                          // guards only the stop signal; never the callback's
  std::condition_variable stopSignal_;            // wakes the audio thread for stop()
  std::atomic<std::uint64_t> samplesDone_{0};     // samples run so far
  std::atomic<std::int64_t> lastBufferNs_{0};     // steady-clock time of the latest device buffer
  std::atomic<std::uint64_t> lastBufferSample_{0};  // ... and the stream's sample at its start
};

}  // namespace tessavox
