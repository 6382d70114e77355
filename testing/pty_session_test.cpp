// ctest label "threads": these tests start programs in pseudo-terminals; ThreadSanitizer runs them.
// End to end: the terminal layer's driver in a pseudo-terminal, read through libvterm as a person
// would see it.

#include "testing/pty_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/screens.h"

namespace tessavox::testing {
namespace {

bool rowIs(const PtySession& s, int row, std::string_view text) { return s.rowText(row) == text; }

// An entry a test hands the program replaces what the test's own process has of that name, as a
// sound server's address that this process carries must not win over the test's own server's.
TEST(PtySessionEnvironment, AnEntryOfTheTestReplacesTheInheritedOneOfItsName) {
  ::setenv("TESSAVOX_PROBE", "inherited", 1);
  PtyOptions options;
  options.environment = {"TESSAVOX_PROBE=handed"};
  PtySession s({"/usr/bin/env"}, options);
  EXPECT_EQ(s.waitForExit(), 0);
  ::unsetenv("TESSAVOX_PROBE");
  EXPECT_NE(s.text().find("TESSAVOX_PROBE=handed"), std::string::npos) << s.text();
  EXPECT_EQ(s.text().find("TESSAVOX_PROBE=inherited"), std::string::npos) << s.text();
}

TEST(TerminalEndToEnd, TypedLineCursorAndFunctionKeyLineShowAsTheModelHasThem) {
  PtySession s({TESSAVOX_TERMINAL_DEMO});
  ASSERT_TRUE(s.waitForText("TESSAVOX TERMINAL DEMO")) << s.text();
  // The first frame may reach the emulator in more than one read: wait for all of it.
  EXPECT_TRUE(s.waitUntil([](const PtySession& p) { return p.rowText(25) == screens::functionKeyLine(); }));
  EXPECT_EQ(s.rowText(25), screens::functionKeyLine());
  EXPECT_EQ(s.screen().colours(1, 1), "idx7/idx0");

  s.send("12");
  ASSERT_TRUE(s.waitUntil([](const PtySession& p) { return rowIs(p, 4, "? 12"); })) << s.text();
  ASSERT_TRUE(s.waitUntil([](const PtySession& p) { return p.screen().cursorColumn() == 5; }));
  EXPECT_TRUE(s.screen().cursorVisible());
  EXPECT_EQ(s.screen().cursorRow(), 4);
  EXPECT_EQ(s.screen().cursorShape(), VtermScreen::Shape::underline);

  // A control code typed shows as its glyph.
  s.send("\x01");
  ASSERT_TRUE(s.waitUntil([](const PtySession& p) { return rowIs(p, 4, "? 12\u263A"); })) << s.text();

  // Ins: the insert-mode cursor.
  s.send("\x1b[2~");
  ASSERT_TRUE(s.waitUntil([](const PtySession& p) { return p.screen().cursorShape() == VtermScreen::Shape::block; }));
  EXPECT_TRUE(s.screen().cursorVisible());

  // Keys arrive with the codes of the PC.
  s.send("\x1bOP");
  ASSERT_TRUE(s.waitUntil([](const PtySession& p) { return rowIs(p, 2, "KEY 0 59"); })) << s.text();
  s.send("\x1b[21;2~");
  ASSERT_TRUE(s.waitUntil([](const PtySession& p) { return rowIs(p, 2, "KEY 0 93"); })) << s.text();
  s.send("\x7f");
  ASSERT_TRUE(s.waitUntil([](const PtySession& p) { return rowIs(p, 4, "? 12"); })) << s.text();

  s.send("\r");
  EXPECT_EQ(s.waitForExit(), 0);
  // The last frame stays; the cursor is back, in the shape the terminal had at the start
  // (libvterm's blinking block, which it reported when asked).
  EXPECT_EQ(s.rowText(4), "? 12");
  EXPECT_EQ(s.rowText(25), screens::functionKeyLine());
  EXPECT_TRUE(s.screen().cursorVisible());
  EXPECT_EQ(s.screen().cursorShape(), VtermScreen::Shape::block);
  EXPECT_TRUE(s.screen().cursorBlinks());
  const std::string& out = s.output();
  EXPECT_EQ(out.substr(out.rfind("\x1b[0m\x1b[?25h")), "\x1b[0m\x1b[?25h\x1b[1 q");
}

TEST(TerminalEndToEnd, TerminalThatAnswersNothingIsWaitedForBrieflyAndRestoredWithTheDefault) {
  PtyOptions options;
  options.answerQueries = false;
  PtySession s({TESSAVOX_TERMINAL_DEMO}, options);
  ASSERT_TRUE(s.waitForText("TESSAVOX TERMINAL DEMO")) << s.text();
  s.send("7\r");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(s.rowText(4), "? 7");
  const std::string& out = s.output();
  EXPECT_EQ(out.substr(out.rfind("\x1b[0m\x1b[?25h")), "\x1b[0m\x1b[?25h\x1b[0 q");
}

TEST(TerminalEndToEnd, SmallWindowShowsANoticeAndTheScreenComesBackWhenItGrows) {
  PtyOptions options;
  options.rows = 23;  // 24 rows would show the screen through its view
  PtySession s({TESSAVOX_TERMINAL_DEMO}, options);
  ASSERT_TRUE(s.waitForText("TESSAVOX needs 80x25; enlarge the window")) << s.text();
  s.send("5");
  s.resize(25, 80);
  ASSERT_TRUE(s.waitForText("TESSAVOX TERMINAL DEMO")) << s.text();
  // So may the redraw after the resize.
  EXPECT_TRUE(s.waitUntil([](const PtySession& p) {
    return rowIs(p, 4, "? 5") && p.rowText(25) == screens::functionKeyLine();
  })) << s.text();
  EXPECT_EQ(s.rowText(25), screens::functionKeyLine());
  EXPECT_EQ(s.text().find("enlarge"), std::string::npos);
  s.send("\r");
  EXPECT_EQ(s.waitForExit(), 0);
}

}  // namespace
}  // namespace tessavox::testing
