#pragma once
// Turns the screen model into the bytes that show it on a terminal: everything or only the cells
// that changed, through the window's view, then the cursor and the bells; and the last screen once
// more at the end. It does no I/O: the Terminal sends what it paints.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/character_set.h"
#include "terminal/screen_image.h"

namespace tessavox {

// The notice shown while the window is smaller than the screen, or than its 24-row view.
inline constexpr std::string_view kTooSmallNotice = "TESSAVOX needs 80x25; enlarge the window";
// The terminal's colours back, and its cursor shown: how every frame and every restore ends.
inline constexpr std::string_view kResetColours = "\x1b[0m";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";

// The fewest rows the screen is shown in: 24 show it through a view of 24 of its 25 rows.
inline constexpr int kViewRows = 24;

// The screen's first row that a window of `windowRows` shows: 1, or, in a 24-row window, 2 while
// row 25 holds text (the function-key line, a report that scrolled) or the cursor.
int firstRowShown(const ScreenImage& screen, int windowRows);

// Where the cursor is left when the terminal is given back.
enum class CursorAtEnd : std::uint8_t {
  asModel,    // where the screen model has it (after X: the top left of the empty screen)
  belowText,  // at the start of the row below the last one that holds text (an end by a signal,
              // a suspend), so that what the shell writes next follows the screen
};

// How the painter writes.
struct PaintStyle {
  bool noColor = false;       // the terminal's own colours instead of grey on black
  bool trueColor = false;     // the exact grey #AAAAAA instead of SGR 37 on 40
  bool linuxConsole = false;  // the Linux console's own cursor sizes instead of DECSCUSR
  CharacterSet charset;       // the character set the glyphs are written in
};

// What the terminal shows, as far as this program has painted it, and how to paint what comes next.
class FramePainter {
 public:
  explicit FramePainter(PaintStyle style = {});

  // Appends the next frame for a window of `rows` x `columns` to `out`: the notice while the window
  // is too small; otherwise everything (at first, after a clear of the model, when the view moves,
  // after invalidate()) or only the cells that changed; then the cursor, placed, shaped and shown as
  // the model has it, and a bell per new bell request. Appends nothing when nothing changed.
  void paint(const ScreenImage& screen, int rows, int columns, std::string& out);
  // Appends what stays after the end: `screen` once more in the terminal's own colours (nothing
  // while the notice is shown, or without a screen), and the cursor placed as told.
  void paintLast(const ScreenImage* screen, int rows, CursorAtEnd where, std::string& out);
  // Makes the next frame draw everything.
  void invalidate();
  // The terminal was given back: its cursor is shown in its own shape, at a place not known.
  void givenBack();
  // Whether a cursor shape of ours was sent since the start or the last givenBack(): the user's
  // own shape must then be put back.
  bool shapeSent() const { return shapeSent_; }
  // Whether the terminal shows the screen as painted (not the notice, nor waiting to draw it all).
  bool drawn() const { return drawn_ && !noticeShown_; }

 private:
  void drawNotice(int columns);
  void drawAll(const ScreenImage& screen, int rows);
  void drawChanges(const ScreenImage& screen);
  void placeCursor(const ScreenImage& screen);
  void ringBells(const ScreenImage& screen);
  void beginCells();
  bool inView(int row) const;
  int windowRow(int row) const;

  PaintStyle style_;            // colours, cursor sizes, character set
  std::string* out_ = nullptr;  // the frame being painted
  // What the terminal shows of each of the screen's rows, as far as we painted it.
  std::array<std::array<Cell, ScreenImage::kColumns>, ScreenImage::kRows> shown_{};
  bool drawn_ = false;                               // shown_ is on the terminal (false: draw everything)
  bool noticeShown_ = false;                         // the too-small notice is on the terminal instead
  std::uint64_t clearsSeen_ = 0;                     // the model's clears up to the last full drawing
  int top_ = 1;                                      // the screen's row on the window's first row
  int shownRows_ = ScreenImage::kRows;               // how many of the screen's rows the window shows
  bool cursorShown_ = true;                          // the terminal's cursor is visible (it is, at start)
  bool shapeSent_ = false;                           // a cursor shape of ours was sent
  CursorShape shapeShown_ = CursorShape::underline;  // the shape last sent
  int cursorRow_ = 0;                                // where the terminal's cursor is, on the window (0: not known)
  int cursorColumn_ = 0;                             // its column (0: not known)
  std::uint64_t bellsRung_ = 0;                      // bell requests of the model already rung
};

}  // namespace tessavox
