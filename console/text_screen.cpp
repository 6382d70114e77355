/*
 * Turns text, numbers and line ends into changes of a grid of cells and a cursor. Printed
 * characters end in writeChar and line breaks in lineEnd, and both also feed the printer echo. A
 * full row leaves the cursor at column 81, and the wrap waits until more is written. Rows and
 * columns count from 1, the cell array from 0.
 */
#include "console/text_screen.h"

#include <algorithm>

#include "numbers/number_format.h"
#include "runtime/program_end.h"

namespace tessavox {

TextScreen::TextScreen() = default;

void TextScreen::clearScreen() {
  for (auto& row : image_.cells) row.fill(Cell{});
  if (functionKeyLine_) drawFunctionKeyLine();
  image_.cursorRow = 1;
  image_.cursorColumn = 1;
  image_.cursorVisible = false;
  ++image_.clears;
  touch();
}

void TextScreen::locate(int row, int column) {
  const int lastRow = functionKeyLine_ ? kRows - 1 : kRows;
  if (row < 1 || row > lastRow || column < 1 || column > kColumns) {
    fatalError(error::illegalFunctionCall);
  }
  image_.cursorRow = row;
  image_.cursorColumn = column;
  image_.cursorVisible = false;
  touch();
}

void TextScreen::printText(std::string_view text, bool endLine) {
  // At column 76 five columns are left, so ABCDE fits and leaves the cursor at 81; at 78 only
  // three are left, so the whole text starts on the next row. Text already at column 1 is not
  // moved, and beyond 80 characters it wraps in writeChar.
  const int columnsLeft = kColumns + 1 - image_.cursorColumn;
  if (static_cast<int>(text.size()) > columnsLeft && image_.cursorColumn > 1) lineEnd();
  for (const char ch : text) {
    const auto code = static_cast<std::uint8_t>(ch);
    if (code == 13 || code == 10) {
      lineEnd();
    } else {
      writeChar(code);
    }
  }
  if (endLine) lineEnd();
}

void TextScreen::printNumber(float value, bool endLine) { printText(formatFree(value), endLine); }
void TextScreen::printNumber(double value, bool endLine) { printText(formatFree(value), endLine); }
void TextScreen::printNumber(std::int32_t value, bool endLine) { printText(formatFree(value), endLine); }

namespace {
template <class T>
void writeField(TextScreen& screen, std::string_view digitTemplate, T value, bool endLine) {
  // Goes straight to writeChar, past the fit rule of printText, so a field can be split across two
  // rows.
  for (const char ch : formatField(digitTemplate, value)) {
    screen.writeChar(static_cast<std::uint8_t>(ch));
  }
  if (endLine) screen.lineEnd();
}
}  // namespace

void TextScreen::printField(std::string_view t, float value, bool endLine) { writeField(*this, t, value, endLine); }
void TextScreen::printField(std::string_view t, double value, bool endLine) { writeField(*this, t, value, endLine); }
void TextScreen::printField(std::string_view t, std::int32_t value, bool endLine) {
  writeField(*this, t, value, endLine);
}

void TextScreen::writeChar(std::uint8_t code) {
  // The wrap is made before the cell is written, which keeps the column index below 80 and echoes
  // the line end ahead of the character.
  if (image_.cursorColumn > kColumns) lineEnd();
  image_.cells[image_.cursorRow - 1][image_.cursorColumn - 1] = Cell{code, 7};
  ++image_.cursorColumn;
  echo(code);
  touch();
}

void TextScreen::lineEnd() {
  image_.cursorColumn = 1;
  // From row 25 the cursor goes to row 24 and the text area scrolls, so what stands on row 25
  // survives.
  if (image_.cursorRow == kRows) {
    image_.cursorRow = kRows - 1;
    scrollTextArea();
  } else if (image_.cursorRow == kRows - 1) {
    scrollTextArea();
  } else {
    ++image_.cursorRow;
  }
  echo(13);
  echo(10);
  touch();
}

void TextScreen::terminalLineEnd() {
  image_.cursorColumn = 1;
  // From row 24 this steps down to row 25 without a scroll, where lineEnd would scroll the text
  // area.
  if (image_.cursorRow == kRows) {
    scrollWholeScreen();
  } else {
    ++image_.cursorRow;
  }
  echo(13);
  echo(10);
  touch();
}

void TextScreen::resolvePendingWrap() {
  if (image_.cursorColumn > kColumns) lineEnd();
}

void TextScreen::setCursor(int row, int column) {
  image_.cursorRow = std::clamp(row, 1, kRows);
  image_.cursorColumn = std::clamp(column, 1, kColumns + 1);
  touch();
}

void TextScreen::showCursor(bool visible, CursorShape shape) {
  image_.cursorVisible = visible;
  image_.cursorShape = shape;
  touch();
}

void TextScreen::setFunctionKeyLine(bool on) {
  functionKeyLine_ = on;
  if (on) {
    drawFunctionKeyLine();
  } else {
    image_.cells[kRows - 1].fill(Cell{});
  }
  touch();
}

std::string TextScreen::rowText(int row) const {
  std::string text;
  text.reserve(kColumns);
  for (const Cell& c : image_.cells[row - 1]) text.push_back(static_cast<char>(c.code));
  return text;
}

std::string TextScreen::toString() const {
  std::string out;
  for (int row = 1; row <= kRows; ++row) {
    std::string line = rowText(row);
    // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    if (row < kRows) out += '\n';
  }
  return out;
}

void TextScreen::scrollTextArea() {
  // Array rows 1 to 23 move to 0 to 22. Moving front to back suits this overlap, because the
  // target begins before the source.
  std::move(image_.cells.begin() + 1, image_.cells.begin() + (kRows - 1), image_.cells.begin());
  image_.cells[kRows - 2].fill(Cell{});
}

void TextScreen::scrollWholeScreen() {
  std::move(image_.cells.begin() + 1, image_.cells.end(), image_.cells.begin());
  image_.cells[kRows - 1].fill(Cell{});
}

void TextScreen::echo(std::uint8_t code) {
  // Codes written while the echo is held are dropped, not kept for later.
  if (echo_ != nullptr && !echoHeld_) echo_->echo(code);
}

void TextScreen::drawFunctionKeyLine() {
  auto& row = image_.cells[kRows - 1];
  row.fill(Cell{});
  for (int key = 1; key <= 10; ++key) {
    const std::string number = std::to_string(key);
    for (std::size_t i = 0; i < number.size(); ++i) {
      // Each key has eight columns: key 10 starts at index 72 and fills columns 73 and 74.
      row[(key - 1) * 8 + i] = Cell{static_cast<std::uint8_t>(number[i]), 7};
    }
  }
}

}  // namespace tessavox
