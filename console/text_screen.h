#pragma once
// The 80 x 25 text screen: the cells, the cursor and the print operations that the program draws with.

#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/screen_image.h"

namespace tessavox {

// Receives every character written on the screen while the printer echo is on.
class PrinterEcho {
 public:
  virtual ~PrinterEcho() = default;
  // One character as written, or 13 and 10 for a line end.
  virtual void echo(std::uint8_t code) = 0;
};

// The screen model. No terminal I/O: the Terminal presents it.
class TextScreen {
 public:
  static constexpr int kRows = ScreenImage::kRows;        // height
  static constexpr int kColumns = ScreenImage::kColumns;  // width

  TextScreen();

  // Blanks all 25 rows (row 25 shows the function-key line while it is on); cursor to 1,1.
  void clearScreen();
  // Moves the cursor; "Illegal function call" for a row or column out of range.
  void locate(int row, int column);
  // Writes the text by the fit rule, then a line end when lineEnd is set. CR and LF make line ends.
  void printText(std::string_view text, bool lineEnd);
  // Writes a number in the free number format, then as printText.
  void printNumber(float value, bool lineEnd);
  void printNumber(double value, bool lineEnd);
  void printNumber(std::int32_t value, bool lineEnd);
  // Writes a number through the digit template "#" or "##", character by character.
  void printField(std::string_view digitTemplate, float value, bool lineEnd);
  void printField(std::string_view digitTemplate, double value, bool lineEnd);
  void printField(std::string_view digitTemplate, std::int32_t value, bool lineEnd);

  // Writes one printable character by the character rule (wrap first when column 81 is pending).
  void writeChar(std::uint8_t code);
  // The line end of the text area: column 1, then down one row or scroll rows 1 to 24.
  void lineEnd();
  // The line end as a terminal makes it (the failure report): on row 25 the whole screen scrolls.
  void terminalLineEnd();
  // Makes a pending wrap happen now (cursor at column 81 moves to column 1 of the next row).
  void resolvePendingWrap();
  // Puts the cursor at a cell without any other effect (the line editor steps it back and forth).
  void setCursor(int row, int column);

  // The cursor's row, 1 to 25.
  int cursorRow() const { return image_.cursorRow; }
  // The cursor's column, 1 to 81 (81: wrap pending).
  int cursorColumn() const { return image_.cursorColumn; }
  // Whether the cursor is shown (only while a number is typed).
  bool cursorVisible() const { return image_.cursorVisible; }
  // The cursor's shape when shown.
  CursorShape cursorShape() const { return image_.cursorShape; }
  // Shows or hides the cursor, with the given shape.
  void showCursor(bool visible, CursorShape shape = CursorShape::underline);

  // Whether row 25 shows the function-key line.
  bool functionKeyLine() const { return functionKeyLine_; }
  // Switches the function-key line; draws it or blanks row 25, leaving the cursor where it was.
  void setFunctionKeyLine(bool on);

  // The cell at row, column (both from 1).
  const Cell& cell(int row, int column) const { return image_.cell(row, column); }
  // The whole screen as the terminal presents it.
  const ScreenImage& image() const { return image_; }
  // One row's characters as text (codes as bytes), 80 of them.
  std::string rowText(int row) const;
  // The whole screen as 25 lines of text, for tests and snapshots; trailing blanks cut.
  std::string toString() const;

  // Asks the terminal for the console bell; the presenter rings once per request.
  void ringBell() { ++image_.bells; }
  // Bell requests so far.
  std::uint64_t bells() const { return image_.bells; }
  // Counts the clears of the screen, so that a presenter erases the terminal for real after one
  // (whatever else wrote on it meanwhile goes too).
  std::uint64_t clears() const { return image_.clears; }
  // Counts every change of cells or cursor: how a test or a fuzz target that watches the screen
  // tells whether it changed since it last looked, and how much drawing an entry cost. The
  // terminal needs no count: it compares the cells with what it last sent.
  std::uint64_t revision() const { return revision_; }

  // The printer echo target, or null while the echo is off.
  void setPrinterEcho(PrinterEcho* echo) { echo_ = echo; }
  // Whether the printer echo is on.
  bool printerEchoOn() const { return echo_ != nullptr; }
  // While held, nothing written is echoed (the line editor echoes only the finished line).
  void holdEcho(bool held) { echoHeld_ = held; }

 private:
  void scrollTextArea();
  void scrollWholeScreen();
  void echo(std::uint8_t code);
  void drawFunctionKeyLine();
  void touch() { ++revision_; }  // every change of cells or cursor counts for revision()

  ScreenImage image_;             // the cells, the cursor, the clears and bells
  bool functionKeyLine_ = false;  // row 25 shows the function-key line
  std::uint64_t revision_ = 0;    // changes so far
  PrinterEcho* echo_ = nullptr;   // the printer echo, or null
  bool echoHeld_ = false;         // the line editor holds the echo back
};

}  // namespace tessavox
