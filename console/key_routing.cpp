#include "console/key_routing.h"

namespace tessavox {

KeyRouting::KeyRouting(KeyTrap& trap, KeyboardBuffer& keyboard, Wakeup& wakeup, TextScreen& screen)
    : trap_(trap), keyboard_(keyboard), wakeup_(wakeup), screen_(screen) {}

void KeyRouting::terminalKey(const KeyEvent& event) {
  // The filter sees every key at once, however full the buffer is: what it passes on into a full
  // buffer is lost, with a bell as on the PC, and the input thread never waits.
  const bool pass = trap_.filter(event);
  if (typedKeys_ == TypedKeys::terminal && pass && !event.released && event.hasKeystroke) {
    keyboard_.push(event.keystroke);
  }
  wakeup_.bump();
}

void KeyRouting::redirectedByte(std::uint8_t byte) {
  keyboard_.pushWhenRoom(Keystroke{byte, 0, true});
  wakeup_.bump();
}

void KeyRouting::redirectedInputEnded() {
  keyboard_.markEndOfInput();
  wakeup_.bump();
}

void KeyRouting::serviceKeyboard() {
  trap_.serviceKeyboard();
  // The input thread cannot ring: the bell for a key lost to a full buffer rings here, on the
  // terminal even with standard output redirected, as the PC's keyboard beeped on its speaker.
  if (keyboard_.takeOverflow()) screen_.ringBell();
}

}  // namespace tessavox
