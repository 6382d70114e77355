/*
 * Drives number entry at three levels: LineEditor fed key by key, inputNumber run against a
 * scripted screen and keyboard, and pollKey on a bare buffer. One table of key sequences serves
 * both of the first two levels, so the text, position, insert mode and bells the editor reports
 * are also checked as cells, cursor and bells on the screen. Entry bundles the screen, the buffer
 * and the scripted waits. A script that runs out throws from within the wait, which leaves the
 * screen mid-edit for inspection. Programs that end are observed as a thrown ProgramEnd.
 */
#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/program_end.h"
#include "testing/scripted_keys.h"

namespace tessavox {
namespace {

// Goes through uint8_t because plain char may be signed: '\xe1' must become 225, not a negative
// value, which the braces would also reject as narrowing. The scan code stays 0, since a text
// character is told by its code alone.
constexpr Keystroke ch(char c) { return Keystroke{static_cast<std::uint8_t>(c), 0}; }
constexpr Keystroke kEnter{13, 28};
constexpr Keystroke kBackspace{8, 14};
constexpr Keystroke kTab{9, 15};
constexpr Keystroke kEsc{27, 1};
constexpr Keystroke kCtrlB{2, 48};
constexpr Keystroke kCtrlC{3, 46};
constexpr Keystroke kCtrlE{5, 18};
constexpr Keystroke kCtrlF{6, 33};
constexpr Keystroke kCtrlG{7, 34};
constexpr Keystroke kCtrlJ{10, 36};
constexpr Keystroke kCtrlK{11, 37};
constexpr Keystroke kCtrlN{14, 49};
constexpr Keystroke kCtrlR{18, 19};
constexpr Keystroke kCtrlT{20, 20};
constexpr Keystroke kCtrlU{21, 22};
constexpr Keystroke kCtrlBackslash{28, 43};
constexpr Keystroke kCtrlBracket{29, 27};
// From here to Shift+Tab the character code is 0, so the scan code alone tells the keys apart. The
// keys above carry both, and the editor acts on their character code.
constexpr Keystroke kHome{0, 71};
constexpr Keystroke kUp{0, 72};
constexpr Keystroke kLeft{0, 75};
constexpr Keystroke kRight{0, 77};
constexpr Keystroke kEnd{0, 79};
constexpr Keystroke kIns{0, 82};
constexpr Keystroke kDel{0, 83};
constexpr Keystroke kCtrlLeft{0, 115};
constexpr Keystroke kCtrlRight{0, 116};
constexpr Keystroke kCtrlEnd{0, 117};
constexpr Keystroke kF1{0, 59};
constexpr Keystroke kF10{0, 68};
constexpr Keystroke kAltX{0, 45};
constexpr Keystroke kShiftTab{0, 15};
// The mark 224 with scan code 75 must be classified exactly as kLeft, whose scan code it shares.
constexpr Keystroke kGreyLeft{224, 75};

// Appends b to its own copy of a, so a case reads left to right in typing order. The left operand
// must already be a vector, which is why single keys in the tables are wrapped in
// std::vector{...}.
std::vector<Keystroke> operator+(std::vector<Keystroke> a, const std::vector<Keystroke>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<Keystroke> text(std::string_view s) { return charactersOf(s); }

// One number entry on a fresh screen, with the keys the test scripts.
struct Entry {
  // The declaration order matters: waits binds to keyboard, and input binds to screen, keyboard
  // and waits, so each must be constructed before its user. The bell lambda captures this, so an
  // Entry has to stay where it was built; a copy would still work on the members of the old one.
  TextScreen screen;
  KeyboardBuffer keyboard;
  ScriptedKeys waits{keyboard};
  int bells = 0;
  LineInput input{screen, keyboard, waits, [this] { ++bells; }};

  // Runs an entry that the script leaves waiting for a key; the screen then shows it mid-edit.
  void runUnfinished(std::string_view prompt = "N") { EXPECT_THROW(inputNumber(input, prompt), ScriptExhausted); }
  // Keys typed before the entry starts.
  void typeAhead(const std::vector<Keystroke>& keys) {
    for (const Keystroke& k : keys) keyboard.push(k);
  }
  // Drops the trailing blanks so that expectations can be short. On a blank row find_last_not_of
  // gives npos, and npos + 1 wraps to 0, so the whole row is erased and the result is empty.
  std::string row(int r) const {
    std::string t = screen.rowText(r);
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
  }
};

// One row of the key table, run both on the bare editor and on the screen. For the screen run the
// keys must not end the entry, since that run expects the script to be exhausted, and the text
// must fit the 77 columns after the prompt, because the padding is computed as 77 minus its size
// without a sign.
struct EditCase {
  const char* name;
  std::vector<Keystroke> keys;  // typed one at a time
  std::string text;             // the line afterwards
  int position;                 // the editing position afterwards
  bool insert;                  // insert mode afterwards
  int bells;                    // bells sounded
};

const std::vector<EditCase>& editCases() {
  // Built once and shared by both table tests. Tab places 8 - position % 8 blanks: 6 from position
  // 2, but 8 from position 8. Word right stops at the start of the next word and treats commas and
  // periods like blanks: in "ab cd,,ef" it goes from 0 to 3 and then to 7. Word left from the end
  // of "ab  cd  " first passes the blanks and then the word, ending at 4.
  static const std::vector<EditCase> cases{
      {"characters are placed", text("12"), "12", 2, false, 0},
      {"control codes are text", {ch(1), ch(4), ch(15), ch(26)}, "\x01\x04\x0f\x1a", 4, false, 0},
      {"high codes are text", {ch('\x7f'), ch('\xe1'), ch('\xff')}, "\x7f\xe1\xff", 3, false, 0},
      {"code 253 is dropped", text("1") + std::vector{Keystroke{253, 0}} + text("2"), "12", 2, false, 0},
      {"Backspace deletes before the position", text("123") + std::vector{kBackspace}, "12", 2, false, 0},
      {"Backspace at 0 deletes the first character", text("123") + std::vector{kHome, kBackspace}, "23", 0, false, 0},
      {"Backspace on an empty line", {kBackspace}, "", 0, false, 0},
      {"Backspace keeps insert mode", text("12") + std::vector{kIns, kBackspace}, "1", 1, true, 0},
      {"Del deletes at the position", text("123") + std::vector{kLeft, kLeft, kDel}, "13", 1, false, 0},
      {"Del at the end does nothing", text("12") + std::vector{kDel}, "12", 2, false, 0},
      {"Del keeps insert mode", text("12") + std::vector{kHome, kIns, kDel}, "2", 0, true, 0},
      {"Left at 0 does nothing", text("1") + std::vector{kLeft, kLeft}, "1", 0, false, 0},
      {"Ctrl+] is Left", text("12") + std::vector{kCtrlBracket}, "12", 1, false, 0},
      {"grey Left is Left", text("12") + std::vector{kGreyLeft}, "12", 1, false, 0},
      {"marked key without scan code is dropped", text("1") + std::vector{Keystroke{224, 0}}, "1", 1, false, 0},
      {"redirected 224 and 240 are characters",
       text("5") + std::vector{Keystroke{224, 0, true}, Keystroke{240, 0, true}}, "5\xe0\xf0", 3, false, 0},
      {"redirected NUL is no key", text("1") + std::vector{Keystroke{0, 0, true}} + text("2"), "12", 2, false, 0},
      {"Right moves within the line", text("123") + std::vector{kHome, kRight}, "123", 1, false, 0},
      {"Right at the end places a blank", text("5") + std::vector{kRight}, "5 ", 2, false, 0},
      {"Ctrl+backslash is Right", text("5") + std::vector{kCtrlBackslash}, "5 ", 2, false, 0},
      {"Home and End", text("123") + std::vector{kHome, kEnd}, "123", 3, false, 0},
      {"Ctrl+K is Home", text("123") + std::vector{kCtrlK}, "123", 0, false, 0},
      {"Ctrl+N is End", text("123") + std::vector{kHome, kCtrlN}, "123", 3, false, 0},
      {"word left over blanks then the word", text("ab  cd  ") + std::vector{kCtrlLeft}, "ab  cd  ", 4, false, 0},
      {"word left twice", text("ab  cd") + std::vector{kCtrlLeft, kCtrlB}, "ab  cd", 0, false, 0},
      {"word right", text("ab cd,,ef") + std::vector{kHome, kCtrlRight}, "ab cd,,ef", 3, false, 0},
      {"word right twice", text("ab cd,,ef") + std::vector{kHome, kCtrlRight, kCtrlF}, "ab cd,,ef", 7, false, 0},
      {"word right stops at the end", text("ab cd..") + std::vector{kLeft, kLeft, kLeft, kCtrlRight}, "ab cd..", 7,
       false, 0},
      {"Ctrl+End deletes to the end", text("12345") + std::vector{kLeft, kLeft, kCtrlEnd}, "123", 3, false, 0},
      {"Ctrl+E is Ctrl+End", text("12345") + std::vector{kHome, kCtrlE}, "", 0, false, 0},
      {"Esc deletes the line", text("12345") + std::vector{kLeft, kEsc}, "", 0, false, 0},
      {"Ctrl+U is Esc", text("12345") + std::vector{kCtrlU}, "", 0, false, 0},
      {"Tab to the next multiple of 8", text("12") + std::vector{kTab}, "12      ", 8, false, 0},
      {"Tab at a multiple of 8 places 8", text("12345678") + std::vector{kTab}, "12345678        ", 16, false, 0},
      {"Tab inserts in insert mode", text("12") + std::vector{kHome, kRight, kIns, kTab}, "1       2", 8, true, 0},
      {"overwrite replaces", text("1234") + std::vector{kHome} + text("ab"), "ab34", 2, false, 0},
      {"overwrite grows past the end", text("1234") + std::vector{kLeft} + text("abc"), "123abc", 6, false, 0},
      {"insert moves the rest right", text("1234") + std::vector{kHome, kIns} + text("ab"), "ab1234", 2, true, 0},
      {"Ctrl+R toggles insert", {kCtrlR, kCtrlR, kCtrlR}, "", 0, true, 0},
      {"Home ends insert mode", {kIns, kHome}, "", 0, false, 0},
      {"End ends insert mode", {kIns, kEnd}, "", 0, false, 0},
      {"Left ends insert mode", {kIns, kLeft}, "", 0, false, 0},
      {"Right ends insert mode", text("1") + std::vector{kHome, kIns, kRight}, "1", 1, false, 0},
      {"word moves end insert mode", {kIns, kCtrlLeft}, "", 0, false, 0},
      {"Ctrl+End ends insert mode", {kIns, kCtrlEnd}, "", 0, false, 0},
      {"Esc ends insert mode", {kIns, kEsc}, "", 0, false, 0},
      {"Ctrl+J ends insert mode and does nothing else", text("1") + std::vector{kIns, kCtrlJ}, "1", 1, false, 0},
      {"F1 and F10: nothing, no bell", text("1") + std::vector{kIns, kF1, kF10}, "1", 1, true, 0},
      {"unrecognised extended keys: nothing", text("1") + std::vector{Keystroke{0, 200}}, "1", 1, false, 0},
      {"Up rings and keeps insert mode", text("1") + std::vector{kIns, kUp}, "1", 1, true, 1},
      {"keys without use ring", {kCtrlG, kAltX, kShiftTab, Keystroke{0, 3}, Keystroke{31, 12}}, "", 0, false, 5},
  };
  return cases;
}

TEST(LineEditor, KeyTable) {
  for (const EditCase& c : editCases()) {
    SCOPED_TRACE(c.name);
    LineEditor editor;
    int bells = 0;
    for (const Keystroke& k : c.keys) {
      // A dropped keystroke yields no value and is not fed, so it can neither ring nor change the
      // insert mode.
      if (const auto key = classifyKeystroke(k)) bells += editor.feed(*key).bells;
      // Settling after each key imitates slow typing: the group never holds more than one
      // character, so position and text are current before the next key.
      bells += editor.settle().bells;
    }
    EXPECT_EQ(editor.text(), c.text);
    EXPECT_EQ(editor.position(), c.position);
    EXPECT_EQ(editor.insertMode(), c.insert);
    EXPECT_EQ(bells, c.bells);
  }
}

TEST(LineEditor, KeyTableOnTheScreen) {
  for (const EditCase& c : editCases()) {
    SCOPED_TRACE(c.name);
    Entry e;
    e.screen.locate(5, 1);
    // The keys arrive while the entry is waiting, one per wait, which gives the same sequence of
    // feed and settle as in KeyTable.
    e.waits.oneByOne(c.keys);
    e.runUnfinished();
    // The line follows the prompt; what it lost is covered with blanks.
    EXPECT_EQ(e.screen.rowText(5), ("N? " + c.text).append(77 - c.text.size(), ' '));
    EXPECT_EQ(e.screen.cursorRow(), 5);
    // "N? " takes columns 1 to 3, so position 0 is column 4.
    EXPECT_EQ(e.screen.cursorColumn(), 4 + c.position);
    EXPECT_TRUE(e.screen.cursorVisible());
    // The shape is the one sign of insert mode on the screen, so it has to follow each key that
    // ends the mode as well as those that toggle it.
    EXPECT_EQ(e.screen.cursorShape(), c.insert ? CursorShape::halfBlock : CursorShape::underline);
    EXPECT_EQ(e.bells, c.bells);
  }
}

TEST(LineEditor, TypeaheadIsPlacedInGroupsOfSixteen) {
  LineEditor editor;
  std::vector<int> placedAt;  // the characters fed when a placement happened
  for (int i = 1; i <= 20; ++i) {
    // Feeds the digits 1 to 9, 0, 1 and so on without settling, as if further keys were always
    // waiting.
    const EditResult r = editor.feed({ClassifiedKey::Kind::character, static_cast<std::uint8_t>('0' + i % 10)});
    if (r.changed) {
      placedAt.push_back(i);
      EXPECT_EQ(r.changedFrom, 0);
    }
  }
  // The 16th character fills the group and places it whole; characters 17 to 20 then start a new
  // group of four.
  EXPECT_EQ(placedAt, std::vector<int>{16});
  EXPECT_EQ(editor.length(), 16);
  EXPECT_EQ(editor.groupSize(), 4);

  const EditResult rest = editor.settle();
  EXPECT_TRUE(rest.changed);
  EXPECT_EQ(rest.changedFrom, 16);
  EXPECT_EQ(editor.length(), 20);

  // Any other key places the group before it acts.
  editor.feed(ClassifiedKey{ClassifiedKey::Kind::character, 'x'});
  // The change reported here belongs to the waiting x, placed at 20 before Home moves the
  // position. Home itself alters no text, so without that order x would end up at the front of the
  // line.
  const EditResult home = editor.feed(ClassifiedKey{ClassifiedKey::Kind::extended, 71});
  EXPECT_TRUE(home.changed);
  EXPECT_EQ(home.changedFrom, 20);
  EXPECT_EQ(editor.text().substr(16), "7890x");
  EXPECT_EQ(editor.position(), 0);
}

TEST(LineEditor, TypeaheadBurstOnTheScreenIsOneDrawing) {
  // A burst typed while the editor is busy costs one redraw of the moved tail, not one per key.
  auto revisionsFor = [](bool burst) {
    Entry e;
    e.screen.locate(5, 1);
    // Home and Ins put the position before 26 letters, so each placement has to redraw the whole
    // tail behind it.
    e.waits.typeSlowly("abcdefghijklmnopqrstuvwxyz").oneByOne({kHome, kIns});
    if (burst) {
      e.waits.burst(text("1234"));
    } else {
      e.waits.typeSlowly("1234");
    }
    std::vector<std::uint64_t> revisions;
    // Records the screen's revision at every wait, that is, once the work for the keys received so
    // far is done.
    e.waits.onBlock = [&] { revisions.push_back(e.screen.revision()); };
    e.runUnfinished();
    EXPECT_EQ(e.row(5), "N? 1234abcdefghijklmnopqrstuvwxyz");
    // The 26 letters, Home and Ins take waits 0 to 27, so index 28 is the wait at which they are
    // drawn and no digit has arrived. The difference is the cost of the digits alone.
    return revisions.back() - revisions[28];
  };
  // A burst of four draws the tail once, slow typing four times. The factor 3 instead of 4 leaves
  // room for changes that do not grow with the number of drawings.
  EXPECT_LT(revisionsFor(true) * 3, revisionsFor(false));
}

TEST(LineEditor, KeysTypedAheadAreAcceptedAtOnce) {
  Entry e;
  e.screen.locate(3, 10);
  e.typeAhead(text("5") + std::vector{kEnter} + text("7"));
  EXPECT_EQ(inputNumber(e.input, "N"), 5.0f);
  // The buffer held a complete entry, so there was no reason to wait.
  EXPECT_EQ(e.waits.blocks(), 0u);
  EXPECT_FALSE(e.screen.cursorVisible());
  EXPECT_EQ(e.row(3), "         N? 5");
  EXPECT_EQ(e.keyboard.size(), 1u);  // the next entry's key stays in the buffer
}

TEST(LineEditor, CursorShownOnlyWhileWaiting) {
  Entry e;
  e.screen.locate(3, 1);
  std::vector<bool> shown;
  e.waits.onBlock = [&] { shown.push_back(e.screen.cursorVisible()); };
  e.waits.typeSlowly("1").oneByOne({kEnter});
  EXPECT_EQ(inputNumber(e.input, "N"), 1.0f);
  // One wait before the 1 and one before Enter, both with the cursor on; it is off again once the
  // entry returns.
  EXPECT_EQ(shown, (std::vector<bool>{true, true}));
  EXPECT_FALSE(e.screen.cursorVisible());
  EXPECT_GE(e.waits.services(), e.waits.blocks());
}

TEST(LineEditor, InsertModeIsOffAtTheNextEntry) {
  Entry e;
  e.screen.locate(3, 1);
  e.waits.oneByOne({kIns, ch('1'), kEnter});
  EXPECT_EQ(inputNumber(e.input, "N"), 1.0f);
  // The script is used up, so this second entry stops at its first wait, before any key could have
  // changed the mode. The first entry ended with insert mode on, and it must not carry over.
  e.runUnfinished();
  EXPECT_EQ(e.screen.cursorShape(), CursorShape::underline);
}

TEST(LineEditor, TheTwoHundredFiftySixthCharacterRings) {
  Entry e;
  e.screen.locate(3, 1);
  e.typeAhead(text(std::string(255, '0')));
  // The 255 zeros are placed as 15 groups of 16 and a last group of 15. The 5 would be the 256th
  // character, so it is refused with a bell; the value stays 0 and the entry can still be ended
  // with Enter.
  e.waits.typeSlowly("5").oneByOne({kEnter});
  EXPECT_EQ(inputNumber(e.input, "N"), 0.0f);
  EXPECT_EQ(e.bells, 1);

  LineEditor editor;
  for (int i = 0; i < 250; ++i) editor.feed(ClassifiedKey{ClassifiedKey::Kind::character, '1'});
  // Feeding placed 15 groups, 240 characters; settling adds the remaining 10.
  editor.settle();
  // Tab would need 6 blanks: refused as a whole, with one bell.
  EXPECT_EQ(editor.feed(ClassifiedKey{ClassifiedKey::Kind::character, 9}).bells, 1);
  EXPECT_EQ(editor.length(), 250);
  // A group that does not fit is dropped whole.
  for (const char c : std::string("abcdef"))
    editor.feed(ClassifiedKey{ClassifiedKey::Kind::character, static_cast<std::uint8_t>(c)});
  // 250 + 6 = 256 is one too many, and the group is not cut down to the five that would fit.
  EXPECT_EQ(editor.settle().bells, 1);
  EXPECT_EQ(editor.length(), 250);
  // Overwriting inside a full line is allowed.
  for (int i = 0; i < 5; ++i) editor.feed(ClassifiedKey{ClassifiedKey::Kind::character, '2'});
  // These five fit exactly and bring the line to its limit of 255.
  editor.settle();
  editor.feed(ClassifiedKey{ClassifiedKey::Kind::extended, 71});
  editor.feed(ClassifiedKey{ClassifiedKey::Kind::character, '3'});
  // With insert mode off, the 3 replaces the character at position 0 and needs no room, so a full
  // line does not refuse it.
  const EditResult r = editor.settle();
  EXPECT_EQ(r.bells, 0);
  EXPECT_EQ(editor.length(), 255);
  EXPECT_EQ(editor.text().front(), '3');
}

TEST(LineEditor, LongLineContinuesOnTheRowsBelow) {
  Entry e;
  e.screen.locate(5, 1);
  const std::string digits = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += static_cast<char>('0' + i % 10);
    return s;
  }();
  // Row 5 has room for 77 digits after "N? "; the other 23 go to row 6. Home must therefore bring
  // the cursor back up a row.
  e.waits.typeSlowly(digits).oneByOne({kHome});
  e.runUnfinished();
  EXPECT_EQ(e.row(5), "N? " + digits.substr(0, 77));
  EXPECT_EQ(e.row(6), digits.substr(77));
  EXPECT_EQ(e.screen.cursorRow(), 5);
  EXPECT_EQ(e.screen.cursorColumn(), 4);

  Entry f;
  f.screen.locate(5, 1);
  // Esc empties a line that spans two rows, from a position on the first. The blanking has to
  // cover the old length, or the 23 digits on row 6 would remain.
  f.waits.typeSlowly(digits).oneByOne({kHome, kEsc});
  f.runUnfinished();
  EXPECT_EQ(f.row(5), "N?");
  EXPECT_EQ(f.row(6), "");
  EXPECT_EQ(f.screen.cursorColumn(), 4);
}

TEST(LineEditor, PromptEndingInTheLastColumnWrapsAtOnce) {
  Entry e;
  e.screen.locate(5, 78);
  // N goes to column 78 and "? " to 79 and 80. The full row moves the cursor on before a key is
  // typed, so it waits at the start of row 6.
  e.runUnfinished();
  EXPECT_EQ(e.screen.cursorRow(), 6);
  EXPECT_EQ(e.screen.cursorColumn(), 1);
}

// The prompt is one item of the text output and its "? " another: each moves to the next row on
// its own when it does not fit in what is left of the row.
TEST(LineEditor, PromptNearTheLastColumnThenItsQuestionMark) {
  struct Case {
    const char* name;
    int column;          // where the prompt starts on row 5
    std::string prompt;  // the caller's prompt
    std::string row5;    // what rows 5 and 6 show
    std::string row6;
    int entryRow;  // where the entry starts
    int entryColumn;
  };
  const std::string ten = "ABCDEFGHIJ";
  // Rows have 80 columns and the prompt takes 10. From 69 it ends at 78 and "? " just fits. From
  // 70 it ends at 79, and the two characters of "? " do not fit in one column. From 71 it ends at
  // 80. From 72 it would need column 81, so it moves down whole, and "? " follows it in columns 11
  // and 12.
  const Case cases[] = {
      {"both fit, the wrap after them is made at once", 69, ten, std::string(68, ' ') + ten + "?", "", 6, 1},
      {"the prompt fills the row, \"? \" goes below", 71, ten, std::string(70, ' ') + ten, "?", 6, 3},
      {"the prompt fits with one column left", 70, ten, std::string(69, ' ') + ten, "?", 6, 3},
      {"the prompt does not fit: it goes below, \"? \" after it", 72, ten, "", ten + "?", 6, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entry e;
    e.screen.locate(5, c.column);
    e.runUnfinished(c.prompt);
    EXPECT_EQ(e.row(5), c.row5);
    EXPECT_EQ(e.row(6), c.row6);
    EXPECT_EQ(e.screen.cursorRow(), c.entryRow);
    EXPECT_EQ(e.screen.cursorColumn(), c.entryColumn);
  }
}

TEST(LineEditor, LineFillingRow24ScrollsAndStepsBackAcrossTheRowStart) {
  Entry e;
  e.screen.locate(1, 1);
  // A marker on the top row: its disappearance proves that the screen scrolled.
  e.screen.printText("TOP", false);
  e.screen.locate(24, 1);
  e.waits.typeSlowly(std::string(77, '7')).oneByOne({kBackspace});
  e.runUnfinished();
  // The 77th character filled row 24 and the wrap scrolled the rows up at once.
  EXPECT_EQ(e.row(1), "");
  EXPECT_EQ(e.row(23), "N? " + std::string(76, '7'));
  EXPECT_EQ(e.row(24), "");
  EXPECT_EQ(e.screen.cursorRow(), 23);
  // After the scroll the entry starts on row 23, so its remembered start must move up with the
  // text. Deleting the 77th character leaves position 76, which is column 4 + 76 = 80 of that row.
  EXPECT_EQ(e.screen.cursorColumn(), 80);
}

TEST(LineEditor, CtrlTTogglesTheFunctionKeyLine) {
  Entry e;
  e.screen.locate(5, 1);
  e.waits.typeSlowly("12").oneByOne({kLeft, kCtrlT});
  e.runUnfinished();
  EXPECT_TRUE(e.screen.functionKeyLine());
  EXPECT_EQ(e.row(25), "1       2       3       4       5       6       7       8       9       10");
  // Position 1 after Left is column 5; drawing row 25 must not leave the cursor there.
  EXPECT_EQ(e.screen.cursorColumn(), 5);
  EXPECT_EQ(e.row(5), "N? 12");

  // The first entry was abandoned by an exception, but the function-key line is state of the
  // screen, so this Ctrl+T turns it off. Enter on an empty line then gives 0 rather than asking
  // again.
  e.waits.oneByOne({kCtrlT, kEnter});
  e.screen.locate(7, 1);
  EXPECT_EQ(inputNumber(e.input, "M"), 0.0f);
  EXPECT_FALSE(e.screen.functionKeyLine());
  EXPECT_EQ(e.row(25), "");
}

// One refused entry. The rows are listed from the top down to the second prompt, so a case gives
// only the row where they end.
struct RedoCase {
  const char* name;
  std::string typed;
  int promptRow;
  std::vector<std::string> rows;  // the rows up to the one with the prompt asked again
  int secondPromptRow;            // where the prompt is asked again
};

TEST(LineEditor, RefusedEntryAsksAgainBelow) {
  const RedoCase cases[] = {
      {"not a number", "abc", 9, {"", "                     N? abc", "OLD", "Redo from start", "N? 5"}, 12},
      {"overflow", "1E39", 9, {"", "                     N? 1E39", "OLD", "Overflow", "Redo from start", "N? 5"}, 13},
      {"type mismatch",
       "5.5%",
       9,
       {"", "                     N? 5.5%", "OLD", "Type mismatch", "Redo from start", "N? 5"},
       13},
      {"near the bottom the rows scroll",
       "abc",
       22,
       {"                     N? abc", "OLD", "Redo from start", "N? 5"},
       24},
  };
  for (const RedoCase& c : cases) {
    SCOPED_TRACE(c.name);
    Entry e;
    e.screen.locate(c.promptRow + 1, 1);
    e.screen.printText("OLD", false);  // the row the cursor passes over keeps what it shows
    e.screen.locate(c.promptRow, 22);
    // The 5 answers the second prompt and is left without Enter, so the test sees the renewed
    // entry still being edited.
    e.waits.typeSlowly(c.typed).oneByOne({kEnter}).typeSlowly("5");
    e.runUnfinished();
    // Counts back from the last row: with 5 rows ending at 12 the first is 8. In the case near the
    // bottom, 4 rows ending at 24 start at 21, one row above where the prompt was written, because
    // the screen scrolled by one.
    const int first = c.secondPromptRow - static_cast<int>(c.rows.size()) + 1;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(e.row(first + static_cast<int>(i)), c.rows[i]) << "row " << first + i;
    }
    EXPECT_EQ(e.screen.cursorRow(), c.secondPromptRow);
    // The prompt is asked again from column 1, not from the original column 22: "N? 5" leaves the
    // cursor at 5.
    EXPECT_EQ(e.screen.cursorColumn(), 5);
  }
}

TEST(LineEditor, EnterEndsWhereverThePositionIs) {
  Entry e;
  e.screen.locate(5, 1);
  // Inserting 3 at the front leaves the position at 1 when Enter comes. The whole line is
  // converted, not just the part before the position.
  e.waits.typeSlowly("12").oneByOne({kHome, kIns}).typeSlowly("3").oneByOne({kEnter});
  EXPECT_EQ(inputNumber(e.input, "N"), 312.0f);
  EXPECT_EQ(e.row(5), "N? 312");
  EXPECT_EQ(e.screen.cursorRow(), 6);
  EXPECT_EQ(e.screen.cursorColumn(), 1);
}

// Collects the codes sent to the printer in order, so the whole output can be compared as one
// string.
struct Printer final : PrinterEcho {
  std::string received;
  void echo(std::uint8_t code) override { received += static_cast<char>(code); }
};

TEST(LineEditor, PrinterReceivesOnlyTheFinishedLine) {
  Entry e;
  Printer printer;
  e.screen.setPrinterEcho(&printer);
  e.screen.locate(5, 1);
  e.waits.typeSlowly("12").oneByOne({kBackspace}).typeSlowly("3").oneByOne({kLeft, kEnter});
  EXPECT_EQ(inputNumber(e.input, "N"), 13.0f);
  // The deleted 2 is absent and nothing is sent twice, because the line goes to the printer when
  // Enter ends it and not while it is edited.
  EXPECT_EQ(printer.received, "N? 13\r\n");
}

// "*Break*" itself is the first of the termination steps.
TEST(LineEditor, BreakMovesToTheEndOfTheLineDiscardsTheKeysAndEndsTheProgram) {
  const Keystroke breaks[] = {kCtrlC, kCtrlBreak};
  for (const Keystroke& brk : breaks) {
    SCOPED_TRACE(brk.code == 3 ? "Ctrl+C" : "Ctrl+Break");
    Entry e;
    e.screen.locate(5, 1);
    // Home moves the position away from the end, so the move to the end of the line can be seen.
    // The burst leaves 9 and Enter waiting behind the break, to show that they are discarded.
    e.waits.typeSlowly("12").oneByOne({kHome}).burst({brk, ch('9'), kEnter});
    try {
      inputNumber(e.input, "N");
      // Reached only if the entry returned a value instead of throwing.
      ADD_FAILURE() << "the entry returned";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.kind, EndKind::breakKey);
    }
    EXPECT_EQ(e.row(5), "N? 12");
    // Two characters after the prompt: 4 + 2 = 6.
    EXPECT_EQ(e.screen.cursorColumn(), 6);
    EXPECT_FALSE(e.keyboard.hasKey());
  }
}

TEST(LineEditor, EndOfInputDuringAnEntryIsInputPastEndOfFile) {
  Entry e;
  e.typeAhead(text("1"));
  // The mark is set while the 1 is still waiting. That key is accepted and shown first; the end
  // counts only when the entry needs another key.
  e.keyboard.markEndOfInput();
  try {
    inputNumber(e.input, "N");
    ADD_FAILURE() << "the entry returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.kind, EndKind::fatal);
    EXPECT_EQ(end.errorNumber, error::inputPastEndOfFile);
  }
  EXPECT_EQ(e.row(1), "N? 1");
}

TEST(PollKey, KeyTexts) {
  struct Case {
    const char* name;
    std::vector<Keystroke> waiting;
    KeyText expected;
    std::size_t left;  // keystrokes still waiting afterwards
  };
  // One call consumes keys that deliver nothing until it finds one that does or the buffer is
  // empty. For Ctrl+Break, x, y it returns x and leaves y, hence 1. A lone Ctrl+Break is removed
  // as well and gives the empty text.
  const Case cases[] = {
      {"empty buffer", {}, KeyText{}, 0},
      {"a letter", {ch('A')}, KeyText::of('A'), 0},
      {"Enter is one character", {kEnter}, KeyText::of(13), 0},
      {"F1", {kF1}, KeyText::extended(59), 0},
      {"Up", {kUp}, KeyText::extended(72), 0},
      {"F11", {Keystroke{0, 133}}, KeyText::extended(133), 0},
      {"grey Up is Up", {Keystroke{224, 72}}, KeyText::extended(72), 0},
      {"Ctrl+Break gives nothing", {kCtrlBreak}, KeyText{}, 0},
      {"Ctrl+Break is skipped", {kCtrlBreak, ch('x'), ch('y')}, KeyText::of('x'), 1},
      {"253 is skipped", {Keystroke{253, 0}, ch('1')}, KeyText::of('1'), 0},
      {"marked key without scan is skipped", {Keystroke{240, 0}, ch('1')}, KeyText::of('1'), 0},
      {"unrecognised extended key is skipped", {Keystroke{0, 150}, kF1}, KeyText::extended(59), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyboardBuffer keyboard;
    for (const Keystroke& k : c.waiting) keyboard.push(k);
    EXPECT_EQ(pollKey(keyboard), c.expected);
    EXPECT_EQ(keyboard.size(), c.left);
  }
}

TEST(PollKey, LettersAreNotFolded) {
  KeyboardBuffer keyboard;
  keyboard.push(ch('x'));
  EXPECT_NE(pollKey(keyboard), KeyText::of('X'));
}

TEST(PollKey, EndOfInputEndsTheProgram) {
  KeyboardBuffer keyboard;
  keyboard.push(ch('x'));
  keyboard.markEndOfInput();
  // The waiting key is still delivered although the end is already marked.
  EXPECT_EQ(pollKey(keyboard), KeyText::of('x'));
  try {
    pollKey(keyboard);
    ADD_FAILURE() << "pollKey returned";
  } catch (const ProgramEnd& end) {
    // Running out of input here is a normal end, whereas the same condition during a number entry
    // is a fatal error.
    EXPECT_EQ(end.kind, EndKind::normal);
  }
}

}  // namespace
}  // namespace tessavox
