#pragma once
// A sound route: where the samples of a stretch of tones go (a sound server, a sound card, a file),
// and, where it can tell, which of them is being heard now.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tessavox {

// Samples per second of every stream: mono, 32-bit float.
inline constexpr int kSampleRateHz = 48'000;

// The samples of the stream that is playing, kept by the sound clock in a ring; a route reads the
// ones it is told of from here.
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

// One route. The sound clock calls it from its own thread only; a stream lasts from open() to
// close(), and sample 0 of a stream is the first one written to it.
class SoundRoute {
 public:
  virtual ~SoundRoute() = default;

  // The route's name, as TESSAVOX_AUDIO and --probe spell it.
  virtual const char* name() const = 0;
  // Whether the route tells what is heard; without, the steady clock keeps the time.
  virtual bool hasPosition() const = 0;
  // Called once on the sound clock's thread before the first stream, to have the route ready.
  virtual void prepare() {}
  // Begins a stream whose samples come from `samples`; false when there is nowhere to play now.
  virtual bool open(const StreamSamples& samples) = 0;
  // The samples [from, end) of the stream are new, or changed: `from` may lie before the end of what
  // was written, and those samples replace what was there (the route takes back what it still can).
  // The samples from `firm` on are the end of the sound as it stands (the fade after the known
  // tones), made again when a tone follows; a route that cannot take samples back holds them until
  // it must play them. False when the route has been lost.
  virtual bool write(std::uint64_t from, std::uint64_t end, std::uint64_t firm) = 0;
  // The stream's sample being heard now, as the route reads it (the sound clock smooths it);
  // nothing when the route has no position, has no reading just now, or has been lost (lost()
  // tells).
  virtual std::optional<std::uint64_t> heard() = 0;
  // The steady clock has reached the stream's sample `sample` (for a route without a position, which
  // keeps to it). False when the route has been lost.
  virtual bool reached(std::uint64_t sample) {
    (void)sample;
    return true;
  }
  // The stream's sample by which the route wants heard() to be asked again, to take more of the
  // samples written (a sound card's buffer holds less than is made ahead).
  virtual std::uint64_t serviceBy() const { return UINT64_MAX; }
  // Whether the stream has been lost since open() (the server went away, the device failed).
  virtual bool lost() = 0;
  // Ends the stream at once; what was written and not yet heard is dropped.
  virtual void close() = 0;
  // Ends the stream once what was written has been played (the end of a stretch, whose last
  // samples are the fade); for a route whose position may run ahead of the sound.
  virtual void finish() { close(); }
};

}  // namespace tessavox
