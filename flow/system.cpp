#include "flow/system.h"

namespace tessavox {

System::System(Blocker& blocker)
    : trap(*this, screen), tones(wakeup), lineInput{screen, keyboard, *this, [this] { bell(); }}, blocker_(blocker) {}

void System::deliver(const KeyEvent& event) {
  // The filter sees every key at once, however full the buffer is: what it passes on into a full
  // buffer is lost, with a bell as on the PC, and the input thread never waits.
  if (trap.filter(event) && !event.released && event.hasKeystroke) keyboard.push(event.keystroke);
  wakeup.bump();
}

void System::filterOnly(const KeyEvent& event) {
  trap.filter(event);
  wakeup.bump();
}

void System::deliverByte(std::uint8_t byte) {
  keyboard.pushWhenRoom(Keystroke{byte, 0, true});
  wakeup.bump();
}

void System::bell() {
  waitUntil(*this, [this] { return !tones.playing(); });
  console.bell();
}

TerminationParts System::terminationParts() {
  return TerminationParts{consoleAtTheEnd, *this, [this] { trap.beginTermination(); }, [this] { tones.stopTones(); },
                          site};
}

std::uint32_t System::current() const { return wakeup.current(); }

void System::serviceKeyboard() {
  trap.serviceKeyboard();
  // The input thread cannot ring: the bell for a key lost to a full buffer rings here, on the
  // terminal even with standard output redirected, as the PC's keyboard beeped on its speaker.
  if (keyboard.takeOverflow()) screen.ringBell();
}

void System::block(std::uint32_t seen) { blocker_.block(seen); }

}  // namespace tessavox
