#include "tone/tone_generator.h"

#include <algorithm>
#include <cmath>

#include "numbers/numeric.h"
#include "runtime/program_end.h"

namespace tessavox {
namespace {

// The fields of the player's state word.
constexpr std::uint64_t kTicksMask = 0xFFFF;
constexpr int kDivisorShift = 16;
constexpr int kHeadShift = 32;
constexpr int kTailShift = 40;
constexpr std::uint64_t kIndexMask = 0xFF;
constexpr std::uint64_t kPlayingBit = std::uint64_t{1} << 48;
constexpr int kStretchShift = 49;

constexpr std::uint16_t kMaxLength = 65'535;
// A tone of frequency 0 gets the divisor of the highest count: a pitch far above hearing.
constexpr std::uint16_t kSilentDivisor = kTimerClockHz / 65'535;
constexpr int kLowestFrequencyHz = 37;

std::uint16_t ticksOf(std::uint64_t s) { return static_cast<std::uint16_t>(s & kTicksMask); }
std::uint16_t divisorOf(std::uint64_t s) { return static_cast<std::uint16_t>(s >> kDivisorShift); }
std::uint8_t headOf(std::uint64_t s) { return static_cast<std::uint8_t>(s >> kHeadShift); }
std::uint8_t tailOf(std::uint64_t s) { return static_cast<std::uint8_t>(s >> kTailShift); }
std::uint16_t stretchOf(std::uint64_t s) { return static_cast<std::uint16_t>(s >> kStretchShift); }
int waitingOf(std::uint64_t s) { return static_cast<std::uint8_t>(tailOf(s) - headOf(s)); }

std::uint64_t withTicks(std::uint64_t s, std::uint16_t ticks) { return (s & ~kTicksMask) | ticks; }
std::uint64_t withDivisor(std::uint64_t s, std::uint16_t divisor) {
  return (s & ~(std::uint64_t{0xFFFF} << kDivisorShift)) | (std::uint64_t{divisor} << kDivisorShift);
}
std::uint64_t withHead(std::uint64_t s, std::uint8_t head) {
  return (s & ~(kIndexMask << kHeadShift)) | (std::uint64_t{head} << kHeadShift);
}
std::uint64_t withTail(std::uint64_t s, std::uint8_t tail) {
  return (s & ~(kIndexMask << kTailShift)) | (std::uint64_t{tail} << kTailShift);
}

// The player stopped: queue emptied (head caught up with tail), nothing sounds, the divisor kept.
std::uint64_t stopped(std::uint64_t s) { return withTicks(withHead(s, tailOf(s)), 0) & ~kPlayingBit; }

std::uint32_t packTone(std::uint16_t divisor, std::uint16_t length) { return (std::uint32_t{divisor} << 16) | length; }

}  // namespace

ToneGenerator::ToneGenerator(Wakeup& wakeup) : wakeup_(wakeup) {}

void ToneGenerator::playTone(std::int16_t frequencyHz, float durationTicks, Waits& waits) {
  if (std::signbit(durationTicks)) fatalError(error::illegalFunctionCall);
  if (durationTicks == 0.0f) {
    stopTones();
    return;
  }
  // The number rules' rounding (ties to even, "Overflow" when there is no 32-bit result), whatever
  // rounding mode the FPU is in.
  if (roundToInt32(durationTicks) >= 65'536) fatalError(error::illegalFunctionCall);
  // 22 fast ticks per clock tick before the halving below adds the other 11; the product is exact,
  // and below 65,536 clock ticks it fits.
  std::int32_t q = roundToInt32(static_cast<Extended>(durationTicks) * 22.0L);
  if (q > kMaxLength) q = kMaxLength;
  if (q == 0) return;

  const auto readyBefore = readyTicks_.load(std::memory_order_acquire);
  waitUntil(waits, [&] {
    const auto s = state_.load(std::memory_order_acquire);
    return (waitingOf(s) <= 1 && ticksOf(s) <= 1) || readyTicks_.load(std::memory_order_acquire) != readyBefore;
  });

  if (frequencyHz < kLowestFrequencyHz && frequencyHz != 0) fatalError(error::illegalFunctionCall);
  const auto quarters = static_cast<std::uint32_t>(q);
  const auto length = static_cast<std::uint16_t>(std::min<std::uint32_t>(quarters + quarters / 2, kMaxLength));
  const auto divisor = frequencyHz == 0
                           ? kSilentDivisor
                           : static_cast<std::uint16_t>(kTimerClockHz / static_cast<std::uint32_t>(frequencyHz));

  // Only this thread moves the tail, and at most two tones wait, so the slot at the tail is free.
  auto s = state_.load(std::memory_order_acquire);
  const std::uint8_t tail = tailOf(s);
  slots_[tail % kRoom].store(packTone(divisor, length), std::memory_order_relaxed);
  std::uint64_t next = 0;
  do {
    next = withTail(s, static_cast<std::uint8_t>(tail + 1)) | kPlayingBit;
    // A start of an idle player begins a new stretch of tones, which the audio side tells apart.
    if (!(s & kPlayingBit)) next += std::uint64_t{1} << kStretchShift;
  } while (!state_.compare_exchange_weak(s, next, std::memory_order_acq_rel, std::memory_order_acquire));
  // `s` is the state the tone was queued on: without the playing bit, this call started the player.
  if (queueListener_ != nullptr) queueListener_->toneQueued(!(s & kPlayingBit));
  wakeup_.bump();
}

void ToneGenerator::stopTones() {
  auto s = state_.load(std::memory_order_acquire);
  while (!state_.compare_exchange_weak(s, stopped(s), std::memory_order_acq_rel, std::memory_order_acquire)) {
  }
  if (queueListener_ != nullptr) queueListener_->tonesStopped();
  wakeup_.bump();
}

void ToneGenerator::onFastTick() {
  auto s = state_.load(std::memory_order_acquire);
  std::uint64_t next = 0;
  bool took = false;
  std::uint16_t length = 0;
  for (;;) {
    if (!(s & kPlayingBit)) return;
    std::uint16_t ticks = ticksOf(s);
    took = false;
    if (ticks > 0) --ticks;
    next = withTicks(s, ticks);
    if (ticks == 0) {
      if (waitingOf(s) == 0) {
        next = stopped(s);
      } else {
        const std::uint32_t tone = slots_[headOf(s) % kRoom].load(std::memory_order_relaxed);
        length = static_cast<std::uint16_t>(tone);
        next = withHead(withDivisor(withTicks(s, length), static_cast<std::uint16_t>(tone >> 16)),
                        static_cast<std::uint8_t>(headOf(s) + 1));
        took = true;
      }
    }
    // Fails when the main thread changed the state meanwhile (or spuriously): redo the tick on it.
    if (state_.compare_exchange_weak(s, next, std::memory_order_acq_rel, std::memory_order_acquire)) break;
  }
  if (took) {
    lastLength_.store(length, std::memory_order_relaxed);
    tonesStarted_.fetch_add(1, std::memory_order_release);
  }
  if (waitingOf(next) <= 1 && ticksOf(next) <= 1) {
    readyTicks_.fetch_add(1, std::memory_order_acq_rel);
    wakeup_.bump();
  }
}

void ToneGenerator::onFastTicks(std::uint32_t count) {
  if (count == 0) return;
  auto s = state_.load(std::memory_order_acquire);
  for (;;) {
    // A tick that ends the tone takes the next one, or stops the player: each on its own.
    if (!(s & kPlayingBit) || ticksOf(s) <= count) {
      for (std::uint32_t i = 0; i < count; ++i) onFastTick();
      return;
    }
    const std::uint64_t next = withTicks(s, static_cast<std::uint16_t>(ticksOf(s) - count));
    if (state_.compare_exchange_weak(s, next, std::memory_order_acq_rel, std::memory_order_acquire)) break;
  }
  // Only the last of them can leave at most one tick to run.
  if (waitingOf(s) <= 1 && ticksOf(s) - count <= 1) {
    readyTicks_.fetch_add(1, std::memory_order_acq_rel);
    wakeup_.bump();
  }
}

SpeakerState ToneGenerator::speaker() const {
  const auto s = state_.load(std::memory_order_acquire);
  return SpeakerState{ticksOf(s) > 0, divisorOf(s)};
}

int ToneGenerator::waitingTones() const { return waitingOf(state_.load(std::memory_order_acquire)); }

int ToneGenerator::ticksLeft() const { return ticksOf(state_.load(std::memory_order_acquire)); }

bool ToneGenerator::playing() const { return (state_.load(std::memory_order_acquire) & kPlayingBit) != 0; }

std::uint64_t ToneGenerator::tonesStarted() const { return tonesStarted_.load(std::memory_order_acquire); }

std::uint16_t ToneGenerator::lastLength() const { return lastLength_.load(std::memory_order_relaxed); }

TickPlan ToneGenerator::nextTicks() const {
  const auto s = state_.load(std::memory_order_acquire);
  if (!(s & kPlayingBit)) return {};
  const std::uint32_t ticks = ticksOf(s);
  const int waiting = waitingOf(s);
  // The handler bumps the wake-up after the tick that leaves one to run, if at most one tone waits
  // then; only the main thread adds tones, so with two waiting now there is no such bump. With one
  // waiting, the tick after that one takes it whatever the main thread does; with none, it may stop
  // the player, unless the main thread queues a tone just in time.
  if (ticks >= 2 && waiting <= 1) return {ticks - 1, waiting == 1 ? ticks : ticks - 1};
  // The tick that ends the sounding tone (or, with none taken yet, takes the first).
  const std::uint32_t end = std::max<std::uint32_t>(ticks, 1);
  return {end, end};
}

QueueView ToneGenerator::queueView() const {
  const auto s = state_.load(std::memory_order_acquire);
  return QueueView{(s & kPlayingBit) != 0, headOf(s), tailOf(s), stretchOf(s), ticksOf(s)};
}

QueuedTone ToneGenerator::queuedTone(std::uint8_t index) const {
  const std::uint32_t tone = slots_[index % kRoom].load(std::memory_order_relaxed);
  return QueuedTone{static_cast<std::uint16_t>(tone >> 16), static_cast<std::uint16_t>(tone)};
}

}  // namespace tessavox
