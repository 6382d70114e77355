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
struct pa_timing_info;

namespace tessavox {

// Hands each tone to the server as soon as it is made, so that the server holds all the sound that
// is known, and reads what is heard from the stream's interpolated time. A stop corks the stream
// (PulseAudio then takes back what its sink had mixed), flushes and disconnects it; between
// stretches no stream exists, and the connection to the server stays open.
class PulseRoute final : public SoundRoute {
 public:
  // What the server is asked to hold, in milliseconds: two of a bank run's tones, as much as is
  // ever known ahead of what is heard. A user's PULSE_LATENCY_MSEC may ask for less, not for more:
  // PulseAudio gives about half of a target length to its sink, and a sink that holds more than
  // one tone runs the stream dry before the next tone is known, where the stream's clock stands a
  // sink's latency short of the end of what it holds, and so the tick that would queue that tone
  // never comes.
  static constexpr int kTargetLengthMs = 258;
  // ...and the least it asks for at a time.
  static constexpr int kMinimumRequestMs = 20;
  // How long a wait for the server's answer may last (the connection, the server's name, a stream
  // coming up) before the route gives up on it: about a hundred times what they take (1 ms on
  // PulseAudio, 5 ms for a stream on PipeWire), and what a server that has stopped answering costs
  // the sound clock at each try. A drain may take as long again as the target length.
  static constexpr int kPatienceMs = 500;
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
  bool looksReturnAtOnce() const override { return true; }
  void prepare() override { connect(); }
  bool open(const StreamSamples& samples) override;
  void write(std::uint64_t from, std::uint64_t end, std::uint64_t firm) override;
  // Hands the server the end of the sound as it stands once its sink is about to need it.
  void service(std::uint64_t steadySample) override;
  std::uint64_t serviceBy() const override;
  std::optional<std::uint64_t> heard() const override;
  bool lost() const override;
  void close() override;
  // Lets the server play what it holds to the end (a drain), then closes: a server whose clock
  // runs ahead of its sink (PipeWire's, by up to a quantum) would otherwise lose the fade.
  void finish() override;

  // The route applies a user's PULSE_LATENCY_MSEC itself: takes it out of the environment, so that
  // libpulse does not apply it again (with prebuffering of its own). Main thread, before the other
  // threads start.
  void takeOverUserLatency();
  // Connects to the server unless connected, within kPatienceMs for the connection and as much for
  // the server's name; whether it answers. `serverName` gets its own name ("pulseaudio", or
  // PipeWire's "PulseAudio (on PipeWire ...)") and version.
  bool connect(std::string* serverName = nullptr);

 private:
  template <class Ready>
  bool await(Ready ready, int patienceMs);
  bool askServerName();
  bool startLoop();
  bool flush(bool endToo);
  static std::uint64_t readAheadSamples(const pa_timing_info* timing);
  static bool soundsYet(const pa_timing_info* timing);
  void dropContext();

  pa_threaded_mainloop* loop_ = nullptr;  // libpulse's thread, from the first connection on
  pa_context* context_ = nullptr;         // the connection to the server
  pa_stream* stream_ = nullptr;           // the stream of a stretch, while one plays
  int targetLengthMs_ = kTargetLengthMs;  // the target length asked for: ours, or a shorter PULSE_LATENCY_MSEC
  // Set on libpulse's thread, by the context's or the stream's state callback (or by a write that
  // failed): the stream has been lost since open().
  std::atomic<bool> lost_{false};
  // The server's name and version as its answer hands it over from libpulse's thread.
  std::atomic<std::string*> serverAnswer_{nullptr};
  StreamSamples samples_;        // the stream's samples
  std::uint64_t written_ = 0;    // samples handed to the server (its write index)
  std::uint64_t sent_ = 0;       // the furthest sample ever handed to it
  std::uint64_t made_ = 0;       // samples of the stream made
  std::uint64_t firm_ = 0;       // ... of which those from here on are the end as it stands
  std::uint64_t readAhead_ = 0;  // how far ahead of what is heard it reads, as of the last service
  std::string serverName_;       // the server's name and version, once connected
  bool pipeWire_ = false;        // the server is PipeWire's: no prebuffering, the stream started corked
  bool corked_ = false;          // the stream waits, corked, for its first samples
  // The server's timing has told that some of the stream has left its sink: until then nothing is
  // heard, and libpulse's clock of the stream (which runs on the steady clock until its first
  // reading, and never goes back) is not asked.
  bool sounding_ = false;
};

}  // namespace tessavox
