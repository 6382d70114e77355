#pragma once
// The tone generator: a queue of square-wave tones played back to back, one fast tick at a time.

#include <array>
#include <atomic>
#include <cstdint>

#include "runtime/wait.h"

namespace tessavox {

// Units of time of the timer the tones are counted in.
inline constexpr std::uint32_t kTimerClockHz = 1'193'180;   // timer cycles per second
inline constexpr std::uint32_t kCyclesPerFastTick = 2'048;  // one fast tick; 1/32 clock tick
inline constexpr std::uint32_t kCyclesPerClockTick = 65'536;

// What the speaker does at this moment, as the audio side reads it.
struct SpeakerState {
  bool on = false;            // a tone sounds (the player is playing and has taken a tone)
  std::uint16_t divisor = 0;  // timer divisor of the tone that sounds; 0 before the first tone
};

// When the next fast ticks must run, for a clock that runs them only when they matter (the silent
// route): tick `due` (counted from the next one, from 1) must run at its time, since it takes or
// ends a tone or may end a tone wait; the ticks before it change nothing anyone waits for, so they
// may run late, with it; and the ticks after it, up to `count`, do the same whatever the main thread
// does meanwhile, so they may run early, with it.
struct TickPlan {
  std::uint32_t due = 0;    // the tick that must run at its time; 0 while the player is idle
  std::uint32_t count = 0;  // the ticks to run then, `due` and all before it included
  bool operator==(const TickPlan&) const = default;
};

// Who is told that playTone has started an idle player: the sound clock, which sleeps while
// nothing plays.
class PlayerStartListener {
 public:
  virtual ~PlayerStartListener() = default;
  // Main thread, inside playTone: a tone was queued on an idle player. Must return at once.
  virtual void playerStarted() = 0;
};

// The queue and the player. playTone and stopTones run on the main thread, onFastTick on the
// audio thread; they share only atomics.
class ToneGenerator {
 public:
  // `wakeup` is bumped whenever the queue's counters change in a way that can end a tone wait
  // (after every fast tick that leaves at most one tone waiting and at most one tick to run).
  explicit ToneGenerator(Wakeup& wakeup);

  // Names who is told when playTone starts an idle player; nullptr for nobody. Main thread,
  // before the first playTone.
  void setStartListener(PlayerStartListener* listener) { startListener_ = listener; }

  // Queues a tone; waits (through `waits`) until at most one tone waits and the sounding one has at
  // most one fast tick left. Fatal errors as the tone rules give them.
  void playTone(std::int16_t frequencyHz, float durationTicks, Waits& waits);
  // Silences at once and drops every queued tone.
  void stopTones();

  // Audio thread: the fast-tick handler, called at the exact sample where each fast tick begins.
  void onFastTick();
  // Audio thread: what the speaker does now.
  SpeakerState speaker() const;

  // Tones queued and not started.
  int waitingTones() const;
  // Fast ticks still to run of the sounding tone; 0 when nothing sounds.
  int ticksLeft() const;
  // Whether the player is playing.
  bool playing() const;
  // Tones started so far (taken from the queue by the handler); for recorders and tests.
  std::uint64_t tonesStarted() const;
  // The length in fast ticks of the tone started last.
  std::uint16_t lastLength() const;
  // Audio side, for a clock that runs the ticks only when they matter: see TickPlan.
  TickPlan nextTicks() const;

 private:
  // Slots of the ring; a power of two, more than the two tones that can ever wait.
  static constexpr std::uint32_t kRoom = 4;

  // The whole shared state of the player in one word, so that the handler and the main thread
  // change it with one compare-and-swap each: ticks left, the sounding divisor, the ring's head
  // and tail (counted modulo 256) and the playing flag.
  std::atomic<std::uint64_t> state_{0};
  // The queued tones, divisor in the high half and length in the low half; a slot is written by
  // the main thread before the tail that publishes it.
  std::array<std::atomic<std::uint32_t>, kRoom> slots_{};
  // Fast ticks after which a tone wait's test held. The audio side runs the ticks of a whole buffer
  // at once, so the one tick in which the test holds can pass between two looks of the waiting
  // thread; a wait counts such a tick once it began waiting, as a busy loop would have seen it.
  std::atomic<std::uint64_t> readyTicks_{0};
  std::atomic<std::uint64_t> tonesStarted_{0};    // tones taken from the queue so far
  std::atomic<std::uint16_t> lastLength_{0};      // length of the tone taken last
  Wakeup& wakeup_;                                // bumped when a tone wait may be over
  PlayerStartListener* startListener_ = nullptr;  // told when playTone starts an idle player
};

}  // namespace tessavox
