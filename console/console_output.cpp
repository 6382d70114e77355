#include "console/console_output.h"

#include <cstdint>

#include "runtime/os.h"

namespace tessavox {

void ConsoleOutput::redirect(int fd) {
  fd_ = fd;
  midLine_ = false;
}

void ConsoleOutput::write(std::string_view text) {
  if (text.empty()) return;
  if (!onScreen()) {
    send(text);
    midLine_ = true;
    return;
  }
  for (const char c : text) {
    if (screen_.cursorColumn() > TextScreen::kColumns) screen_.terminalLineEnd();
    screen_.writeChar(static_cast<std::uint8_t>(c));
  }
}

void ConsoleOutput::lineEnd() {
  if (!onScreen()) {
    // A file on Linux reads best with plain newlines.
    send("\n");
    midLine_ = false;
    return;
  }
  screen_.terminalLineEnd();
}

void ConsoleOutput::bell() {
  if (!onScreen()) {
    send("\a");
    return;
  }
  screen_.ringBell();
}

void ConsoleOutput::finishLine() {
  if (!onScreen() && midLine_) lineEnd();
}

void ConsoleOutput::send(std::string_view bytes) {
  // A failed write changes nothing for the program: the reader has gone.
  writeAll(fd_, bytes);
}

}  // namespace tessavox
