#pragma once
// The console's character output: the characters the program writes to standard output (the bell,
// "*Break*", the failure report and its key prompt). While standard output is the console they
// show on the screen, written as a terminal writes; redirected, they go to the file or pipe, and
// the screen does not show them.

#include <string_view>

#include "console/keyboard_buffer.h"
#include "console/text_screen.h"
#include "runtime/termination.h"

namespace tessavox {

// Where the console's characters go, and the writing of them.
class ConsoleOutput {
 public:
  // Writes on `screen` until told otherwise.
  explicit ConsoleOutput(TextScreen& screen) : screen_(screen) {}

  // From now on the characters go to `fd` (standard output that is not the console, or while no
  // terminal shows the screen); -1 puts them back on the screen.
  void redirect(int fd);
  // Whether the characters show on the screen.
  bool onScreen() const { return fd_ < 0; }

  // Writes the characters at the cursor: past column 80 they go on at the start of the next row,
  // and a line end on row 25 scrolls the whole screen, row 25 included.
  void write(std::string_view text);
  // A line end: column 1 of the next row on the screen, "\n" in a file.
  void lineEnd();
  // The bell character: the terminal rings it, or a BEL byte goes to the file.
  void bell();
  // A file's last line gets its line end: "\n" when text was written since the last one. Nothing
  // on the screen.
  void finishLine();

 private:
  void send(std::string_view bytes);

  TextScreen& screen_;    // where the characters show while standard output is the console
  int fd_ = -1;           // the redirected standard output, or -1
  bool midLine_ = false;  // text went to the file since its last line end
};

// The console as the end of the program uses it: this output and the keyboard buffer.
class ConsoleAtTheEnd final : public EndConsole {
 public:
  ConsoleAtTheEnd(ConsoleOutput& output, KeyboardBuffer& keyboard) : output_(output), keyboard_(keyboard) {}
  void write(std::string_view text) override { output_.write(text); }
  void lineEnd() override { output_.lineEnd(); }
  void finishLine() override { output_.finishLine(); }
  void discardKeys() override { keyboard_.flush(); }
  bool keyOrEndWaiting() const override { return keyboard_.hasKey() || keyboard_.endOfInput(); }
  void takeKey() override { keyboard_.pop(); }

 private:
  ConsoleOutput& output_;     // the console's character output
  KeyboardBuffer& keyboard_;  // the keys typed
};

}  // namespace tessavox
