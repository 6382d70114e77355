#include "flow/system.h"

namespace tessavox {

System::System(Blocker& blocker)
    : trap(*this, screen),
      tones(wakeup),
      lineInput{screen, keyboard, *this, [this] { bell(); }},
      blocker_(blocker) {}

void System::deliver(const KeyEvent& event) {
  if (trap.filter(event) && !event.released && event.hasKeystroke) {
    // A full buffer holds the typist back, asleep, instead of losing keys; the program drains it.
    keyboard.pushWhenRoom(event.keystroke);
  }
  wakeup.bump();
}

void System::deliverByte(std::uint8_t byte) {
  keyboard.pushWhenRoom(Keystroke{byte, 0});
  wakeup.bump();
}

void System::bell() {
  waitUntil(*this, [this] { return !tones.playing(); });
  console.bell();
}

TerminationParts System::terminationParts() {
  return TerminationParts{console,
                          keyboard,
                          *this,
                          [this] { trap.beginTermination(); },
                          [this] { tones.stopTones(); },
                          site};
}

std::uint32_t System::current() const { return wakeup.current(); }

void System::serviceKeyboard() { trap.serviceKeyboard(); }

void System::block(std::uint32_t seen) { blocker_.block(seen); }

}  // namespace tessavox
