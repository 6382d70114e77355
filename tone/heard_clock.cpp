#include "tone/heard_clock.h"

#include <algorithm>
#include <cmath>

namespace tessavox {

void HeardClock::reset() {
  moving_ = false;
  anchorSample_ = 0;
  anchorNs_ = 0;
  lastGiven_ = 0;
  lastRead_ = 0;
  movedNs_ = 0;
}

std::uint64_t HeardClock::update(std::uint64_t sample, std::int64_t ns) {
  // A reading that stands tells nothing of the rate: a coarse clock between its updates, or one that
  // stalls, which the sound clock decides on. The estimate runs on.
  if (moving_ && sample == lastRead_) return at(ns);
  if (sample > lastRead_) movedNs_ = ns;
  lastRead_ = sample;
  if (!moving_) {
    if (sample == 0) return 0;
    moving_ = true;
    anchorSample_ = static_cast<double>(sample);
    anchorNs_ = ns;
  } else {
    const double predicted = anchorSample_ + static_cast<double>(ns - anchorNs_) * rateHz_ / 1e9;
    const double error = static_cast<double>(sample) - predicted;
    anchorSample_ = std::abs(error) > kResyncSamples ? static_cast<double>(sample) : predicted + error / 8;
    anchorNs_ = ns;
  }
  return at(ns);
}

std::uint64_t HeardClock::at(std::int64_t ns) {
  if (!moving_) return lastGiven_;
  const double estimate = anchorSample_ + static_cast<double>(ns - anchorNs_) * rateHz_ / 1e9;
  const auto whole = estimate <= 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(estimate);
  lastGiven_ = std::max(std::min(whole, lastRead_ + leadSamples_), lastGiven_);
  return lastGiven_;
}

std::int64_t HeardClock::timeOf(std::uint64_t sample, std::int64_t nowNs) const {
  // Standing still: the earliest it could be reached, were it to start now.
  const double from = moving_ ? anchorSample_ : static_cast<double>(lastGiven_);
  const std::int64_t fromNs = moving_ ? anchorNs_ : nowNs;
  // At 48000 Hz, anchored at sample 480 and 10 ms, sample 960 is due at 20 ms.
  const auto due = fromNs + static_cast<std::int64_t>((static_cast<double>(sample) - from) * 1e9 / rateHz_);
  return std::max(due, nowNs);
}

}  // namespace tessavox
