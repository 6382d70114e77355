#pragma once
// A terminal emulator in memory (libvterm) that tests feed with what the program sent and then
// read as a person reads a screen: the text of the rows, the colours, the cursor, the bells.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessavox::testing {

// One emulated terminal window.
class VtermScreen {
 public:
  // The cursor's shape as the emulator shows it.
  enum class Shape { block, underline, bar };

  VtermScreen(int rows, int columns);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  // Feeds bytes that the program wrote to its terminal.
  void write(std::string_view bytes);
  // What the emulator sends back (its answers to queries) since the last call.
  std::string takeAnswers();
  // Changes the window's size.
  void resize(int rows, int columns);
  // Makes the terminal one that speaks the kitty keyboard protocol, as libvterm does not: it
  // answers the flags query (CSI ? u) and keeps the stack of pushed flags (CSI > f u, CSI < n u).
  void emulateKeyboardProtocol(bool on);

  // The text of a row (from 1) in UTF-8, trailing blanks cut.
  std::string rowText(int row) const;
  // All rows, one per line, trailing blanks cut.
  std::string text() const;
  // A cell's colours as "fg/bg", each "default", "idxN" or "rgbR,G,B" (row and column from 1).
  std::string colours(int row, int column) const;

  // The cursor's row and column, from 1.
  int cursorRow() const;
  int cursorColumn() const;
  // Whether the cursor is visible.
  bool cursorVisible() const;
  // The cursor's shape, and whether it blinks.
  Shape cursorShape() const;
  bool cursorBlinks() const;
  // How many bells rang.
  int bells() const;
  // The keyboard protocol's flags in force, and how many entries are pushed on its stack.
  int keyboardFlags() const;
  int keyboardStackDepth() const;
  // The most entries that were ever pushed at once.
  int keyboardStackHighest() const;
  // Every control byte and sequence that the emulator did not understand, in order, as readable
  // text ("CSI ? u", "C0 0x01"); the keyboard protocol's are left out while it is emulated.
  const std::vector<std::string>& unrecognised() const;
  // The window size last asked for with XTWINOPS 8 (CSI 8 ; rows ; columns t) since the last
  // call, as {rows, columns}; {0, 0} when none was. Omitted sizes are the window's own.
  std::pair<int, int> takeResizeRequest();
  // Gives the window a title of its own, as the user's shell had set it.
  void setTitle(std::string title);
  // The window's title now, every title it showed since (set or popped back), in order, and how
  // many titles its stack holds (XTWINOPS 22 pushes, 23 pops, as xterm keeps them).
  const std::string& title() const;
  const std::vector<std::string>& titles() const;
  int titleStackDepth() const;
  // The window's size.
  int rows() const;
  int columns() const;

  // The emulator and what its callbacks noted; defined where the callbacks are.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;  // the emulator and what its callbacks noted
};

}  // namespace tessavox::testing
