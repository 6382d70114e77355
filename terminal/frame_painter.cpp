#include "terminal/frame_painter.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

namespace tessavox {
namespace {

// Rows of cells compare as bytes.
static_assert(std::has_unique_object_representations_v<Cell>);

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kGreyOnBlack = "\x1b[0;37;40m";
constexpr std::string_view kExactGreyOnBlack = "\x1b[0;38;2;170;170;170;48;2;0;0;0m";
constexpr std::string_view kClearWindow = "\x1b[H\x1b[2J";

// The Linux console's own cursor sizes (CSI ? n c): 2 underline, 4 lower half.
constexpr std::string_view kLinuxUnderline = "\x1b[?2c";
constexpr std::string_view kLinuxHalfBlock = "\x1b[?4c";
// DECSCUSR: 4 steady underline, 2 steady block (the nearest a terminal has to the PC's half block).
constexpr std::string_view kUnderline = "\x1b[4 q";
constexpr std::string_view kBlock = "\x1b[2 q";

// The most bells one presentation rings.
constexpr std::uint64_t kMostBells = 4;

// Writes of fewer than this many unchanged cells are cheaper than a cursor movement over them.
constexpr int kShortGap = 3;

// The last column of a row that holds anything but a blank; 0 for a blank row.
int lastTextColumn(const ScreenImage& screen, int row) {
  for (int column = ScreenImage::kColumns; column >= 1; --column) {
    if (screen.cell(row, column).code != ' ') return column;
  }
  return 0;
}

void moveTo(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

}  // namespace

int firstRowShown(const ScreenImage& screen, int windowRows) {
  if (windowRows >= ScreenImage::kRows) return 1;
  if (screen.cursorRow == ScreenImage::kRows) return 2;
  return lastTextColumn(screen, ScreenImage::kRows) > 0 ? 2 : 1;
}

FramePainter::FramePainter(PaintStyle style) : style_(std::move(style)) {}

void FramePainter::invalidate() {
  drawn_ = false;
  noticeShown_ = false;
}

void FramePainter::givenBack() {
  invalidate();
  cursorShown_ = true;
  shapeSent_ = false;
  cursorRow_ = 0;
}

void FramePainter::paint(const ScreenImage& screen, int rows, int columns, std::string& out) {
  out_ = &out;
  if (rows < kViewRows || columns < ScreenImage::kColumns) {
    drawNotice(columns);
  } else {
    // After a clear of the model the terminal is erased for real, and with it anything that wrote
    // on it meanwhile, instead of only the cells that changed; a view that moves shows other rows
    // on every row of the window.
    if (screen.clears != clearsSeen_ || firstRowShown(screen, rows) != top_ ||
        std::min(rows, ScreenImage::kRows) != shownRows_) {
      drawn_ = false;
    }
    if (drawn_) {
      drawChanges(screen);
    } else {
      drawAll(screen, rows);
    }
    placeCursor(screen);
  }
  ringBells(screen);
  out_ = nullptr;
}

bool FramePainter::inView(int row) const { return row >= top_ && row < top_ + shownRows_; }

int FramePainter::windowRow(int row) const { return row - top_ + 1; }

void FramePainter::drawNotice(int columns) {
  if (noticeShown_) return;
  *out_ += kHideCursor;
  *out_ += kResetColours;
  *out_ += kClearWindow;
  *out_ += kTooSmallNotice.substr(0, static_cast<std::size_t>(columns));
  noticeShown_ = true;
  drawn_ = false;
  cursorShown_ = false;
  cursorRow_ = 0;
}

void FramePainter::beginCells() {
  if (cursorShown_) *out_ += kHideCursor;
  cursorShown_ = false;
  if (style_.noColor) {
    *out_ += kResetColours;
  } else {
    *out_ += style_.trueColor ? kExactGreyOnBlack : kGreyOnBlack;
  }
}

void FramePainter::drawAll(const ScreenImage& screen, int rows) {
  clearsSeen_ = screen.clears;
  top_ = firstRowShown(screen, rows);
  shownRows_ = std::min(rows, ScreenImage::kRows);
  *out_ += kHideCursor;
  cursorShown_ = false;
  *out_ += kResetColours;
  *out_ += kClearWindow;
  beginCells();
  for (int row = 1; row <= ScreenImage::kRows; ++row) {
    shown_[row - 1] = {};
    if (!inView(row)) continue;
    // In the terminal's own colours the erase has made the blanks already.
    const int last = style_.noColor ? lastTextColumn(screen, row) : ScreenImage::kColumns;
    if (last == 0) continue;
    moveTo(*out_, windowRow(row), 1);
    for (int column = 1; column <= last; ++column) {
      const Cell& cell = screen.cell(row, column);
      *out_ += style_.charset.glyph(cell.code);
      shown_[row - 1][column - 1] = cell;
    }
  }
  *out_ += kResetColours;
  // After column 80 the terminal's wrap is pending: the next move must be explicit.
  cursorRow_ = 0;
  drawn_ = true;
  noticeShown_ = false;
}

void FramePainter::drawChanges(const ScreenImage& screen) {
  bool cellsBegun = false;
  for (int row = top_; row < top_ + shownRows_; ++row) {
    const int at = windowRow(row);
    auto& shownRow = shown_[row - 1];
    // Most rows are as shown: a countdown second changes one.
    if (std::memcmp(screen.cells[row - 1].data(), shownRow.data(), sizeof(shownRow)) == 0) continue;
    for (int column = 1; column <= ScreenImage::kColumns; ++column) {
      const Cell& cell = screen.cell(row, column);
      if (cell == shownRow[column - 1]) continue;
      if (!cellsBegun) beginCells();
      cellsBegun = true;
      if (cursorRow_ == at && cursorColumn_ <= column && column - cursorColumn_ <= kShortGap) {
        // Rewriting the few unchanged cells in between is shorter than moving over them.
        for (int c = cursorColumn_; c < column; ++c) *out_ += style_.charset.glyph(shownRow[c - 1].code);
      } else {
        moveTo(*out_, at, column);
      }
      *out_ += style_.charset.glyph(cell.code);
      shownRow[column - 1] = cell;
      cursorRow_ = column < ScreenImage::kColumns ? at : 0;
      cursorColumn_ = column + 1;
    }
  }
  if (cellsBegun) *out_ += kResetColours;
}

void FramePainter::placeCursor(const ScreenImage& screen) {
  // Where the model has it (a pending wrap shows in column 80), shaped and shown as it says. Only
  // the last screen can have it above the view (at the top left, while the function-key line
  // keeps the view down).
  const int row = std::clamp(windowRow(screen.cursorRow), 1, shownRows_);
  const int column = std::min(screen.cursorColumn, ScreenImage::kColumns);
  if (row != cursorRow_ || column != cursorColumn_) {
    moveTo(*out_, row, column);
    cursorRow_ = row;
    cursorColumn_ = column;
  }
  if (screen.cursorVisible) {
    if (!shapeSent_ || shapeShown_ != screen.cursorShape) {
      const bool underline = screen.cursorShape == CursorShape::underline;
      if (style_.linuxConsole) {
        *out_ += underline ? kLinuxUnderline : kLinuxHalfBlock;
      } else {
        *out_ += underline ? kUnderline : kBlock;
      }
      shapeShown_ = screen.cursorShape;
      shapeSent_ = true;
    }
    if (!cursorShown_) *out_ += kShowCursor;
    cursorShown_ = true;
  } else if (cursorShown_) {
    *out_ += kHideCursor;
    cursorShown_ = false;
  }
}

void FramePainter::ringBells(const ScreenImage& screen) {
  // A bell per request since the last presentation; a burst is cut short, as a PC's beeps would
  // merge into one sound anyway.
  if (screen.bells > bellsRung_) {
    const std::uint64_t bells = std::min(screen.bells - bellsRung_, kMostBells);
    out_->append(static_cast<std::size_t>(bells), '\a');
  }
  bellsRung_ = screen.bells;
}

void FramePainter::paintLast(const ScreenImage* screen, int rows, CursorAtEnd where, std::string& out) {
  out += kHideCursor;
  out += kResetColours;
  if (noticeShown_ || screen == nullptr) {
    // Nothing of the screen is shown: the notice, or nothing at all, stays.
    if (noticeShown_ && where == CursorAtEnd::belowText) moveTo(out, 2, 1);
    return;
  }
  // The screen once more in the terminal's own colours, so that what stays after the end belongs
  // to the terminal's theme.
  top_ = firstRowShown(*screen, rows);
  shownRows_ = std::min(rows, ScreenImage::kRows);
  out += kClearWindow;
  int lastRow = 0;
  for (int row = top_; row < top_ + shownRows_; ++row) {
    const int last = lastTextColumn(*screen, row);
    if (last == 0) continue;
    lastRow = windowRow(row);
    moveTo(out, lastRow, 1);
    for (int column = 1; column <= last; ++column) out += style_.charset.glyph(screen->cell(row, column).code);
  }
  if (where == CursorAtEnd::asModel) {
    moveTo(out, std::clamp(windowRow(screen->cursorRow), 1, shownRows_),
           std::min(screen->cursorColumn, ScreenImage::kColumns));
  } else if (lastRow < rows) {
    moveTo(out, lastRow + 1, 1);
  } else {
    // The text reaches the window's last row: a line feed there scrolls a fresh row in.
    moveTo(out, rows, 1);
    out += '\n';
  }
}

}  // namespace tessavox
