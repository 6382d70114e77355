#pragma once
// What the terminal shows of the PC's text screen: its cells, its cursor, and the clears and bells
// asked for so far.

#include <array>
#include <cstdint>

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

// The screen as a presenter reads it; the text screen keeps its state in one of these.
struct ScreenImage {
  static constexpr int kRows = 25;     // height
  static constexpr int kColumns = 80;  // width

  // The cell at row, column (both from 1).
  const Cell& cell(int row, int column) const { return cells[row - 1][column - 1]; }

  std::array<std::array<Cell, kColumns>, kRows> cells{};  // the character cells
  int cursorRow = 1;                                      // 1 to 25
  int cursorColumn = 1;                                   // 1 to 81 (81: wrap pending)
  bool cursorVisible = false;                             // shown only during number entry
  CursorShape cursorShape = CursorShape::underline;       // the shape when shown
  std::uint64_t clears = 0;  // clears of the screen: a presenter erases the terminal for real after one
  std::uint64_t bells = 0;   // bell requests: a presenter rings once per request
};

}  // namespace tessavox
