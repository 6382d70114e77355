#include "tone/tone_stretch.h"

namespace tessavox {
namespace {

// Fast tick k begins at sample floor(k * 2048 * 48000 / 1193180) = floor(k * 4915200 / 59659).
constexpr std::uint64_t kTickNumerator = std::uint64_t{kCyclesPerFastTick} * kSampleRateHz / 20;
constexpr std::uint64_t kTickDenominator = kTimerClockHz / 20;
static_assert(kTickNumerator * 20 == std::uint64_t{kCyclesPerFastTick} * kSampleRateHz &&
              kTickDenominator * 20 == kTimerClockHz);

}  // namespace

std::uint64_t tickStartSample(std::uint64_t tick) { return tick * kTickNumerator / kTickDenominator; }

// Tick k has begun by `sample` when floor(k * N / D) <= sample, that is k * N < (sample + 1) * D.
std::uint64_t ticksBegunBy(std::uint64_t sample) {
  return ((sample + 1) * kTickDenominator + kTickNumerator - 1) / kTickNumerator;
}

void ToneStretch::begin(const QueueView& view) {
  stretch_ = view.stretch;
  firstIndex_ = nextIndex_ = view.head;
  knownEndTick_ = 0;
  ticksRun_ = 0;
}

bool ToneStretch::learn(const ToneGenerator& tones) {
  const QueueView view = tones.queueView();
  if (view.stretch != stretch_) return false;
  while (nextIndex_ != view.tail) {
    const QueuedTone tone = tones.queuedTone(nextIndex_);
    known_[nextIndex_ % ToneGenerator::kRoom] = KnownTone{knownEndTick_, tone.length, tone.divisor};
    knownEndTick_ += tone.length;
    ++nextIndex_;
  }
  return true;
}

std::optional<std::uint8_t> ToneStretch::toneStartingAt(std::uint32_t tick) const {
  for (std::uint8_t i = nextIndex_;
       i != firstIndex_ && static_cast<std::uint8_t>(nextIndex_ - i) < ToneGenerator::kRoom;) {
    --i;
    const KnownTone& k = known_[i % ToneGenerator::kRoom];
    if (k.startTick == tick) return i;
    if (k.startTick < tick) break;
  }
  return std::nullopt;
}

std::optional<StretchEnd> ToneStretch::ended(const ToneGenerator& tones) {
  const QueueView after = tones.queueView();
  if (after.stretch == stretch_ && after.playing) return std::nullopt;
  // Played out: the tick after the last tone's last one found the queue empty and stopped the player.
  const bool played = after.stretch == stretch_ && learn(tones) && ticksRun_ == knownEndTick_ + 1;
  return played ? StretchEnd::played : StretchEnd::stopped;
}

}  // namespace tessavox
