#pragma once
// A terminal emulator in memory (libvterm) that tests feed with what the program sent and then
// read as a person reads a screen: the text of the rows, the colours, the cursor, the bells.

#include <memory>
#include <string>
#include <string_view>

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
  // The window's size.
  int rows() const;
  int columns() const;

  // The emulator and what its callbacks noted; defined where the callbacks are.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;  // the emulator and what its callbacks noted
};

}  // namespace tessavox::testing
