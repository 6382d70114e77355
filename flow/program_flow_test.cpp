#include "flow/program_flow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "testing/screens.h"
#include "testing/session.h"

namespace tessavox {
namespace {

using screens::linesOf;
using screens::overlay;

constexpr std::string_view kTitleScreen = screens::kTitle;

constexpr std::string_view kExitPrompt = "PRESS X TO EXIT, ANY OTHER KEY TO CONTINUE ";

std::string rowOf(std::string_view screen, int row) { return linesOf(screen).at(row - 1); }

TEST(SelectionRule, OnlyNumbersStrictlyBetween0And15StartARun) {
  struct Case {
    float selection;
    bool starts;
  };
  const Case cases[] = {
      {0.0f, false},
      {-0.0f, false},
      {-1.0f, false},
      {15.0f, false},
      {16.0f, false},
      {1.0f, true},
      {14.0f, true},
      {0.5f, true},
      {14.9f, true},
      {std::numeric_limits<float>::denorm_min(), true},
      {std::nextafter(15.0f, 0.0f), true},
      {std::numeric_limits<float>::infinity(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    EXPECT_EQ(selectionStartsRun(c.selection), c.starts);
  }
}

TEST(ProgramFlow, TitleScreenWithTheMinutesPrompt) {
  Session s;
  CursorPlace cursor{};
  s.snapshot().then([&](Session& self) { cursor = self.cursor(); });
  EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
  EXPECT_EQ(s.snapshots().at(0), kTitleScreen);
  EXPECT_EQ(cursor, (CursorPlace{9, 67}));
}

TEST(ProgramFlow, MinutesBecomeSeconds) {
  struct Case {
    const char* typed;
    float seconds;
  };
  const Case cases[] = {
      {"2.5", 150.0f}, {"0", 0.0f}, {"-1", -60.0f}, {"0.51", 30.599998f}, {"5.6E36", 3.36E38f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Session s;
    float seconds = -12345;
    s.entry(c.typed).then([&](Session& self) { seconds = self.program().flow.secondsPerFrequency; });
    EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
    EXPECT_EQ(seconds, c.seconds);
  }
}

TEST(ProgramFlow, MinutesBeyondTheSingleRangeAfterTimes60AreOverflow) {
  Session s;
  s.entry("6E36");
  const SessionResult result = s.run();
  ASSERT_EQ(result.how, SessionEnd::program);
  EXPECT_EQ(result.programEnd.kind, EndKind::fatal);
  EXPECT_EQ(result.programEnd.errorNumber, error::overflow);
}

TEST(ProgramFlow, NumbersOutsideTheRuleShowTheNextPage) {
  for (const char* typed : {"", "0", "-1", "15", "16"}) {
    SCOPED_TRACE(typed);
    Session s;
    CursorPlace cursor{};
    s.entry("0").entry(typed).snapshot().then([&](Session& self) { cursor = self.cursor(); });
    EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
    const std::string& page = s.snapshots().at(0);
    EXPECT_EQ(rowOf(page, 6).substr(0, 14), "    BAD BREATH");
    EXPECT_EQ(rowOf(page, 22), "                 PAGE 2 OF 15              YOUR SELECTION -->   ?");
    EXPECT_EQ(cursor, (CursorPlace{22, 67}));
  }
}

// Each number reaches the run as typed: with no minutes the run reads the list and shows the
// exit prompt at once.
TEST(ProgramFlow, NumbersInsideTheRuleReachTheRunUnchanged) {
  for (const float selection : {1.0f, 14.0f, 0.5f, 14.9f}) {
    SCOPED_TRACE(selection);
    Session s;
    float seen = 0;
    std::string screen;
    s.entry("0").entry(std::to_string(selection)).then([&](Session& self) {
      seen = self.program().flow.selection;
      screen = self.screen();
    });
    EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
    EXPECT_EQ(seen, selection);
    EXPECT_EQ(rowOf(screen, 23), std::string(20, ' ') + "PRESS X TO EXIT, ANY OTHER KEY TO CONTINUE");
  }
}

// Page 15 leads back to page 1 without any step of the restart point: the list's read position,
// the tone duration and the seconds stay as they were.
TEST(ProgramFlow, PageFifteenIsFollowedByPageOneWithoutTheTitle) {
  Session s;
  s.entry("2");
  for (int page = 1; page < 15; ++page) s.entry("");
  s.snapshot().then([](Session& self) {
    self.program().frequencies.readValue();
    self.program().flow.toneDuration = 0;
  });
  s.entry("").snapshot();
  EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
  EXPECT_EQ(rowOf(s.snapshots().at(0), 22), "                 PAGE 15 OF 15             YOUR SELECTION -->   ?");
  EXPECT_EQ(rowOf(s.snapshots().at(0), 20), "    END OF LIST - PRESS <RETURN> TO GO TO BEGINNING OF LIST");
  EXPECT_EQ(rowOf(s.snapshots().at(1), 6).substr(0, 18), "    ABDOMINAL PAIN");
  EXPECT_EQ(rowOf(s.snapshots().at(1), 22), "                 PAGE 1 OF 15              YOUR SELECTION -->   ?");
  EXPECT_EQ(s.program().frequencies.readValue(), 0.0f);  // the second value of the list
  EXPECT_EQ(s.program().flow.toneDuration, 0.0);
  EXPECT_EQ(s.program().flow.secondsPerFrequency, 120.0f);
}

// Reaches the exit prompt through a run that plays nothing: no minutes, a number naming no bank.
Session& toExitPrompt(Session& s) { return s.entry("0").entry("0.5"); }

TEST(ExitPrompt, XOrLowerXEndsWithAClearedScreen) {
  for (const char key : {'X', 'x'}) {
    SCOPED_TRACE(key);
    Session s;
    toExitPrompt(s).press(keys::character(key));
    const SessionResult result = s.run();
    ASSERT_EQ(result.how, SessionEnd::program);
    EXPECT_EQ(result.programEnd.kind, EndKind::normal);
    EXPECT_EQ(s.screen(), std::string(24, '\n'));
    EXPECT_EQ(s.cursor(), (CursorPlace{1, 1}));
  }
}

TEST(ExitPrompt, AnyOtherKeyGoesOnToTheTitle) {
  KeyEvent altX = keys::character('x');
  altX.alt = true;
  altX.keystroke = Keystroke{0, altX.makeCode};  // a two-character key text, never equal to "x"
  const struct {
    const char* name;
    KeyEvent key;
  } cases[] = {
      {"Enter", keys::enter()},        {"Esc", keys::esc()}, {"blank", keys::character(' ')},
      {"digit", keys::character('5')}, {"Up", keys::up()},   {"F1", keys::function(1)},
      {"Y", keys::character('Y')},     {"Alt+X", altX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    toExitPrompt(s).press(c.key).snapshot();
    EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
    EXPECT_EQ(s.snapshots().at(0), kTitleScreen);
  }
}

// F10 while the prompt at the end of a run waits: a second prompt at the same place; a key other
// than X erases the line and the first prompt goes on waiting; X then ends the program.
TEST(ExitPrompt, F10DuringTheEndOfRunPromptNestsASecondOne) {
  Session s;
  toExitPrompt(s).press(keys::f10()).snapshot().press(keys::enter()).snapshot().press(keys::character('X'));
  const SessionResult result = s.run();
  ASSERT_EQ(result.how, SessionEnd::program);
  EXPECT_EQ(result.programEnd.kind, EndKind::normal);
  EXPECT_EQ(rowOf(s.snapshots().at(0), 23), std::string(20, ' ') + std::string(kExitPrompt.substr(0, 42)));
  EXPECT_EQ(s.snapshots().at(1), std::string(24, '\n'));
}

// What a session without F10 shows before every step, and the steps at which it waits.
struct Baseline {
  std::vector<std::string> before;  // the screen before step n, at index n
  std::uint64_t minutesStep = 0;    // the step of the minutes prompt
  std::uint64_t pageStep = 0;       // the step of page 1's prompt
  std::string minutesScreen;        // the screen while the minutes are typed
  std::string pageScreen;           // the screen while page 1's number is typed
};

Baseline baseline() {
  Baseline b;
  Session s;
  s.watchSteps([&](std::uint64_t step) {
    b.before.resize(step + 1);
    b.before[step] = s.screen();
  });
  s.then([&](Session& self) {
     b.minutesStep = self.program().stepCount;
     b.minutesScreen = self.screen();
   })
      .press(keys::enter())
      .then([&](Session& self) {
        b.pageStep = self.program().stepCount;
        b.pageScreen = self.screen();
      })
      .press(keys::enter())
      .stopBeforeStep(1000);
  s.run();
  return b;
}

// F10 before any step of the title screen or of page 1: the exit prompt comes over the screen as
// drawn so far; Enter erases it and drawing goes on with the step that was due, where the steps
// before the trap had put the cursor, so the screen comes out exactly as without F10.
TEST(ExitPrompt, F10BeforeEveryStepOfTheTitleAndOfAPage) {
  const Baseline b = baseline();
  ASSERT_GT(b.pageStep, b.minutesStep + 100);
  // Before step 3 the trap is not armed; a press during the arming comes once the handler is named.
  for (std::uint64_t n = 3; n <= b.pageStep; ++n) {
    SCOPED_TRACE(n);
    const bool onTitle = n <= b.minutesStep;
    const std::uint64_t trapStep = n == 3 ? 4 : n;
    Session s;
    s.pressBeforeStep(n, keys::f10());
    if (!onTitle) s.press(keys::enter());  // the minutes
    s.snapshot().press(keys::enter()).snapshot();
    EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
    ASSERT_EQ(s.snapshots().size(), 2u);
    EXPECT_EQ(s.snapshots()[0], overlay(b.before.at(trapStep), 23, 21, kExitPrompt));
    EXPECT_EQ(s.snapshots()[1], onTitle ? b.minutesScreen : b.pageScreen);
  }
}

}  // namespace
}  // namespace tessavox
