#pragma once
// Number entry: the prompt, the line editor, the conversion with "Redo from start"; and key polling.

#include <cstdint>
#include <functional>
#include <string_view>

#include "console/keyboard.h"
#include "console/text_screen.h"
#include "runtime/wait.h"

namespace tessavox {

// What number entry works with.
struct LineInput {
  TextScreen& screen;          // where the prompt and the line are shown
  KeyboardBuffer& keyboard;    // the keystrokes
  Waits& waits;                // the wait for a key
  std::function<void()> bell;  // the console bell (waits until the tones have played)
};

// Writes the prompt, "? ", edits a line until Enter and returns it as a single; asks again with
// "Redo from start" until the line is one number. Ctrl+C / Ctrl+Break end the program as a break;
// the end of redirected input is "Input past end of file".
float inputNumber(LineInput& input, std::string_view prompt);

// The next key as a key text, or the empty text; never waits, shows nothing. At the end of
// redirected input the program ends as at endProgram.
KeyText pollKey(KeyboardBuffer& keyboard);

}  // namespace tessavox
