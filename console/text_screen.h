#pragma once
// The 80 x 25 text screen: the cells, the cursor and the print operations that the program draws with.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessavox {

// One character cell.
struct Cell {
  std::uint8_t code = 32;  // code page 437 character
  std::uint8_t attr = 7;   // attribute; always 7, light grey on black
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The cursor's shape while it is shown.
enum class CursorShape : std::uint8_t {
  underline,  // overwrite mode: scan lines 7 to 7
  halfBlock,  // insert mode: scan lines 4 to 7
};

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
  static constexpr int kRows = 25;     // height
  static constexpr int kColumns = 80;  // width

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
  int cursorRow() const { return cursorRow_; }
  // The cursor's column, 1 to 81 (81: wrap pending).
  int cursorColumn() const { return cursorColumn_; }
  // Whether the cursor is shown (only while a number is typed).
  bool cursorVisible() const { return cursorVisible_; }
  // The cursor's shape when shown.
  CursorShape cursorShape() const { return cursorShape_; }
  // Shows or hides the cursor, with the given shape.
  void showCursor(bool visible, CursorShape shape = CursorShape::underline);

  // Whether row 25 shows the function-key line.
  bool functionKeyLine() const { return functionKeyLine_; }
  // Switches the function-key line; draws it or blanks row 25, leaving the cursor where it was.
  void setFunctionKeyLine(bool on);

  // The cell at row, column (both from 1).
  const Cell& cell(int row, int column) const { return cells_[row - 1][column - 1]; }
  // One row's characters as text (codes as bytes), 80 of them.
  std::string rowText(int row) const;
  // The whole screen as 25 lines of text, for tests and snapshots; trailing blanks cut.
  std::string toString() const;

  // Asks the terminal for the console bell; the presenter rings once per request.
  void ringBell() { ++bells_; }
  // Bell requests so far.
  std::uint64_t bells() const { return bells_; }
  // Counts the clears of the screen, so that a presenter erases the terminal for real after one
  // (whatever else wrote on it meanwhile goes too).
  std::uint64_t clears() const { return clears_; }
  // Counts every change of cells or cursor, so that a presenter can tell whether to draw.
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
  void touch() { ++revision_; }

  std::array<std::array<Cell, kColumns>, kRows> cells_{};  // the character cells
  int cursorRow_ = 1;                                      // 1 to 25
  int cursorColumn_ = 1;                                   // 1 to 81
  bool cursorVisible_ = false;                             // shown only during number entry
  CursorShape cursorShape_ = CursorShape::underline;       // the shape when shown
  bool functionKeyLine_ = false;                           // row 25 shows the function-key line
  std::uint64_t bells_ = 0;                                // bell requests
  std::uint64_t clears_ = 0;                               // clears of the screen
  std::uint64_t revision_ = 0;                             // changes so far
  PrinterEcho* echo_ = nullptr;                            // the printer echo, or null
  bool echoHeld_ = false;                                  // the line editor holds the echo back
};

}  // namespace tessavox
