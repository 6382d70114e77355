#pragma once
// The clock of what is heard: a sound route's readings of its playing position, made smooth and
// steady between readings, so that the fast ticks can be timed against it.

#include <cstdint>

#include "tone/sound_route.h"

namespace tessavox {

// Follows a position that advances at the sample rate but is read coarsely: a sound server's clock
// may stand still between its updates and then jump (PipeWire's PulseAudio server's by up to a
// quantum at a wake). Between readings it runs on the steady clock; each reading corrects it by an
// eighth of the difference, a reading far off (a restart, a suspend) sets it outright; it never runs
// more than its lead ahead of the last reading (a stream that stalls: the sound clock hands the
// ticks to the steady clock before then), and it never goes back.
class HeardClock {
 public:
  // Readings that differ from the estimate by more than this set it anew: a tenth of a second.
  static constexpr std::int64_t kResyncSamples = kSampleRateHz / 10;

  // Follows readings of a position at `sampleRateHz`, running at most `leadSamples` past the last.
  HeardClock(int sampleRateHz, std::uint64_t leadSamples) : rateHz_(sampleRateHz), leadSamples_(leadSamples) {}

  // Starts again at position 0, standing still until a reading moves.
  void reset();
  // Takes a reading, `sample`, made at the steady-clock time `ns`; returns the estimate then.
  std::uint64_t update(std::uint64_t sample, std::int64_t ns);
  // The estimate at `ns`, at least the last one given.
  std::uint64_t at(std::int64_t ns);
  // When the estimate reaches `sample`, seen from `nowNs` (not before it).
  std::int64_t timeOf(std::uint64_t sample, std::int64_t nowNs) const;
  // The last reading.
  std::uint64_t lastReading() const { return lastRead_; }
  // Whether a reading has left 0.
  bool moving() const { return moving_; }
  // How long, at `ns`, the readings have stood still since they last moved; 0 before they move.
  std::int64_t stillFor(std::int64_t ns) const { return moving_ ? ns - movedNs_ : 0; }
  // When the readings last moved.
  std::int64_t movedNs() const { return movedNs_; }

 private:
  int rateHz_;                   // samples per second
  std::uint64_t leadSamples_;    // the most the estimate runs past the last reading
  bool moving_ = false;          // a reading has left 0: the position runs
  double anchorSample_ = 0;      // the estimate...
  std::int64_t anchorNs_ = 0;    // ...at this time
  std::uint64_t lastGiven_ = 0;  // the estimate given last; never gone back from
  std::uint64_t lastRead_ = 0;   // the last reading
  std::int64_t movedNs_ = 0;     // when the readings last moved
};

}  // namespace tessavox
