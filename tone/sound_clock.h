#pragma once
// The sound clock's stepper: fed at each wake what the route says is heard (or nothing) and the
// time, it tells which sample of the stretch is heard now, how many fast ticks have begun by then,
// when to look again, and when the route's stream must be set aside. It follows the route's
// position while that moves, and the steady clock when the position stands still while sound
// should play, without a jump or a gap. No threads: a test feeds it readings and times.

#include <cstdint>
#include <limits>
#include <optional>

#include "tone/heard_clock.h"
#include "tone/sound_route.h"

namespace tessavox {

// Which clock the stretch's time follows now.
enum class ClockSource : std::uint8_t {
  steady,    // the steady clock alone: no route, a route without a position, or one set aside
  route,     // the route's position
  coasting,  // the steady clock, from where the route's position stood; the route's stream plays on
};

// What came of a try to follow a coasting route again.
enum class TakeBack : std::uint8_t {
  no,      // it stands still, or has not moved lately: it coasts on
  taken,   // its position is followed again
  tooFar,  // it moves, but too far behind the steady clock to be followed: open a new stream
};

// What the route told at a wake.
struct RouteReading {
  std::optional<std::uint64_t> heard;  // its position, the stream's sample; nothing: no reading now
  bool lost = false;                   // the stream has been lost
  std::uint64_t knownEnd = kNoSample;  // the stretch's sample where the known tones end, once all are made
};

// What a wake found.
struct ClockStep {
  std::uint64_t sample = 0;       // the stretch's sample heard now
  std::uint64_t ticksHeard = 0;   // the stretch's ticks whose start (and the synthesis' delay) has been heard
  std::uint64_t routeSample = 0;  // the stretch's sample the route itself has reached: what to make sound ahead of
  bool setAside = false;          // the route's stream was lost or stalls: close it, try again later
};

// The clock of one stretch. The steady clock runs `steadySpeed` times as fast as real time (for
// tests); the ticks are heard `delaySamples` after they begin.
class SoundClock {
 public:
  // A position that stands still this long while sound should play hands the ticks to the steady
  // clock: ten times the longest standstill of a stream that has its sound, as measured on
  // PulseAudio 16 and on PipeWire's PulseAudio server.
  static constexpr std::int64_t kStallNs = 150'000'000;
  // A route whose position then stands this long since it last moved, though it has sound to play,
  // is set aside. PulseAudio's clock stands after its stream ran dry until its next timing update,
  // which comes up to 1.5 s apart: the stream plays meanwhile.
  static constexpr std::int64_t kSetAsideNs = 2'000'000'000;
  // A route whose position has come this near the end of the known tones may stop short of it (a
  // server's clock stops when its stream runs dry, a route holds the end back until it is needed)...
  static constexpr std::uint64_t kNearEndSamples = kSampleRateHz / 10;
  // ...and after this long the steady clock runs the ticks on, to the next tone or the end.
  static constexpr std::int64_t kDrainedStallNs = 50'000'000;
  // The most the estimate runs past the route's last reading: the stall's bound, and a margin for
  // the smoothing.
  static constexpr std::uint64_t kLeadSamples =
      static_cast<std::uint64_t>(kSampleRateHz) * (kStallNs + 25'000'000) / 1'000'000'000;
  // A position that moves again is taken back at a tone boundary. Up to this far from the steady
  // clock, the difference is kept as an offset and worked off at a thirty-second of the sample rate,
  // so that the ticks neither jump nor wait and come back to what is heard: a stream that began to
  // play late (a sink slow to start, as an idle one is, or a card's plug-in after its server came
  // back) plays all its tones, and the ticks only run ahead of its sound meanwhile. A stream further
  // behind (a server stopped for seconds plays on from where it stood) is not followed, as the
  // ticks would have to wait for it: a new stream takes over at the tone boundary.
  static constexpr std::int64_t kOffsetLimitSamples = kSampleRateHz * 3 / 2;
  static constexpr std::int64_t kWorkOffDivisor = 32;

  SoundClock(double steadySpeed, std::uint64_t delaySamples);

  // From `nowNs` on, the steady clock keeps the time, from the stretch's sample `sample`.
  void runSteady(std::uint64_t sample, std::int64_t nowNs);
  // A stream with a position opened at `nowNs`; its sample 0 is the stretch's sample `origin`.
  void followRoute(std::uint64_t origin, std::int64_t nowNs);
  // The stretch's sample heard at `nowNs` on the clock as it stands, before this wake's reading.
  std::uint64_t sampleAt(std::int64_t nowNs);
  // One wake at `nowNs`, with what the route told (nothing of it while the steady clock keeps the
  // time, except a loss).
  ClockStep step(const RouteReading& reading, std::int64_t nowNs);
  // At a tone boundary: a route that coasts is followed again once its position moves, unless it
  // lags the steady clock by more than kOffsetLimitSamples (a server that was stopped for a while):
  // such a stream is to be closed and a new one opened, and the steady clock goes on meanwhile.
  TakeBack takeBack(std::int64_t nowNs);
  // No time to look again.
  static constexpr std::int64_t kNoWakeNs = std::numeric_limits<std::int64_t>::max();
  // When to look again for the stretch's sample `sample` (kNoSample: none), seen from `nowNs`: just
  // after it is heard, or sooner when a standstill would be decided.
  std::int64_t wakeFor(std::uint64_t sample, std::int64_t nowNs);
  // The same without the standstill: just after `sample` is heard (kNoWakeNs for kNoSample).
  std::int64_t lookFor(std::uint64_t sample, std::int64_t nowNs) const;
  // When the stretch's sample `sample` is heard, seen from `nowNs` (not before it).
  std::int64_t timeOf(std::uint64_t sample, std::int64_t nowNs) const;
  // The clock followed now.
  ClockSource source() const { return source_; }

 private:
  void stepRoute(const RouteReading& reading, std::int64_t nowNs, ClockStep& out);
  void stepCoasting(const RouteReading& reading, std::int64_t nowNs, ClockStep& out);
  std::int64_t routeStillSinceNs() const;
  bool nearEnd(std::uint64_t reading, std::uint64_t knownEnd, std::int64_t nowNs) const;
  std::int64_t offsetAt(std::int64_t nowNs) const;

  double speed_;                              // the steady clock's speed
  std::uint64_t delay_;                       // the synthesis' delay, in samples
  ClockSource source_ = ClockSource::steady;  // the clock followed
  std::int64_t steadyNs_ = 0;                 // the steady clock: at this time...
  std::uint64_t steadySample_ = 0;            // ... the stretch is at this sample
  std::uint64_t origin_ = 0;                  // the stretch's sample that is the stream's sample 0
  std::int64_t offset_ = 0;                   // samples added to the route's position (taken back after a coast)...
  std::int64_t takenNs_ = 0;                  // ... as it stood then, worked off since
  std::uint64_t floor_ = 0;                   // the stretch's sample the route's clock never goes below
  std::int64_t openedNs_ = 0;                 // when the stream opened
  HeardClock heard_{kSampleRateHz, kLeadSamples};  // the route's position, smoothed
  bool drained_ = false;                // at the last wake the position stood near the end of the known tones
  std::uint64_t coastReading_ = 0;      // coasting: the route's furthest reading...
  std::int64_t coastMovedNs_ = 0;       // ... when it last moved (or coasting began)
  bool coastMoved_ = false;             // ... and whether it has moved since coasting began
  std::int64_t coastStillSinceNs_ = 0;  // coasting: since when it has stood with sound to play
};

}  // namespace tessavox
