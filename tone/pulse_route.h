#pragma once
// The pulse route: the tones through a sound server that speaks the PulseAudio protocol (PulseAudio,
// or PipeWire's PulseAudio server), with libpulse's asynchronous API on its threaded main loop.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "tone/sound_route.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace tessavox {

// Hands each tone to the server as soon as it is made, so that the server holds all the sound that
// is known, and reads what is heard from the stream's interpolated time. A stop corks the stream
// (PulseAudio then takes back what its sink had mixed), flushes and disconnects it; between
// stretches no stream exists, and the connection to the server stays open.
class PulseRoute final : public SoundRoute {
 public:
  // What the server is asked to hold, in milliseconds (a user's PULSE_LATENCY_MSEC overrides it)...
  static constexpr int kTargetLengthMs = 258;
  // ...and the least it asks for at a time.
  static constexpr int kMinimumRequestMs = 20;
  // How long a connection or a stream may take to come up before the route gives up on it.
  static constexpr int kPatienceMs = 1000;
  // The end of the sound as it stands (the fade after the known tones) is handed to the server this
  // long before its sink would run out.
  static constexpr int kEndMarginMs = 20;
  // The sink latency taken where the server tells none (PipeWire's tells 0): enough for a graph
  // quantum of 2048 samples and one of 1024 more.
  static constexpr int kUntoldSinkLatencyMs = 64;

  PulseRoute();
  ~PulseRoute() override;
  PulseRoute(const PulseRoute&) = delete;
  PulseRoute& operator=(const PulseRoute&) = delete;

  const char* name() const override { return "pulse"; }
  bool hasPosition() const override { return true; }
  void prepare() override { connect(); }
  bool open(const StreamSamples& samples) override;
  void write(std::uint64_t from, std::uint64_t end, std::uint64_t firm) override;
  void service(std::uint64_t steadySample) override;
  std::uint64_t serviceBy() const override;
  std::optional<std::uint64_t> heard() const override;
  bool lost() const override;
  void close() override;
  // Lets the server play what it holds to the end (a drain), then closes: a server whose clock
  // runs ahead of its sink (PipeWire's, by up to a quantum) would otherwise lose the fade.
  void finish() override;

  // The route applies a user's PULSE_LATENCY_MSEC itself: takes it out of the environment, so that
  // libpulse does not apply it again. Main thread, before the other threads start.
  void takeOverUserLatency();
  // Connects to the server unless connected; whether it answers. `serverName` gets its own name
  // ("pulseaudio", or PipeWire's "PulseAudio (on PipeWire ...)") and version.
  bool connect(std::string* serverName = nullptr);

 private:
  bool startLoop();
  bool flush(bool endToo);
  std::uint64_t readAheadSamples() const;
  void dropContext();
  bool waitFor(bool (*ready)(PulseRoute&));

  mutable pa_threaded_mainloop* loop_ = nullptr;  // libpulse's thread, from the first connection on
  pa_context* context_ = nullptr;                 // the connection to the server
  pa_stream* stream_ = nullptr;                   // the stream of a stretch, while one plays
  int targetLengthMs_ = kTargetLengthMs;          // the target length asked for: ours, or PULSE_LATENCY_MSEC
  std::atomic<pa_threaded_mainloop*> callbackLoop_{nullptr};  // loop_, for libpulse's thread
  std::atomic<bool> timedOut_{false};                         // main loop: a wait for the server took too long
  std::atomic<bool> drained_{false};                          // main loop: the server has played the stream out
  StreamSamples samples_;                                     // the stream's samples
  std::uint64_t written_ = 0;                                 // samples handed to the server (its write index)
  std::uint64_t sent_ = 0;                                    // the furthest sample ever handed to it
  std::uint64_t made_ = 0;                                    // samples of the stream made
  std::uint64_t firm_ = 0;  // ... of which those from here on are the end as it stands
  std::string serverName_;  // the server's name and version, once connected
  bool pipeWire_ = false;   // the server is PipeWire's: no prebuffering, the stream started corked
  bool corked_ = false;     // the stream waits, corked, for its first samples
};

}  // namespace tessavox
