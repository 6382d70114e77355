/*
 * Builds a fresh screen for each table row and checks which screen row firstRowShown puts at the
 * top of the window.
 */
#include "terminal/frame_painter.h"
#include "console/text_screen.h"

#include <gtest/gtest.h>

namespace tessavox {
namespace {

TEST(FramePainter, FirstRowShownMovesDownOnlyForRow25InA24RowWindow) {
  struct Case {
    const char* name;
    int windowRows;
    bool functionKeyLine;
    bool textOnRow25;
    int cursorRow;
    int first;
  };
  // Each of the last three cases gives a single reason for 2, so a condition that stops working
  // fails its own case.
  const Case table[] = {
      {"25 rows show all", 25, true, false, 25, 1},        {"more rows show all", 40, true, false, 25, 1},
      {"24 rows, row 25 empty", 24, false, false, 9, 1},   {"24 rows, function-key line", 24, true, false, 9, 2},
      {"24 rows, text on row 25", 24, false, true, 12, 2}, {"24 rows, cursor on row 25", 24, false, false, 25, 2},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    TextScreen screen;
    screen.setFunctionKeyLine(c.functionKeyLine);
    if (c.textOnRow25) {
      screen.locate(25, 70);
      screen.printText("REPORT", false);
    }
    // Set last because locate moved the cursor to row 25: left there, it would give 2 by itself
    // and hide whether the text counts.
    screen.setCursor(c.cursorRow, 1);
    EXPECT_EQ(firstRowShown(screen.image(), c.windowRows), c.first);
  }
}

}  // namespace
}  // namespace tessavox
