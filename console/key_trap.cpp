#include "console/key_trap.h"

#include <utility>

#include "runtime/program_end.h"

namespace tessavox {
namespace {

constexpr std::uint8_t kPaused = 1;        // bit of pause_: the program is held
constexpr std::uint8_t kPauseRequest = 2;  // bit of pause_: the pause is to be switched over

// What a key does while the program is paused.
enum class PauseRole : std::uint8_t {
  swallowed,  // taken out, the pause goes on
  passedOn,   // reaches the buffer, the pause goes on
  endsPause,  // taken out, and the pause ends
};

// The keys that leave a pause alone, judged by the make code alone: whatever the prefix byte or
// the Ctrl state, so grey Ins, right Ctrl and right Alt count as their twins, and Break, which
// shares Scroll Lock's code, is swallowed as Scroll Lock is.
PauseRole pauseRole(const KeyEvent& event) {
  switch (event.makeCode) {
    case makecode::kScrollLock:
    case makecode::kIns:
    case makecode::kCapsLock:
    case makecode::kNumLock:
    case makecode::kAlt:
      return PauseRole::swallowed;
    case makecode::kCtrl:
    case makecode::kLeftShift:
    case makecode::kRightShift:
      return PauseRole::passedOn;
    default:
      return PauseRole::endsPause;
  }
}

// Takes a flag that the filter set; clears it only when it was read as set.
bool take(std::atomic<bool>& flag) {
  return flag.load(std::memory_order_acquire) && flag.exchange(false, std::memory_order_acq_rel);
}

}  // namespace

FilterOutcome decideKey(const FilterState& state, const KeyEvent& event) {
  // The rules are tried in order; the first that settles the key decides. A prefix byte (0xE0,
  // 0xE1) needs no rule of its own: the decoder hands it over with the code it belongs to, so the
  // filter remembers nothing between events.
  FilterOutcome out;

  // While paused, a release is judged as the press of its key, so letting go of a key that was held
  // when the pause began ends the pause as pressing one would. Otherwise a release passes on
  // untouched: the buffer has no use for it.
  if (event.released && !state.paused) return out;

  // Ctrl+PrtSc (and Ctrl with the keypad asterisk, which shares its code) switches the printer echo
  // but is not taken out: the buffer still receives Ctrl+PrtSc, unless a pause takes the key below.
  if (event.ctrl && event.makeCode == makecode::kPrtScOrKeypadStar) {
    out.echoRequest = true;
    out.activity = true;
  }

  // F10, with any of Shift, Ctrl and Alt, once the trap is enabled: taken out and noted for
  // checkEvents. Before that it reaches the buffer as an ordinary extended key.
  if (event.makeCode == makecode::kF10 && state.trapEnabled) {
    out.pass = false;
    out.pressed = true;
    out.activity = true;
    return out;
  }

  // Ctrl+NumLock, and the Pause key, which arrives as Ctrl and NumLock's code: always taken out; it
  // starts a pause unless Alt is held or the program is paused already.
  if (event.ctrl && event.makeCode == makecode::kNumLock) {
    out.pass = false;
    out.activity = true;
    if (!event.alt && !state.paused) out.pauseRequest = true;
    return out;
  }

  // While paused, every key but the lock and shift keys ends the pause and is taken out, so that the
  // key that ends a pause is never read as input.
  if (state.paused) {
    switch (pauseRole(event)) {
      case PauseRole::swallowed:
        out.pass = false;
        break;
      case PauseRole::passedOn:
        break;
      case PauseRole::endsPause:
        out.pass = false;
        out.pauseRequest = true;
        out.activity = true;
        break;
    }
    return out;
  }

  // Everything else passes on unchanged. Ctrl+Break in particular is the buffer's to deliver, as
  // the keystroke that number entry ends the program on.
  return out;
}

KeyTrap::KeyTrap(Waits& waits, TextScreen& screen) : waits_(waits), screen_(screen) {}

bool KeyTrap::filter(const KeyEvent& event) {
  // A key is judged as the program stands once it has made the switch already requested: the PC's
  // program looked between any two keys, and so a key that arrives right behind the pause
  // combination, in the same read, ends that pause instead of slipping past it into the buffer. A
  // second switch before the program made the first takes the first back. The request is changed
  // together with the state it was decided on, in one exchange, so that a release judged just as
  // the main thread switches cannot count twice.
  std::uint8_t pause = pause_.load(std::memory_order_acquire);
  FilterOutcome out;
  for (;;) {
    const bool paused = ((pause & kPaused) != 0) != ((pause & kPauseRequest) != 0);
    out = decideKey({enabled_.load(std::memory_order_acquire), paused}, event);
    if (!out.pauseRequest) break;
    if (pause_.compare_exchange_weak(pause, static_cast<std::uint8_t>(pause ^ kPauseRequest), std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      break;
    }
  }
  if (out.echoRequest) echoRequest_.store(true, std::memory_order_release);
  if (out.pressed) pressed_.store(true, std::memory_order_release);
  // Activity last, so that checkEvents never sees it before the note it stands for.
  if (out.activity) activity_.store(true, std::memory_order_release);
  return out.pass;
}

void KeyTrap::enableTrap() { enabled_.store(true, std::memory_order_release); }

void KeyTrap::nameHandler(Handler handler) {
  handler_ = std::move(handler);
  // Naming it again while a run is pending leaves one pending run: one exit prompt, not two.
  if (occurred_ && !suspended_ && handler_) pendingRun_ = true;
}

void KeyTrap::serviceKeyboard() { collect(); }

void KeyTrap::beginTermination() { terminating_.store(true, std::memory_order_release); }

void KeyTrap::setPrinter(Printer* printer) {
  printer_ = printer;
  if (echoOn_) screen_.setPrinterEcho(printer_ != nullptr ? printer_ : &noPrinter_);
}

bool KeyTrap::enabled() const { return enabled_.load(std::memory_order_acquire); }

bool KeyTrap::paused() const { return (pause_.load(std::memory_order_acquire) & kPaused) != 0; }

bool KeyTrap::printerEcho() const { return echoOn_; }

void KeyTrap::collectNoted() {
  if (activity_.exchange(false, std::memory_order_acq_rel)) collect();
}

void KeyTrap::startTrapRun() {
  if (terminating_.load(std::memory_order_acquire)) return;
  pendingRun_ = false;
  occurred_ = false;
  suspended_ = true;
  if (depth_ >= kMaxTrapDepth) fatalError(error::outOfStackSpace);
  // A copy, so that naming the handler again from inside it cannot pull it away mid-run. If the
  // handler ends the program, the flags below stay as they are: no trap run starts after that.
  const Handler run = handler_;
  ++depth_;
  run();
  --depth_;
  suspended_ = false;
  if (occurred_) pendingRun_ = true;
}

void KeyTrap::collect() {
  for (;;) {
    // Taken before the flags are looked at, so a note that comes after the look wakes the block.
    const auto seen = waits_.current();
    if (collectOnce()) continue;
    if (!paused()) return;
    // The program is held here, at the step boundary or inside a wait, until the pause ends.
    waits_.block(seen);
  }
}

bool KeyTrap::collectOnce() {
  bool any = false;
  if (take(echoRequest_)) {
    switchPrinterEcho();
    any = true;
  }
  if (take(pressed_)) {
    if (!occurred_) {
      occurred_ = true;
      if (!suspended_ && handler_) pendingRun_ = true;
    }
    any = true;
  }
  // The filter may take the request back meanwhile: the switch is made only while it stands.
  std::uint8_t pause = pause_.load(std::memory_order_acquire);
  while ((pause & kPauseRequest) != 0) {
    const auto switched = static_cast<std::uint8_t>(pause ^ (kPauseRequest | kPaused));
    if (pause_.compare_exchange_weak(pause, switched, std::memory_order_acq_rel, std::memory_order_acquire)) {
      any = true;
      break;
    }
  }
  return any;
}

void KeyTrap::switchPrinterEcho() {
  echoOn_ = !echoOn_;
  if (echoOn_) {
    screen_.setPrinterEcho(printer_ != nullptr ? printer_ : &noPrinter_);
  } else {
    screen_.setPrinterEcho(nullptr);
    if (printer_ != nullptr) printer_->endOfEcho();
  }
}

}  // namespace tessavox
