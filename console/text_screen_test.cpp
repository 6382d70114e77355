/*
 * Checks the screen model by drawing on a fresh TextScreen and reading back its cells, row text
 * and cursor. Tables cover the fit rule for text and numbers and the limits of locate, with a new
 * screen for each case so that no cursor or scroll carries over. Single tests cover clearing, both
 * kinds of line end, the pending wrap and the function-key line.
 */
#include "console/text_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/program_end.h"
#include "testing/program_ends.h"

namespace tessavox {
namespace {

// A place on the screen, counted from 1; as a cursor its column may be 81, when a wrap is pending.
struct Position {
  int row;
  int column;
};

Position cursorOf(const TextScreen& s) { return {s.cursorRow(), s.cursorColumn()}; }

TEST(TextScreen, ClearBlanksEveryRowAndHomesTheCursor) {
  TextScreen s;
  // Row 25 can be reached here because the function-key line is off; text there shows that the
  // clear goes beyond the text area.
  s.locate(25, 1);
  s.printText("BOTTOM", false);
  s.clearScreen();
  EXPECT_EQ(s.rowText(25), std::string(80, ' '));
  EXPECT_EQ(s.cursorRow(), 1);
  EXPECT_EQ(s.cursorColumn(), 1);
  EXPECT_EQ(s.cell(1, 1).attr, 7);
}

TEST(TextScreen, ClearRedrawsTheFunctionKeyLineWhileItIsOn) {
  TextScreen s;
  s.setFunctionKeyLine(true);
  s.clearScreen();
  EXPECT_EQ(s.rowText(25), "1       2       3       4       5       6       7       8       9       10      ");
}

TEST(TextScreen, PrintTextFitRule) {
  struct Case {
    const char* name;
    int column;
    std::string text;
    bool lineEnd;
    Position start;  // where the first character lands
    Position after;  // the cursor afterwards
  };
  // From column 78 three columns are left, too few for five characters; from 76 exactly five are
  // left, and the cursor rests at 81. The eighty characters also end at 81, so their line end is
  // the only move down. The hundred start at column 1 and are not moved: 80 fill row 10 and 20 go
  // to row 11.
  const Case cases[] = {
      {"five at 78 moves to next row", 78, "ABCDE", false, {11, 1}, {11, 6}},
      {"five at 76 fits", 76, "ABCDE", false, {10, 76}, {10, 81}},
      {"eighty from 1 with line end leaves no empty row", 1, std::string(80, 'A'), true, {10, 1}, {11, 1}},
      {"hundred from 1 wraps 20 onto next row", 1, std::string(100, 'A'), false, {10, 1}, {11, 21}},
      {"empty text at 80 stays", 80, "", false, {10, 80}, {10, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen s;
    s.locate(10, c.column);
    s.printText(c.text, c.lineEnd);
    // Empty text has no first character to look for.
    if (!c.text.empty()) {
      EXPECT_EQ(s.cell(c.start.row, c.start.column).code, c.text[0]);
    }
    EXPECT_EQ(cursorOf(s).row, c.after.row);
    EXPECT_EQ(cursorOf(s).column, c.after.column);
  }
}

// n cells read from a position on, continuing at column 1 of the next row.
std::string cellsFrom(const TextScreen& s, Position from, std::size_t n) {
  std::string text;
  // Reading three cells from row 10, column 79 takes columns 79 and 80, then column 1 of row 11.
  for (int row = from.row, column = from.column; text.size() < n; ++column) {
    if (column > TextScreen::kColumns) {
      ++row;
      column = 1;
    }
    text.push_back(static_cast<char>(s.cell(row, column).code));
  }
  return text;
}

TEST(TextScreen, NumbersFollowTheFitRuleAndFieldsDoNot) {
  struct Case {
    const char* name;
    int column;
    // A lambda without captures converts to this pointer; the literal inside it picks the float,
    // double or integer overload.
    void (*print)(TextScreen&);
    Position start;       // where the first character lands
    std::string written;  // what stands there from then on
    Position after;       // the cursor afterwards
  };
  // The blanks around a number count for the fit: ' 3 ' needs three columns, ' 1D+17 ' seven. The
  // fields ignore the fit: '%96' puts two characters on row 10 and one on row 11, and ' 5' leaves
  // its blank at column 80 and its digit on row 11, so the line end reaches row 12.
  const Case cases[] = {
      {"' 3 ' at 79 needs 3 columns, has 2",
       79,
       [](TextScreen& s) { s.printNumber(3.0f, false); },
       {11, 1},
       " 3 ",
       {11, 4}},
      {"'-5 ' at 78 fits exactly", 78, [](TextScreen& s) { s.printNumber(-5, false); }, {10, 78}, "-5 ", {10, 81}},
      {"' 1D+17 ' moves as a whole",
       76,
       [](TextScreen& s) { s.printNumber(1e17, false); },
       {11, 1},
       " 1D+17 ",
       {11, 8}},
      {"'%96' at 79 is written across the row end",
       79,
       [](TextScreen& s) { s.printField("#", 96.0f, false); },
       {10, 79},
       "%96",
       {11, 2}},
      {"' 5' at 80 then line end", 80, [](TextScreen& s) { s.printField("##", 5, true); }, {10, 80}, " 5", {12, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen s;
    s.locate(10, c.column);
    c.print(s);
    EXPECT_EQ(cellsFrom(s, c.start, c.written.size()), c.written);
    EXPECT_EQ(cursorOf(s).row, c.after.row);
    EXPECT_EQ(cursorOf(s).column, c.after.column);
  }
}

TEST(TextScreen, LineEndOnRow24ScrollsTheTextAreaOnly) {
  TextScreen s;
  s.locate(1, 1);
  s.printText("FIRST", true);
  s.locate(25, 1);
  s.printText("KEEP", false);
  s.locate(24, 1);
  // The line end scrolls rows 1 to 24 up by one: FIRST leaves the screen, LAST moves to row 23 and
  // row 24 becomes blank, while KEEP stays.
  s.printText("LAST", true);
  EXPECT_EQ(s.rowText(1).substr(0, 5), std::string(5, ' '));
  EXPECT_EQ(s.rowText(23).substr(0, 4), "LAST");
  EXPECT_EQ(s.rowText(24), std::string(80, ' '));
  EXPECT_EQ(s.rowText(25).substr(0, 4), "KEEP");
  EXPECT_EQ(s.cursorRow(), 24);
}

TEST(TextScreen, LineEndOnRow25MovesToRow24AndScrolls) {
  TextScreen s;
  s.locate(2, 1);
  // This marker on row 2 must turn up on row 1, which shows that the text area scrolled although
  // the line end came from row 25.
  s.printText("TWO", false);
  s.locate(25, 1);
  s.printText("KEEP", true);
  EXPECT_EQ(s.cursorRow(), 24);
  EXPECT_EQ(s.cursorColumn(), 1);
  EXPECT_EQ(s.rowText(1).substr(0, 3), "TWO");
  EXPECT_EQ(s.rowText(25).substr(0, 4), "KEEP");
}

TEST(TextScreen, TerminalLineEndOnRow25ScrollsTheWholeScreen) {
  TextScreen s;
  s.locate(25, 1);
  s.printText("REPORT", false);
  // Unlike lineEnd, this carries row 25 up to row 24 and leaves the cursor on the new blank row
  // 25.
  s.terminalLineEnd();
  EXPECT_EQ(s.rowText(24).substr(0, 6), "REPORT");
  EXPECT_EQ(s.rowText(25), std::string(80, ' '));
  EXPECT_EQ(s.cursorRow(), 25);
}

TEST(TextScreen, LocateRefusesPositionsOutsideTheScreen) {
  struct Case {
    int row;
    int column;
    bool functionKeyLine;
    bool accepted;
  };
  // Row 25 is accepted only while the function-key line is off. Column 81 is refused, although
  // printing can leave the cursor there.
  const Case cases[] = {
      {1, 1, false, true},  {25, 80, false, true}, {0, 1, false, false}, {26, 1, false, false},
      {1, 0, false, false}, {1, 81, false, false}, {25, 1, true, false}, {24, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column << " fkeys " << c.functionKeyLine);
    TextScreen s;
    s.setFunctionKeyLine(c.functionKeyLine);
    EXPECT_EQ(fatalErrorOf([&] { s.locate(c.row, c.column); }), c.accepted ? 0 : error::illegalFunctionCall);
  }
}

TEST(TextScreen, PendingWrapEndsAtLocate) {
  TextScreen s;
  s.locate(5, 80);
  s.printText("X", false);
  EXPECT_EQ(s.cursorColumn(), 81);
  // The pending wrap is nothing but column 81, so a new position discards it: Y lands at 7,1 and
  // not one row further down.
  s.locate(7, 1);
  s.printText("Y", false);
  EXPECT_EQ(s.cell(7, 1).code, 'Y');
  EXPECT_EQ(s.rowText(6), std::string(80, ' '));
}

TEST(TextScreen, CarriageReturnAndLineFeedInTextEndTheLine) {
  TextScreen s;
  s.locate(3, 10);
  // Each of the two codes makes a full line end by itself, so B and C both start at column 1 of a
  // new row.
  s.printText("A\rB\nC", false);
  EXPECT_EQ(s.cell(3, 10).code, 'A');
  EXPECT_EQ(s.cell(4, 1).code, 'B');
  EXPECT_EQ(s.cell(5, 1).code, 'C');
}

TEST(TextScreen, FunctionKeyLineOffBlanksRow25AndKeepsTheCursor) {
  TextScreen s;
  s.locate(12, 40);
  s.setFunctionKeyLine(true);
  // Key 10 starts after nine slots of eight columns, at column 73.
  EXPECT_EQ(s.cell(25, 73).code, '1');
  EXPECT_EQ(s.cell(25, 74).code, '0');
  s.setFunctionKeyLine(false);
  EXPECT_EQ(s.rowText(25), std::string(80, ' '));
  EXPECT_EQ(s.cursorRow(), 12);
  EXPECT_EQ(s.cursorColumn(), 40);
}

}  // namespace
}  // namespace tessavox
