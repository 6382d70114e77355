#include "flow/system.h"

#include <thread>

namespace tessavox {

System::System(Blocker& blocker)
    : trap(*this, screen),
      tones(wakeup),
      lineInput{screen, keyboard, *this, [this] { bell(); }},
      blocker_(blocker) {}

void System::deliver(const KeyEvent& event) {
  if (trap.filter(event) && !event.released && event.hasKeystroke) push(event.keystroke);
  wakeup.bump();
}

void System::deliverByte(std::uint8_t byte) {
  push(Keystroke{byte, 0});
  wakeup.bump();
}

void System::push(Keystroke keystroke) {
  // A full buffer holds the typist back instead of losing keys, while the program drains it. Once
  // the program has ended nothing drains it, and what is left is dropped, as the terminal's own
  // unread input is when it is given back.
  while (!keyboard.push(keystroke)) {
    if (inputClosed_.load(std::memory_order_acquire)) return;
    wakeup.bump();
    std::this_thread::yield();
  }
}

void System::bell() {
  waitUntil(*this, [this] { return !tones.playing(); });
  screen.ringBell();
}

std::uint32_t System::current() const { return wakeup.current(); }

void System::serviceKeyboard() { trap.serviceKeyboard(); }

void System::block(std::uint32_t seen) { blocker_.block(seen); }

}  // namespace tessavox
