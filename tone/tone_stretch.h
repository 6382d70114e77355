#pragma once
// The stretch: the tones of one stretch of sound as the sound clock learns them from the queue, the
// tick grid they lie on, and how the stretch ends.

#include <array>
#include <cstdint>
#include <optional>

#include "tone/sound_route.h"
#include "tone/tone_generator.h"

namespace tessavox {

// Fast tick k of a stretch begins at sample floor(k * 2048 * 48000 / 1193180) of it, counted from
// the stretch's first sample, on every route.
std::uint64_t tickStartSample(std::uint64_t tick);
// How many of the stretch's ticks begin at or before `sample`.
std::uint64_t ticksBegunBy(std::uint64_t sample);

// A tone of the stretch as the sound clock learned it from the queue.
struct KnownTone {
  std::uint32_t startTick = 0;  // the stretch's tick that takes it
  std::uint16_t length = 0;     // fast ticks
  std::uint16_t divisor = 0;    // timer divisor
  // The stretch's sample where it ends.
  std::uint64_t endSample() const { return tickStartSample(std::uint64_t{startTick} + length); }
};

// How a stretch ended.
enum class StretchEnd : std::uint8_t {
  played,   // the player ran out of tones: the sound ends with the fade after the last one
  stopped,  // stopTones, or a new stretch began before this one was seen to end
};

// The tones of one stretch by queue index, and the ticks of it run so far; the sound clock's thread
// alone uses it.
class ToneStretch {
 public:
  // Begins the stretch that the queue shows in `view`, its first tone at the head.
  void begin(const QueueView& view);
  // Learns the tones queued since it last looked; false when the queue shows another stretch now.
  bool learn(const ToneGenerator& tones);
  // The stretch's tone at queue index `index` (one learned, and not older than kRoom tones).
  const KnownTone& tone(std::uint8_t index) const { return known_[index % ToneGenerator::kRoom]; }
  // The queue index of the tone that tick `tick` takes; nothing when no known tone begins there.
  std::optional<std::uint8_t> toneStartingAt(std::uint32_t tick) const;
  // The queue index of the stretch's first tone...
  std::uint8_t firstIndex() const { return firstIndex_; }
  // ... and of the next tone to learn: the end of the known tones.
  std::uint8_t nextIndex() const { return nextIndex_; }
  // The tick that ends the known tones.
  std::uint32_t knownEndTick() const { return knownEndTick_; }
  // Fast ticks of the stretch run so far.
  std::uint32_t ticksRun() const { return ticksRun_; }
  // `count` more ticks have run.
  void ticksRan(std::uint32_t count) { ticksRun_ += count; }
  // How the stretch has ended, seen after the ticks of a wake; nothing while it goes on.
  std::optional<StretchEnd> ended(const ToneGenerator& tones);

 private:
  std::uint16_t stretch_ = 0;                            // the generator's count of the stretch
  std::array<KnownTone, ToneGenerator::kRoom> known_{};  // the stretch's tones by queue index
  std::uint8_t firstIndex_ = 0;                          // queue index of the stretch's first tone
  std::uint8_t nextIndex_ = 0;                           // queue index of the next tone to learn
  std::uint32_t knownEndTick_ = 0;                       // the tick that ends the known tones
  std::uint32_t ticksRun_ = 0;                           // fast ticks of the stretch run so far
};

}  // namespace tessavox
