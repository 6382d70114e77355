#pragma once
// The pipewire route: the tones through a PipeWire daemon's own API, libpipewire's pw_stream on a
// pw_thread_loop, its real-time process callback taking from the renderer's ring what the graph
// asks for at the moment it asks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tone/ring_feed.h"
#include "tone/sound_route.h"

struct pw_thread_loop;
struct pw_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct spa_source;
struct spa_hook;

namespace tessavox {

// A pulled route: nothing is handed to the daemon ahead of its asking, so nothing has to be taken
// back, and the end of a stretch (the fade the renderer put after the known tones) is played
// whole. One stream lives from the first stretch on: active while a stretch plays, inactive (and
// flushed) between stretches, so that the graph sleeps then and the next first tone does not wait
// for the daemon to link a new stream. The connection stays open; a loss (the daemon gone, the
// stream in error) drops both, and the next open() connects again.
class PipeWireRoute final : public SoundRoute {
 public:
  // The graph's quantum the stream asks for, in samples at 48 kHz: a stop is heard within about a
  // cycle, a quantum and the fade, and the daemon wakes twice a quantum, as for a PulseAudio client
  // of its own; half of it would halve the stop's delay and double the wake-ups of the whole graph.
  static constexpr int kLatencySamples = 2048;
  // How long connecting, or a stream's coming up, may take before the route gives up on it.
  static constexpr int kPatienceMs = 500;
  // How long a stop's fade or a stretch's drain may take (a few quanta).
  static constexpr int kEndPatienceMs = 300;

  // When a cycle's samples are heard: the steady time at which the stream's sample 0 would be
  // heard at the rate of the stream, and the furthest sample the cycle reaches.
  struct CycleClock {
    std::int64_t zeroNs = 0;  // steady time of sample 0's sound, as this cycle places it
    std::uint64_t reach = 0;  // the sample heard as the cycle's samples end
  };
  // The clock of a cycle whose `count` samples from `first` begin `latencySamples` before they are
  // heard, the cycle having begun at the steady time `cycleNs`.
  static CycleClock cycleClock(std::uint64_t first, std::uint32_t count, std::int64_t cycleNs,
                               std::uint64_t latencySamples);
  // The sample heard at `ns` by `clock`: run on at the stream's rate, never past the cycle's reach
  // (a daemon that stops calling stops the clock within a quantum).
  static std::uint64_t heardAt(const CycleClock& clock, std::int64_t ns);

  PipeWireRoute();
  ~PipeWireRoute() override;
  PipeWireRoute(const PipeWireRoute&) = delete;
  PipeWireRoute& operator=(const PipeWireRoute&) = delete;

  const char* name() const override { return "pipewire"; }
  bool hasPosition() const override { return true; }
  bool looksReturnAtOnce() const override { return true; }
  bool pulls() const override { return true; }
  void prepare() override { connect(); }
  bool open(const StreamSamples& samples) override;
  std::uint64_t retract(std::uint64_t from) override { return feed_.retract(from); }
  void write(std::uint64_t from, std::uint64_t end, std::uint64_t firm) override;
  std::optional<std::uint64_t> heard() const override;
  bool lost() const override { return lost_.load(std::memory_order_acquire); }
  std::optional<std::uint64_t> fadeOut(std::uint32_t fadeSamples) override;
  // Deactivates the stream and flushes it; a lost one is dropped with its connection.
  void close() override;
  // Lets the daemon play what the callback took to its end (a drain), then closes.
  void finish() override;

  // Connects to the daemon unless connected; whether it answers within kPatienceMs. `serverName`
  // gets its name and version.
  bool connect(std::string* serverName = nullptr);

 private:
  friend struct PipeWireEvents;

  bool startLoop();
  bool makeStream();
  void dropStream();
  void dropConnection();
  bool waitFor(bool (*ready)(const PipeWireRoute&), int patienceMs);
  void onProcess();
  void onStreamState(int state);
  void onCoreError(std::uint32_t id, int res);

  pw_thread_loop* loop_ = nullptr;        // libpipewire's thread, from the first connection on
  pw_context* context_ = nullptr;         // the library's context, from then on
  pw_core* core_ = nullptr;               // the connection to the daemon
  pw_stream* stream_ = nullptr;           // the stream, from the first open() until a loss
  spa_source* wake_ = nullptr;            // an event on the loop, that the callback signals to wake a waiter
  std::unique_ptr<spa_hook> coreHook_;    // the core's listener
  std::unique_ptr<spa_hook> streamHook_;  // the stream's listener
  bool active_ = false;                   // the stream plays a stretch
  std::string serverName_;                // the daemon's name and version, once it has said them
  int syncSeq_ = -1;                      // the connection's first round trip...
  bool synced_ = false;                   // ... has come back
  bool drained_ = false;                  // the daemon has played the stream out
  int streamState_ = 0;                   // the stream's state (pw_stream_state), told on the loop

  RingFeed feed_;                                 // the samples, between the clock and the callback
  std::atomic<pw_stream*> rtStream_{nullptr};     // stream_, for the callback
  std::atomic<pw_loop*> rtLoop_{nullptr};         // the loop of loop_, for the callback
  std::atomic<spa_source*> rtWake_{nullptr};      // wake_, for the callback
  std::atomic<bool> lost_{false};                 // the daemon or the stream was lost
  std::atomic<bool> wantWake_{false};             // a waiter wants the next cycle to wake it
  std::atomic<bool> dropNext_{true};              // the next cycle's time is stale: not published
  std::atomic<bool> live_{false};                 // the stream streams and its clock runs
  std::atomic<std::int64_t> zeroNs_{0};           // the last published cycle's clock...
  std::atomic<std::uint64_t> reach_{0};           // ... (live_ says whether there is one)
  std::atomic<std::uint64_t> frozen_{kNoSample};  // the sample heard when streaming stopped
};

}  // namespace tessavox
