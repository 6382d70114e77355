#pragma once
// The hand-over between the sound clock and a route whose own real-time callback takes the samples
// from the renderer's ring (PipeWire's process callback): what the ring holds, what the callback
// has taken, and a stop's fade, through atomics alone, so that the callback never waits and never
// reads a sample while the renderer makes it again.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tone/sound_route.h"

namespace tessavox {

// One stream's samples, from begin() on. The sound clock publishes how far the ring holds them;
// the callback claims each cycle's samples before it reads them, and the clock, before the renderer
// makes samples again, lowers the bound and then reads the claim (each side stores first and loads
// after, in one total order), so one of the two always sees the other: the callback reads only
// below the bound it saw, and the renderer writes only from the claim it saw on. Past the bound the
// callback gives silence and goes on counting, so the stream's samples keep their time.
class RingFeed {
 public:
  // The sound clock's side.

  // Begins a stream from `samples`: nothing published, nothing taken, no fade. Called while the
  // callback cannot be taking (before its stream first runs, or after hold() once the library has
  // let a cycle in progress end); the callback gives silence and takes nothing until publish().
  void begin(const StreamSamples& samples);
  // The callback may take the stream's samples before `end`.
  void publish(std::uint64_t end);
  // The callback takes nothing from `from` on until the next publish(); the first sample it has
  // not taken (the samples before it, from `from` on, were taken as they were).
  std::uint64_t retract(std::uint64_t from);
  // The next cycle fades what it gives out from its first sample on, over `fadeSamples`, then gives
  // silence.
  void askFade(std::uint32_t fadeSamples);
  // The stream's sample where the fade ends, once a cycle has begun it.
  std::optional<std::uint64_t> fadeEnd() const;
  // The first sample the callback has not taken.
  std::uint64_t taken() const { return taken_.load(std::memory_order_seq_cst); }
  // The bound published last.
  std::uint64_t published() const { return end_.load(std::memory_order_seq_cst); }
  // Cycles run since the feed was made; read with acquire, so that what the callback read before
  // it counted them comes before what the clock does next (writing the ring over).
  std::uint64_t cycles() const { return cycles_.load(std::memory_order_acquire); }
  // The callback gives silence and takes nothing, from its next cycle on, until begin().
  void hold() { held_.store(true, std::memory_order_seq_cst); }

  // The callback's side.

  // Fills `out` with the stream's next `count` samples: from the ring below the bound, silence
  // after it, faded when a fade was asked for. Returns the stream's sample of out[0]; nothing (and
  // silence) while held or before the first publish(), when nothing is taken.
  std::optional<std::uint64_t> take(float* out, std::size_t count);

 private:
  std::atomic<const float*> ring_{nullptr};         // the ring's storage
  std::atomic<std::uint64_t> mask_{0};              // its size less one
  std::atomic<std::uint64_t> origin_{0};            // the ring's index of the stream's sample 0
  std::atomic<bool> held_{true};                    // the callback takes nothing
  std::atomic<std::uint64_t> end_{0};               // the callback may take samples before this
  std::atomic<std::uint64_t> taken_{0};             // the callback's claim: the first not taken
  std::atomic<std::uint32_t> fadeAsked_{0};         // a stop's fade length; 0: none asked
  std::atomic<std::uint64_t> fadeFrom_{kNoSample};  // where the callback began the fade
  std::atomic<std::uint64_t> cycles_{0};            // cycles run
};

}  // namespace tessavox
