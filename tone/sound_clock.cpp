#include "tone/sound_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "tone/tone_stretch.h"

namespace tessavox {
namespace {

// A wake a microsecond after the sample's time, so that the estimate has passed it, not just
// reached it; a clock held back by its last reading looks again in a millisecond.
constexpr std::int64_t kPastNs = 1'000;
constexpr std::int64_t kHeldBackNs = 1'000'000;
// Passes that find a sample's time while an offset is worked off: the third is off by 1/32^3 of the
// wait, 4 us for a tone of a bank run.
constexpr int kOffsetPasses = 3;

}  // namespace

SoundClock::SoundClock(double steadySpeed, std::uint64_t delaySamples) : speed_(steadySpeed), delay_(delaySamples) {}

void SoundClock::runSteady(std::uint64_t sample, std::int64_t nowNs) {
  source_ = ClockSource::steady;
  steadyNs_ = nowNs;
  steadySample_ = sample;
}

void SoundClock::followRoute(std::uint64_t origin, std::int64_t nowNs) {
  source_ = ClockSource::route;
  origin_ = origin;
  offset_ = 0;
  floor_ = 0;
  openedNs_ = nowNs;
  heard_.reset();
  drained_ = false;
}

std::uint64_t SoundClock::sampleAt(std::int64_t nowNs) {
  if (source_ == ClockSource::route) {
    const auto at = static_cast<std::int64_t>(origin_ + heard_.at(nowNs)) + offsetAt(nowNs);
    return std::max(floor_, at < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(at));
  }
  if (nowNs <= steadyNs_) return steadySample_;
  return steadySample_ +
         static_cast<std::uint64_t>(static_cast<double>(nowNs - steadyNs_) * kSampleRateHz * speed_ / 1e9);
}

ClockStep SoundClock::step(const RouteReading& reading, std::int64_t nowNs) {
  ClockStep out;
  if (reading.lost) {
    // Lost: the steady clock goes on from where the route's clock stands now.
    if (source_ != ClockSource::steady) runSteady(sampleAt(nowNs), nowNs);
    out.setAside = true;
  } else if (source_ == ClockSource::route) {
    stepRoute(reading, nowNs, out);
  } else if (source_ == ClockSource::coasting) {
    stepCoasting(reading, nowNs, out);
  }
  out.sample = sampleAt(nowNs);
  out.routeSample = out.sample;
  if (source_ == ClockSource::route) {
    out.routeSample = std::min(out.sample, origin_ + heard_.at(nowNs));
  } else if (source_ == ClockSource::coasting) {
    out.routeSample = std::min(out.sample, origin_ + coastReading_);
  }
  out.ticksHeard = out.sample >= delay_ ? ticksBegunBy(out.sample - delay_) : 0;
  return out;
}

// Since when the route's position has stood still: since it last moved, or since the stream
// opened while it has not moved yet.
std::int64_t SoundClock::routeStillSinceNs() const { return heard_.moving() ? heard_.movedNs() : openedNs_; }

// The offset of a route taken back, worked off towards none since; a route that coasts keeps it.
std::int64_t SoundClock::offsetAt(std::int64_t nowNs) const {
  if (source_ != ClockSource::route || offset_ == 0) return offset_;
  const auto workedOff =
      static_cast<std::int64_t>(static_cast<double>(nowNs - takenNs_) * kSampleRateHz / 1e9) / kWorkOffDivisor;
  if (workedOff >= std::abs(offset_)) return 0;
  return offset_ > 0 ? offset_ - workedOff : offset_ + workedOff;
}

bool SoundClock::nearEnd(std::uint64_t reading, std::uint64_t knownEnd, std::int64_t nowNs) const {
  if (knownEnd == kNoSample) return false;
  // The offset as it stands now: one worked off no longer counts.
  return static_cast<std::int64_t>(origin_ + reading + kNearEndSamples) + offsetAt(nowNs) >=
         static_cast<std::int64_t>(knownEnd);
}

void SoundClock::stepRoute(const RouteReading& reading, std::int64_t nowNs, ClockStep& out) {
  if (reading.heard) heard_.update(*reading.heard, nowNs);
  drained_ = nearEnd(heard_.lastReading(), reading.knownEnd, nowNs);
  const std::int64_t still = nowNs - routeStillSinceNs();
  const bool ranDry = drained_ && heard_.moving();
  if (still <= (ranDry ? kDrainedStallNs : kStallNs)) return;
  // Standing still while sound should play (a stopped server, a suspended sink, a stream being
  // moved, one run dry, or one not started yet): the steady clock goes on from where the route's
  // clock stands, and the stream plays on with what is written meanwhile.
  const std::uint64_t at = sampleAt(nowNs);
  offset_ = offsetAt(nowNs);
  runSteady(at, nowNs);
  source_ = ClockSource::coasting;
  coastReading_ = heard_.lastReading();
  coastMovedNs_ = nowNs;
  coastMoved_ = false;
  coastStillSinceNs_ = routeStillSinceNs();
  (void)out;
}

void SoundClock::stepCoasting(const RouteReading& reading, std::int64_t nowNs, ClockStep& out) {
  const bool moved = reading.heard && *reading.heard > coastReading_;
  if (moved) {
    coastReading_ = *reading.heard;
    coastMovedNs_ = nowNs;
    coastMoved_ = true;
  }
  drained_ = nearEnd(coastReading_, reading.knownEnd, nowNs);
  // A stream that holds all the known sound may stand at its end; one that has sound to play and
  // does not is set aside.
  if (moved || drained_) coastStillSinceNs_ = nowNs;
  if (nowNs - coastStillSinceNs_ > kSetAsideNs) {
    source_ = ClockSource::steady;
    out.setAside = true;
  }
}

TakeBack SoundClock::takeBack(std::int64_t nowNs) {
  if (source_ != ClockSource::coasting || !coastMoved_ || nowNs - coastMovedNs_ > kDrainedStallNs) {
    return TakeBack::no;
  }
  const std::uint64_t steady = sampleAt(nowNs);
  // Where the route's position stands now, run on from its last reading.
  const double elapsed = static_cast<double>(nowNs - coastMovedNs_) * kSampleRateHz / 1e9;
  const auto routeAt = static_cast<std::int64_t>(origin_ + coastReading_ + static_cast<std::uint64_t>(elapsed));
  const std::int64_t lag = static_cast<std::int64_t>(steady) - routeAt;
  if (std::abs(lag) > kOffsetLimitSamples) return TakeBack::tooFar;
  heard_.reset();
  heard_.update(coastReading_, coastMovedNs_);
  offset_ = lag;
  takenNs_ = nowNs;
  floor_ = steady;
  source_ = ClockSource::route;
  return TakeBack::taken;
}

std::int64_t SoundClock::timeOf(std::uint64_t sample, std::int64_t nowNs) const {
  if (source_ == ClockSource::route) {
    if (sample < origin_) return nowNs;
    // An offset is worked off meanwhile: the time found with the offset as it stands now is found
    // again with the offset left then, each pass a thirty-second nearer.
    std::int64_t at = nowNs;
    for (int pass = 0; pass < kOffsetPasses; ++pass) {
      const std::int64_t streamSample = static_cast<std::int64_t>(sample - origin_) - offsetAt(at);
      if (streamSample <= 0) return nowNs;
      const std::int64_t next = heard_.timeOf(static_cast<std::uint64_t>(streamSample), nowNs);
      if (next == at) break;
      at = next;
    }
    return at;
  }
  if (sample <= steadySample_) return nowNs;
  return steadyNs_ + static_cast<std::int64_t>(
                         std::ceil(static_cast<double>(sample - steadySample_) * 1e9 / (kSampleRateHz * speed_)));
}

std::int64_t SoundClock::lookFor(std::uint64_t sample, std::int64_t nowNs) const {
  if (sample == kNoSample) return kNoWakeNs;
  const std::int64_t at = timeOf(sample, nowNs);
  return at <= nowNs ? nowNs + kHeldBackNs : at + kPastNs;
}

std::int64_t SoundClock::wakeFor(std::uint64_t sample, std::int64_t nowNs) {
  std::int64_t wake = lookFor(sample, nowNs);
  // A standstill is decided on time, whatever the ticks wait for.
  std::int64_t decide = kNoWakeNs;
  if (source_ == ClockSource::route) {
    decide = routeStillSinceNs() + (drained_ && heard_.moving() ? kDrainedStallNs : kStallNs) + kPastNs;
  } else if (source_ == ClockSource::coasting && !drained_) {
    decide = coastStillSinceNs_ + kSetAsideNs + kPastNs;
  }
  if (decide > nowNs) wake = std::min(wake, decide);
  // Coasting, the sound is made ahead of the route's position, which may move again at any time.
  if (source_ == ClockSource::coasting) wake = std::min(wake, nowNs + kStallNs);
  return wake;
}

}  // namespace tessavox
