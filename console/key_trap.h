#pragma once
// The F10 trap, the keyboard filter in front of the buffer, the pause and the printer echo.

#include <cstdint>
#include <functional>

#include "console/key_event.h"
#include "console/keyboard.h"
#include "console/text_screen.h"
#include "runtime/wait.h"

namespace tessavox {

// The one trap of the program, for F10, and the console-wide flags of the filter.
class KeyTrap {
 public:
  // The routine the trap runs: the exit prompt.
  using Handler = std::function<void()>;

  // `waits` blocks during a pause; `screen` receives the printer echo while it is on.
  KeyTrap(Waits& waits, TextScreen& screen);

  // Input thread: the keyboard filter. Returns true when the event passes on to the buffer.
  bool filter(const KeyEvent& event);

  // First half of armKeyTrap: the filter starts taking F10.
  void enableTrap();
  // Second half of armKeyTrap: names the handler; a press that occurred becomes a pending run.
  void nameHandler(Handler handler);
  // Before every step: collects when something was noted, and may run the handler.
  void checkEvents();
  // In every wait: collects and carries out a pause; never runs the handler.
  void serviceKeyboard();
  // Termination has begun: no trap run starts any more.
  void beginTermination();

  // Whether F10 is being taken out of the input.
  bool enabled() const;
  // Whether the program is held in a pause.
  bool paused() const;
  // Whether the printer echo is on.
  bool printerEcho() const;

 private:
  // (the implementation defines the flags here)
  Waits& waits_;
  TextScreen& screen_;
};

}  // namespace tessavox
