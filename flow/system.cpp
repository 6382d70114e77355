#include "flow/system.h"

#include <thread>

namespace tessavox {

System::System(Blocker& blocker)
    : trap(*this, screen),
      tones(wakeup),
      lineInput{screen, keyboard, *this, [this] { bell(); }},
      blocker_(blocker) {}

void System::deliver(const KeyEvent& event) {
  if (trap.filter(event) && !event.released && event.hasKeystroke) {
    // A full buffer holds the typist back instead of losing keys; the program drains it.
    while (!keyboard.push(event.keystroke)) {
      wakeup.bump();
      std::this_thread::yield();
    }
  }
  wakeup.bump();
}

void System::deliverByte(std::uint8_t byte) {
  while (!keyboard.push(Keystroke{byte, 0})) {
    wakeup.bump();
    std::this_thread::yield();
  }
  wakeup.bump();
}

void System::bell() {
  waitUntil(*this, [this] { return !tones.playing(); });
  screen.ringBell();
}

std::uint32_t System::current() const { return wakeup.current(); }

void System::serviceKeyboard() { trap.serviceKeyboard(); }

void System::block(std::uint32_t seen) { blocker_.block(seen); }

}  // namespace tessavox
