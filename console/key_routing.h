#pragma once
// The road of every key: from the readers of the terminal and of redirected standard input through
// the keyboard filter into the keyboard buffer, and the wake-up that tells the waits.

#include <cstdint>

#include "console/key_trap.h"
#include "console/keyboard_buffer.h"
#include "console/text_screen.h"
#include "runtime/wait.h"
#include "terminal/keystroke.h"
#include "terminal/terminal_input.h"

namespace tessavox {

// Where the keystrokes that the program reads come from.
enum class TypedKeys : std::uint8_t {
  terminal,       // the terminal's keys go through the filter into the buffer
  standardInput,  // redirected standard input fills the buffer; the terminal's keys feed the filter only
};

// The readers' sink: it holds the filter, the buffer behind it and the wake-up counter, and knows
// which of the two inputs types the keys.
class KeyRouting final : public InputSink {
 public:
  // `screen` rings the bell for a key lost to a full buffer.
  KeyRouting(KeyTrap& trap, KeyboardBuffer& keyboard, Wakeup& wakeup, TextScreen& screen);

  // Main, before the readers start: where the typed keys come from; the terminal unless told.
  void setTypedKeys(TypedKeys from) { typedKeys_ = from; }

  // Input thread: one key event of the terminal through the keyboard filter, and into the buffer
  // when the terminal types the keys, then a wake-up. Never waits: a keystroke that finds the buffer
  // full is lost, and the next wait rings the bell. With standard input redirected nothing of it
  // reaches the buffer, which is redirected input's alone; F10, the pause and the printer echo
  // still work.
  void terminalKey(const KeyEvent& event) override;
  // Reader of redirected standard input: one byte as a character keystroke, then a wake-up; waits
  // for room.
  void redirectedByte(std::uint8_t byte) override;
  // Reader of redirected standard input: the buffer's end of input, then a wake-up.
  void redirectedInputEnded() override;

  // Main, in every wait: collects what the filter noted, carries out a pause, and rings the bell
  // for a key lost to a full buffer since the last look.
  void serviceKeyboard();
  // Main, once the end's termination steps are done and nothing reads keys any more: a byte then
  // no longer waits for room in a full buffer, so that its reader can be stopped.
  void closeInput() { keyboard_.close(); }

 private:
  KeyTrap& trap_;                              // the keyboard filter and the F10 trap
  KeyboardBuffer& keyboard_;                   // where the keystrokes wait to be read
  Wakeup& wakeup_;                             // bumped after every event
  TextScreen& screen_;                         // rings the bell for a lost key
  TypedKeys typedKeys_ = TypedKeys::terminal;  // set before the readers start, read by them
};

}  // namespace tessavox
