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

// Who is told that playTone has queued a tone: the sound clock, which writes each tone to the sound
// route as soon as it is known, and sleeps while nothing plays.
class ToneQueueListener {
 public:
  virtual ~ToneQueueListener() = default;
  // Main thread, inside playTone: a tone was queued; `startedPlayer` when the player was idle.
  // Must return at once.
  virtual void toneQueued(bool startedPlayer) = 0;
  // Main thread, inside stopTones: the sound is to stop now. Must return at once.
  virtual void tonesStopped() = 0;
};

// The queue as the audio side reads it in one look, to know the tones ahead of the one that sounds.
struct QueueView {
  bool playing = false;         // the player is playing
  std::uint8_t head = 0;        // queue index (modulo 256) of the next tone the handler takes
  std::uint8_t tail = 0;        // queue index of the next tone playTone queues
  std::uint16_t stretch = 0;    // counts (modulo 2^15) the times playTone started an idle player
  std::uint16_t ticksLeft = 0;  // ticks left of the sounding tone
};

// A queued tone.
struct QueuedTone {
  std::uint16_t divisor = 0;  // timer divisor
  std::uint16_t length = 0;   // fast ticks
};

// The queue and the player. playTone and stopTones run on the main thread, onFastTick on the
// audio thread; they share only atomics.
class ToneGenerator {
 public:
  // `wakeup` is bumped whenever the queue's counters change in a way that can end a tone wait
  // (after every fast tick that leaves at most one tone waiting and at most one tick to run).
  explicit ToneGenerator(Wakeup& wakeup);

  // Names who is told when playTone queues a tone or stopTones stops; nullptr for nobody. Main thread, before the
  // first playTone.
  void setQueueListener(ToneQueueListener* listener) { queueListener_ = listener; }

  // Queues a tone; waits (through `waits`) until at most one tone waits and the sounding one has at
  // most one fast tick left. Fatal errors as the tone rules give them.
  void playTone(std::int16_t frequencyHz, float durationTicks, Waits& waits);
  // Silences at once and drops every queued tone.
  void stopTones();

  // Audio thread: the fast-tick handler, called at the exact sample where each fast tick begins.
  void onFastTick();
  // Audio thread: `count` fast ticks at once, as as many calls of onFastTick would run them; in one
  // step when none of them ends the sounding tone.
  void onFastTicks(std::uint32_t count);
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
  // Audio side: the queue's counters in one look.
  QueueView queueView() const;
  // Audio side: the tone queued at `index`; it stays readable until kRoom - 3 more tones have been
  // queued after the handler took it.
  QueuedTone queuedTone(std::uint8_t index) const;

  // Slots of the ring; a power of two, more than the two tones that can ever wait, so that the
  // audio side can read the tones of a stretch for a while after the handler took them.
  static constexpr std::uint32_t kRoom = 16;

 private:
  // The whole shared state of the player in one word, so that the handler and the main thread
  // change it with one compare-and-swap each: ticks left, the sounding divisor, the ring's head
  // and tail (counted modulo 256), the playing flag and the count of the player's starts.
  std::atomic<std::uint64_t> state_{0};
  // The queued tones, divisor in the high half and length in the low half; a slot is written by
  // the main thread before the tail that publishes it.
  std::array<std::atomic<std::uint32_t>, kRoom> slots_{};
  // Fast ticks after which a tone wait's test held. The audio side runs the ticks of a whole buffer
  // at once, so the one tick in which the test holds can pass between two looks of the waiting
  // thread; a wait counts such a tick once it began waiting, as a busy loop would have seen it.
  std::atomic<std::uint64_t> readyTicks_{0};
  std::atomic<std::uint64_t> tonesStarted_{0};  // tones taken from the queue so far
  std::atomic<std::uint16_t> lastLength_{0};    // length of the tone taken last
  Wakeup& wakeup_;                              // bumped when a tone wait may be over
  ToneQueueListener* queueListener_ = nullptr;  // told when playTone queues a tone
};

}  // namespace tessavox
