#pragma once
// A sound route: where the samples of a stretch of tones go (a sound server, a sound card, a file),
// and, where it can tell, which of them is being heard now.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tessavox {

// Samples per second of every stream: mono, 32-bit float.
inline constexpr int kSampleRateHz = 48'000;
// The one sentinel for "no sample": no wake wanted, no limit.
inline constexpr std::uint64_t kNoSample = std::numeric_limits<std::uint64_t>::max();

// The samples of the stream that is playing, kept by the renderer in a ring; a route reads the ones
// it is told of from here.
struct StreamSamples {
  const float* ring = nullptr;  // the ring's storage
  std::uint64_t mask = 0;       // its size less one; the size is a power of two
  std::uint64_t origin = 0;     // the ring's index of the stream's first sample
  // The stream's sample `i`.
  float at(std::uint64_t i) const { return ring[(origin + i) & mask]; }
  // The longest run of samples from `i` on that lies in one piece of the ring, up to `end`.
  std::size_t runFrom(std::uint64_t i, std::uint64_t end) const {
    const std::uint64_t start = (origin + i) & mask;
    const std::uint64_t room = mask + 1 - start;
    return static_cast<std::size_t>(end - i < room ? end - i : room);
  }
  // Where the stream's sample `i` lies.
  const float* from(std::uint64_t i) const { return ring + ((origin + i) & mask); }
};

// One route. The sound clock calls it from its own thread only (a pulled route's callback runs on
// the library's thread and touches only what write() and retract() published through atomics). A
// stream lasts from open() to close() or finish(); sample 0 of a stream is its first sample.
// Every method returns within a bounded time: each wait on a library or device has a patience.
class SoundRoute {
 public:
  virtual ~SoundRoute() = default;

  // The route's name, as TESSAVOX_AUDIO and --probe spell it.
  virtual const char* name() const = 0;
  // Whether the route tells what is heard; without, the steady clock keeps the time.
  virtual bool hasPosition() const = 0;
  // Whether write(), service(), heard(), retract() and close() all return at once, never waiting
  // for a device or a server, so that the main thread's waits may make a look of the sound clock
  // (open(), fadeOut() and finish() may wait: the sound clock's thread alone calls them).
  virtual bool looksReturnAtOnce() const { return false; }
  // Whether the route's own callback takes the samples from the ring when its device asks for them
  // (pulled, as PipeWire's process callback), instead of being handed them (pushed).
  virtual bool pulls() const { return false; }
  // Called once on the sound clock's thread before the first stream (connects, with a patience).
  virtual void prepare() {}
  // Begins a stream whose samples come from `samples`; false when there is nowhere to play now.
  virtual bool open(const StreamSamples& samples) = 0;

  // The renderer is about to make the stream's samples from `from` on again (the end as it stood,
  // when a tone follows it): the route stops taking them, and returns the first sample it has not
  // taken. A pushed route returns `from` (write() takes back what it still can); a pulled route's
  // callback may have taken some already, which stay as they were, and the renderer makes the
  // samples again only from the returned one on.
  virtual std::uint64_t retract(std::uint64_t from) { return from; }
  // The samples [from, end) are new, or made again; those from `firm` on are the end of the sound
  // as it stands (the fade after the known tones), made again when a tone follows. A pushed route
  // takes them (or holds the end back until service() finds it about to be needed); a pulled route
  // publishes the bounds to its callback. No result: a loss is told by lost().
  virtual void write(std::uint64_t from, std::uint64_t end, std::uint64_t firm) = 0;
  // The one step in which a route acts on its own time, called at every wake of the sound clock
  // before heard(): a pushed route hands its device what it should have by now (the end as it
  // stands, once about to be needed); a route without a position writes what the steady clock has
  // reached, `steadySample` (the file route).
  virtual void service(std::uint64_t steadySample) { (void)steadySample; }
  // The stream's sample by which service() wants to be called again; kNoSample for no need.
  virtual std::uint64_t serviceBy() const { return kNoSample; }
  // The stream's sample being heard now, as the route reads it; nothing when the route has no
  // position, no reading just now, or has been lost. Only reads: no writing, no closing.
  virtual std::optional<std::uint64_t> heard() const = 0;
  // Whether the stream has been lost since open(): set in one place where the library or the device
  // tells it (a state callback, a failed write), and only read here.
  virtual bool lost() const = 0;

  // A stop, for a route that makes the stop's fade itself (a pulled route: its next cycle fades
  // from its first sample over `fadeSamples`, then silence): asks for it, waits (with a patience)
  // until the callback has taken the fade, and returns the stream's sample where the fade ends.
  // Nothing for a route whose fade the renderer makes and write()s (the pushed routes).
  virtual std::optional<std::uint64_t> fadeOut(std::uint32_t fadeSamples) {
    (void)fadeSamples;
    return std::nullopt;
  }
  // Ends the stream at once; what was written and not yet heard is dropped.
  virtual void close() = 0;
  // Ends the stream once what was written has been played (the end of a stretch, whose last samples
  // are the fade), with a patience; for a route whose position may run ahead of the sound.
  virtual void finish() { close(); }

  // What the user must be told on standard error once the terminal is given back, as one line
  // without the program's name (a recording that could not go on: "the recording x.wav stopped
  // after 12.3 s: No space left on device"); empty when nothing went wrong.
  virtual std::string endReport() const { return {}; }
};

}  // namespace tessavox
