// The F10 trap, the pause and the printer echo in whole sessions: the real program, keys pressed
// between steps or during the tones, time virtual.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/printer.h"
#include "flow/frequency_list.h"
#include "terminal/keystroke.h"
#include "testing/screens.h"
#include "testing/session.h"

namespace tessavox {
namespace {

using screens::linesOf;
using screens::overlay;

constexpr std::string_view kExitPrompt = "PRESS X TO EXIT, ANY OTHER KEY TO CONTINUE ";
constexpr std::string_view kMinutesPrompt = "INPUT NUMBER OF MINUTES PER FREQUENCY -->  ? ";
constexpr std::string_view kPagePrompt = "PAGE 1 OF 15              YOUR SELECTION -->   ? ";
const std::string kClearedScreen(24, '\n');
// The minutes prompt as a screen shows it, without its trailing blank.
constexpr std::string_view kMinutesPromptShown = kMinutesPrompt.substr(0, kMinutesPrompt.size() - 1);
const std::string kEndOfRunScreen =
    std::string(22, '\n') + std::string(20, ' ') + std::string(kExitPrompt.substr(0, 42)) + "\n\n";

// Minutes per frequency that give one and three countdown seconds per frequency.
constexpr std::string_view kOneSecond = "0.02";
constexpr std::string_view kThreeSeconds = "0.05";
// A fast tick while the eleventh tone of a run sounds, in its second countdown second.
constexpr std::uint64_t kDuringSecondTwo = 10 * 75 + 30;
// Bank 1 with one second per frequency: four frequencies of eight tones.
constexpr std::size_t kOneSecondRunTones = 32;

// One row of a screen, all 80 columns.
std::string fullRow(std::string_view screen, int row) {
  std::string line = linesOf(screen).at(static_cast<std::size_t>(row - 1));
  line.resize(80, ' ');
  return line;
}

bool showsPrompt(Session& s) { return s.program().screen.rowText(23).substr(20, kExitPrompt.size()) == kExitPrompt; }

std::string siteOf(const StepSite& site) { return std::string(site.file) + ":" + std::to_string(site.line); }

// Reaches bank 1 with the given minutes per frequency.
Session& toBankOne(Session& s, std::string_view minutes) { return s.entry(minutes).entry("1"); }

// Every exit prompt printed in a session.
struct TrapLog {
  std::vector<std::string> sites;      // where each step is in the program, by step number
  std::vector<std::uint64_t> prompts;  // per prompt: the step its trap run came before, or for
                                       // the call at the end of a run, the calling step
};

// A prompt is printed by the step that begins with the cursor at row 23, column 21 and leaves the
// prompt there with the cursor at row 24. Seen from the step after it: the print was one step
// back, its locate two, and the step the run came before (or that called it) three.
void watchPrompts(Session& s, TrapLog& log) {
  s.watchSteps([&s, &log, atPromptColumn = false](std::uint64_t step) mutable {
    log.sites.resize(step + 1);
    log.sites[step] = siteOf(s.program().site);
    const CursorPlace cursor = s.cursor();
    if (atPromptColumn && cursor == CursorPlace{24, 1} && showsPrompt(s)) {
      log.prompts.push_back(step - 3);
    }
    atPromptColumn = cursor == CursorPlace{23, 21};
  });
}

// What a session without F10 shows before one of its steps.
struct StepRecord {
  std::string screen;           // the screen
  CursorPlace cursor{};         // the cursor
  float timeRemaining = 0;      // the run's countdown
  std::uint64_t toneCalls = 0;  // tones queued so far, played or not
  std::string site;             // where the step is in the program
};

void recordSteps(Session& s, std::vector<StepRecord>& records) {
  s.watchSteps([&s, &records](std::uint64_t step) {
    records.resize(step + 1);
    const ToneGenerator& tones = s.program().tones;
    records[step] =
        StepRecord{s.screen(), s.cursor(), s.program().run.timeRemaining,
                   tones.tonesStarted() + static_cast<std::uint64_t>(tones.waitingTones()), siteOf(s.program().site)};
  });
}

// The steps at which countdown seconds begin: each lowers the countdown by one.
std::vector<std::uint64_t> countdownSeconds(const std::vector<StepRecord>& records) {
  std::vector<std::uint64_t> starts;
  for (std::size_t n = 1; n + 1 < records.size(); ++n) {
    if (records[n + 1].timeRemaining == records[n].timeRemaining - 1.0f) starts.push_back(n);
  }
  return starts;
}

std::vector<std::uint16_t> divisorsOf(const std::vector<ToneRecord>& tones) {
  std::vector<std::uint16_t> divisors;
  for (const ToneRecord& tone : tones) divisors.push_back(tone.divisor);
  return divisors;
}

// A whole run of bank 1 without F10, recorded step by step, and its tones.
struct Baseline {
  std::vector<StepRecord> steps;     // before every step, by number
  std::vector<std::uint16_t> tones;  // every tone's divisor, in order
  std::uint64_t secondTwo = 0;       // the first step of the run's second countdown second
  std::uint64_t secondThree = 0;     // and of its third
};

Baseline bankOneBaseline(std::string_view minutes) {
  Baseline b;
  Session s;
  recordSteps(s, b.steps);
  toBankOne(s, minutes).press(keys::character('X'));
  EXPECT_EQ(s.run().how, SessionEnd::program);
  b.tones = divisorsOf(s.tones());
  const std::vector<std::uint64_t> starts = countdownSeconds(b.steps);
  EXPECT_GE(starts.size(), 3u);
  if (starts.size() >= 3) {
    b.secondTwo = starts[1];
    b.secondThree = starts[2];
  }
  return b;
}

void expectNormalEnd(const SessionResult& result) {
  ASSERT_EQ(result.how, SessionEnd::program);
  EXPECT_EQ(result.programEnd.kind, EndKind::normal);
}

// The steps of one countdown second, in order.
constexpr const char* kCountdownSecond[] = {
    "lower the countdown",
    "locate 4,30",
    "label and hours",
    "first colon",
    "minutes",
    "second colon",
    "seconds",
    "locate 10,27",
    "bank line",
    "tone 1",
    "tone 2",
    "tone 3",
    "tone 4",
    "tone 5",
    "tone 6",
    "tone 7",
    "tone 8",
    "next second",
};

// Notes the run screen as the run leaves it: the screen when the step after the terminator's read
// begins.
void noteLastRunScreen(Session& s, std::optional<std::string>& seen) {
  if (!seen && s.program().run.frequency == kEndOfFrequencies) seen = s.screen();
}

// F10 before each step of a countdown second in the middle of a frequency: the prompt over the run
// screen while the queued tones play out; Enter erases it, and the step that was due runs where
// the steps before it had put the cursor, so the screen goes on exactly as without F10 (a print
// due after its locate, or the next piece of the countdown line, lands in its place). The tones go
// on with the next playTone as if nothing had happened. X ends at once.
TEST(TrapInTheRun, F10BeforeEveryStepOfACountdownSecond) {
  const Baseline b = bankOneBaseline(kThreeSeconds);
  ASSERT_GT(b.secondTwo, 0u);
  ASSERT_EQ(b.secondThree - b.secondTwo, std::size(kCountdownSecond));
  std::optional<std::string> baselineLast;
  {
    Session s;
    s.watchSteps([&](std::uint64_t) { noteLastRunScreen(s, baselineLast); });
    toBankOne(s, kThreeSeconds).press(keys::character('X'));
    expectNormalEnd(s.run());
    ASSERT_TRUE(baselineLast.has_value());
    ASSERT_NE(baselineLast->find("TIME REMAINING:  0: 0: 0"), std::string::npos) << *baselineLast;
  }
  for (std::size_t i = 0; i < std::size(kCountdownSecond); ++i) {
    const std::uint64_t n = b.secondTwo + i;
    SCOPED_TRACE(kCountdownSecond[i]);
    const StepRecord& before = b.steps.at(n);
    const StepRecord& after = b.steps.at(n + 1);

    Session s;
    TrapLog log;
    watchPrompts(s, log);
    s.pressBeforeStep(n, keys::f10());
    // The first step that begins with the prompt erased again follows the interrupted step.
    bool promptSeen = false;
    std::optional<std::string> resumed;
    CursorPlace resumedCursor{};
    std::optional<std::string> last;
    s.watchSteps([&](std::uint64_t step) {
      noteLastRunScreen(s, last);
      if (step <= n || resumed) return;
      if (showsPrompt(s)) {
        promptSeen = true;
      } else if (promptSeen) {
        resumed = s.screen();
        resumedCursor = s.cursor();
      }
    });
    std::string promptScreen;
    std::size_t tonesAtPrompt = 0;
    bool soundingAtPrompt = true;
    std::uint64_t tickOfKey = 0;
    toBankOne(s, kThreeSeconds)
        .then([&](Session& self) {
          promptScreen = self.screen();
          tonesAtPrompt = self.tones().size();
          soundingAtPrompt = self.program().tones.playing();
          tickOfKey = self.fastTicks();
        })
        .press(keys::enter())
        .press(keys::character('X'));
    expectNormalEnd(s.run());

    EXPECT_EQ(promptScreen, overlay(before.screen, 23, 21, kExitPrompt));
    ASSERT_EQ(log.prompts.size(), 2u);  // the trap run, then the call at the end of the run
    EXPECT_EQ(log.prompts[0], n);
    EXPECT_EQ(tonesAtPrompt, before.toneCalls);  // what was queued played out, nothing more
    EXPECT_FALSE(soundingAtPrompt);

    ASSERT_TRUE(resumed.has_value());
    EXPECT_EQ(*resumed, after.screen);
    EXPECT_EQ(resumedCursor, after.cursor);
    EXPECT_EQ(last, baselineLast) << "the run screen, to the end of the run";

    EXPECT_EQ(divisorsOf(s.tones()), b.tones);
    ASSERT_LT(tonesAtPrompt, s.tones().size());
    EXPECT_GT(s.tones()[tonesAtPrompt].firstTick, tickOfKey);

    Session ending;
    ending.pressBeforeStep(n, keys::f10());
    toBankOne(ending, kThreeSeconds).press(keys::character('X'));
    expectNormalEnd(ending.run());
    EXPECT_EQ(ending.screen(), kClearedScreen);
    EXPECT_EQ(ending.tones().size(), before.toneCalls);
    EXPECT_FALSE(ending.program().tones.playing());
  }
}

TEST(TrapInTheRun, F10WithShiftCtrlOrAltActsAsF10) {
  const struct {
    const char* name;
    KeyEvent key;
  } cases[] = {
      {"F10", keys::f10()},
      {"Shift+F10", keys::shiftFunction(10)},
      {"Ctrl+F10", keys::ctrlFunction(10)},
      {"Alt+F10", keys::altFunction(10)},
  };
  std::vector<std::uint64_t> plainPrompts;
  std::string plainScreen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    TrapLog log;
    watchPrompts(s, log);
    s.pressAtTick(kDuringSecondTwo, c.key);
    std::string screen;
    toBankOne(s, kOneSecond)
        .then([&](Session& self) { screen = self.screen(); })
        .press(keys::character('n'))
        .press(keys::character('X'));
    // The key never reached the buffer: the prompt at the end of the run waited for the X.
    expectNormalEnd(s.run());
    ASSERT_EQ(log.prompts.size(), 2u);
    EXPECT_EQ(s.tones().size(), kOneSecondRunTones);
    if (plainPrompts.empty()) {
      plainPrompts = log.prompts;
      plainScreen = screen;
      EXPECT_EQ(fullRow(screen, 23).substr(20, kExitPrompt.size()), kExitPrompt);
    } else {
      EXPECT_EQ(log.prompts, plainPrompts);
      EXPECT_EQ(screen, plainScreen);
    }
  }
}

// The prompts of a session with F10 pressed `presses` times at one place; every prompt is answered
// with Enter, the one at the end of the run with X.
std::vector<std::uint64_t> promptsAfterPresses(bool inRun, int presses) {
  Session s;
  TrapLog log;
  watchPrompts(s, log);
  for (int i = 0; i < presses; ++i) {
    if (inRun) {
      s.pressAtTick(kDuringSecondTwo + static_cast<std::uint64_t>(i), keys::f10());
    } else {
      s.pressBeforeStep(10, keys::f10());  // while the title is drawn
    }
  }
  if (inRun) {
    toBankOne(s, kOneSecond).press(keys::enter()).press(keys::character('X'));
    expectNormalEnd(s.run());
  } else {
    s.press(keys::enter());
    EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);  // at the minutes prompt
  }
  return log.prompts;
}

TEST(TrapSession, TwoPressesBetweenTwoLooksGiveOneRun) {
  for (const bool inRun : {false, true}) {
    SCOPED_TRACE(inRun ? "two fast ticks of one tone wait" : "before one step of the title");
    const std::vector<std::uint64_t> once = promptsAfterPresses(inRun, 1);
    EXPECT_EQ(once.size(), inRun ? 2u : 1u);
    EXPECT_EQ(promptsAfterPresses(inRun, 2), once);
  }
}

// F10 while a trap run's prompt waits (pressed once, or held so that it repeats): the prompt is
// erased, the interrupted step runs, and the prompt comes exactly once more, before the next step.
TEST(TrapSession, F10DuringATrapRunGivesOneMoreRunAfterTheInterruptedStep) {
  const Baseline b = bankOneBaseline(kOneSecond);
  ASSERT_GT(b.secondTwo, 0u);
  const std::uint64_t n = b.secondTwo;  // lowers the countdown
  for (const int presses : {1, 3}) {
    SCOPED_TRACE(presses);
    Session s;
    TrapLog log;
    watchPrompts(s, log);
    s.pressBeforeStep(n, keys::f10());
    float firstCountdown = 0;
    float secondCountdown = 0;
    std::string firstScreen;
    std::string secondScreen;
    std::string lastScreen;
    toBankOne(s, kOneSecond).then([&](Session& self) {
      firstCountdown = self.program().run.timeRemaining;
      firstScreen = self.screen();
    });
    for (int i = 0; i < presses; ++i) s.press(keys::f10());
    s.press(keys::enter())
        .then([&](Session& self) {
          secondCountdown = self.program().run.timeRemaining;
          secondScreen = self.screen();
        })
        .press(keys::enter())
        .then([&](Session& self) { lastScreen = self.screen(); })
        .press(keys::character('X'));
    expectNormalEnd(s.run());
    ASSERT_EQ(log.prompts.size(), 3u);
    EXPECT_EQ(log.prompts[0], n);
    EXPECT_EQ(log.sites.at(log.prompts[1]), b.steps.at(n + 1).site);
    EXPECT_EQ(secondCountdown, firstCountdown - 1.0f);
    EXPECT_EQ(secondScreen, firstScreen);
    EXPECT_EQ(lastScreen, kEndOfRunScreen);  // the third is the call at the end of the run
    EXPECT_EQ(divisorsOf(s.tones()), b.tones);
  }
}

// F10 while the prompt at the end of a run waits and its last two tones still sound: a second
// prompt at the same place, nested in the first. A key other than X erases it and the first one
// waits on with its line erased; X in the inner one ends the program.
TEST(TrapSession, F10AtTheEndOfARunNestsAPromptInTheOrdinaryOne) {
  std::uint64_t promptTick = 0;
  {
    Session s;
    s.watchSteps([&](std::uint64_t) {
      if (promptTick == 0 && showsPrompt(s)) promptTick = s.fastTicks();
    });
    toBankOne(s, kOneSecond).press(keys::character('X'));
    expectNormalEnd(s.run());
    ASSERT_EQ(s.tones().size(), kOneSecondRunTones);
    ASSERT_GT(promptTick, 0u);
    ASSERT_LT(promptTick + 10, s.tones().back().firstTick + 75);
  }

  // Inner prompt answered with Enter, the outer one with Enter: back to the title.
  {
    Session s;
    TrapLog log;
    watchPrompts(s, log);
    s.pressAtTick(promptTick + 10, keys::f10());
    std::string innerScreen;
    std::string outerWait;
    std::string title;
    toBankOne(s, kOneSecond)
        .then([&](Session& self) { innerScreen = self.screen(); })
        .press(keys::enter())
        .then([&](Session& self) { outerWait = self.screen(); })
        .press(keys::enter())
        .then([&](Session& self) { title = self.screen(); });
    EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
    ASSERT_EQ(log.prompts.size(), 2u);
    EXPECT_GT(log.prompts[1], log.prompts[0]);
    EXPECT_EQ(innerScreen, kEndOfRunScreen);
    EXPECT_EQ(outerWait, kClearedScreen);
    EXPECT_NE(title.find(kMinutesPromptShown), std::string::npos);
    EXPECT_EQ(s.tones().size(), kOneSecondRunTones);
  }

  // X in the inner prompt ends the program; the outer one never polls another key.
  {
    Session s;
    TrapLog log;
    watchPrompts(s, log);
    s.pressAtTick(promptTick + 10, keys::f10());
    toBankOne(s, kOneSecond).press(keys::character('X'));
    expectNormalEnd(s.run());
    EXPECT_EQ(log.prompts.size(), 2u);
    EXPECT_EQ(s.screen(), kClearedScreen);
  }
}

// On the first pass the trap is enabled at step 2 and the handler named at step 3.
TEST(TrapSession, F10BetweenTheArmingStepsRunsOnceTheHandlerIsNamed) {
  // Before step 2 the trap is not enabled: F10 is an ordinary key, which the entry ignores.
  {
    Session s;
    TrapLog log;
    watchPrompts(s, log);
    s.pressBeforeStep(2, keys::f10());
    float minutes = 0;
    s.entry("7").then([&](Session& self) { minutes = self.program().flow.secondsPerFrequency; });
    EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
    EXPECT_TRUE(log.prompts.empty());
    EXPECT_EQ(minutes, 420.0f);
    EXPECT_EQ(s.program().screen.bells(), 0u);
  }
  // Between the two: the press is kept and the prompt comes before step 4.
  {
    Session s;
    TrapLog log;
    watchPrompts(s, log);
    s.pressBeforeStep(3, keys::f10()).press(keys::enter());
    EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
    EXPECT_EQ(log.prompts, (std::vector<std::uint64_t>{4}));
  }

  // The second pass, after a run that plays nothing: the trap is armed already.
  TrapLog plain;
  {
    Session s;
    watchPrompts(s, plain);
    s.entry("0").entry("0.5").press(keys::enter());
    EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
  }
  std::uint64_t restart = 0;
  for (std::uint64_t step = 2; step < plain.sites.size() && restart == 0; ++step) {
    if (plain.sites[step] == plain.sites[1]) restart = step;
  }
  ASSERT_GT(restart, 0u);
  ASSERT_EQ(plain.prompts.size(), 1u);  // the call at the end of the run
  const std::uint64_t naming = restart + 2;

  // F10 before naming the handler again: the prompt comes there, once.
  {
    Session s;
    TrapLog log;
    watchPrompts(s, log);
    s.pressBeforeStep(naming, keys::f10());
    s.entry("0").entry("0.5").press(keys::enter()).press(keys::enter());
    EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
    EXPECT_EQ(log.prompts, (std::vector<std::uint64_t>{plain.prompts[0], naming}));
  }
  // F10 during that prompt as well: the naming makes no second pending run, so the prompt comes
  // once more, at the first step of the title, and not twice.
  {
    Session s;
    TrapLog log;
    watchPrompts(s, log);
    s.pressBeforeStep(naming, keys::f10());
    s.entry("0").entry("0.5").press(keys::enter());
    s.press(keys::f10()).press(keys::enter()).press(keys::enter());
    EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
    ASSERT_EQ(log.prompts.size(), 3u);
    EXPECT_EQ(log.prompts[1], naming);
    EXPECT_EQ(log.sites.at(log.prompts[2]), plain.sites.at(naming + 1));
    EXPECT_NE(s.screen().find(kMinutesPromptShown), std::string::npos);
  }
}

// F10 while a number is typed: the line is not touched and no bell rings; the prompt comes before
// the step after the entry, once it has been accepted, and the number is stored as typed.
TEST(TrapSession, F10WhileANumberIsTypedWaitsForTheAcceptedEntry) {
  const struct {
    const char* before;  // typed before F10
    const char* after;   // typed after it, up to the last Enter
    float minutes;       // the number accepted
  } cases[] = {
      {"12", "3\r", 123.0f},
      {"1a", "\r5\r", 5.0f},  // the first line is refused with "Redo from start"
      {"1a\r5", "\r", 5.0f},  // F10 while the line is typed again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + "|" + c.after);
    // Without F10: the screen before the step that follows the entry.
    std::uint64_t entryStep = 0;
    std::vector<StepRecord> plain;
    {
      Session s;
      recordSteps(s, plain);
      s.then([&](Session& self) { entryStep = self.program().stepCount; });
      s.type(c.before).type(c.after);
      EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
      EXPECT_EQ(s.program().screen.bells(), 0u);
    }
    ASSERT_GT(plain.size(), entryStep + 1);

    Session s;
    TrapLog log;
    watchPrompts(s, log);
    std::string promptScreen;
    float minutes = 0;
    std::uint64_t bells = 99;
    s.type(c.before).press(keys::f10()).type(c.after).then([&](Session& self) {
      promptScreen = self.screen();
      minutes = self.program().flow.secondsPerFrequency;
      bells = self.program().screen.bells();
    });
    s.press(keys::enter());
    EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
    EXPECT_EQ(log.prompts, (std::vector<std::uint64_t>{entryStep + 1}));
    EXPECT_EQ(promptScreen, overlay(plain.at(entryStep + 1).screen, 23, 21, kExitPrompt));
    EXPECT_EQ(minutes, c.minutes);  // not yet times 60
    EXPECT_EQ(bells, 0u);
    EXPECT_EQ(s.program().flow.secondsPerFrequency, c.minutes * 60.0f);
  }
}

// Keys that leave a pause alone, each pressed and released: the shift keys, the locks, Ins, and
// the pause combination itself.
std::vector<KeyEvent> keysThatLeaveAPause() {
  std::vector<KeyEvent> keys;
  for (const KeyEvent& key :
       {keys::bare(makecode::kLeftShift), keys::bare(makecode::kRightShift), keys::bare(makecode::kCtrl),
        keys::bare(makecode::kAlt), keys::bare(makecode::kCapsLock), keys::bare(makecode::kNumLock),
        keys::bare(makecode::kScrollLock), keys::ins(), keys::ctrlNumLock()}) {
    keys.push_back(key);
    keys.push_back(keys::release(key));
  }
  return keys;
}

// The program while it is held.
struct Held {
  bool paused = false;      // the pause is on
  std::uint64_t step = 0;   // the step the program is in
  std::size_t tones = 0;    // tones started so far
  bool sounding = true;     // the player plays
  int waiting = -1;         // tones queued and not started
  float timeRemaining = 0;  // the run's countdown
  bool prompt = true;       // the exit prompt shows
  std::uint64_t tick = 0;   // the fast tick
};

Held heldNow(Session& s) {
  return Held{
      s.program().trap.paused(),        s.program().stepCount,         s.tones().size(), s.program().tones.playing(),
      s.program().tones.waitingTones(), s.program().run.timeRemaining, showsPrompt(s),   s.fastTicks()};
}

// Ctrl+NumLock during a bank run, at a step boundary or inside a tone wait: the program stops
// there, the queued tones play out and no more are queued; the keys that leave a pause alone do;
// an ordinary key ends it and is not read. F10 during the pause brings the prompt once it ends.
TEST(PauseInTheRun, HoldsTheRunUntilAnOrdinaryKey) {
  const Baseline b = bankOneBaseline(kOneSecond);
  ASSERT_GT(b.secondTwo, 0u);
  for (const bool atBoundary : {true, false}) {
    for (const bool f10 : {false, true}) {
      SCOPED_TRACE(std::string(atBoundary ? "at a step boundary" : "in a tone wait") +
                   (f10 ? ", F10 while paused" : ""));
      Session s;
      TrapLog log;
      watchPrompts(s, log);
      if (atBoundary) {
        s.pressBeforeStep(b.secondTwo, keys::ctrlNumLock());
      } else {
        s.pressAtTick(kDuringSecondTwo, keys::ctrlNumLock());
      }
      std::vector<Held> held;
      const auto note = [&](Session& self) { held.push_back(heldNow(self)); };
      toBankOne(s, kOneSecond).then(note);
      for (const KeyEvent& key : keysThatLeaveAPause()) s.press(key).then(note);
      if (f10) s.press(keys::f10()).then(note);
      std::string screenAfter;
      std::uint64_t tickOfKey = 0;
      s.then([&](Session& self) { tickOfKey = self.fastTicks(); }).press(keys::character('a')).then([&](Session& self) {
        screenAfter = self.screen();
      });
      if (f10) s.press(keys::character('n'));
      // Had the key that ended the pause reached the buffer, a prompt would have taken it and the
      // X would have gone to the minutes entry of the next pass.
      s.press(keys::character('X'));
      expectNormalEnd(s.run());

      ASSERT_FALSE(held.empty());
      const Held& first = held.front();
      for (std::size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(held[i].paused);
        EXPECT_EQ(held[i].step, first.step);
        EXPECT_EQ(held[i].tones, first.tones);
        EXPECT_FALSE(held[i].sounding);
        EXPECT_EQ(held[i].waiting, 0);
        EXPECT_EQ(held[i].timeRemaining, first.timeRemaining);
        EXPECT_FALSE(held[i].prompt);
      }
      const StepRecord& at = b.steps.at(first.step);
      EXPECT_EQ(first.tones, at.toneCalls);  // every tone queued before the hold has played
      if (atBoundary) {
        EXPECT_EQ(first.step, b.secondTwo);
        EXPECT_EQ(first.timeRemaining, at.timeRemaining);  // the step has not run
      } else {
        // Held inside a tone call, whose own tone is not queued yet.
        EXPECT_EQ(b.steps.at(first.step + 1).toneCalls, at.toneCalls + 1);
      }

      EXPECT_FALSE(s.program().trap.paused());
      if (f10) {
        ASSERT_EQ(log.prompts.size(), 2u);
        // At the boundary the prompt comes before the held step; in a tone wait, after its call.
        EXPECT_EQ(log.prompts[0], atBoundary ? first.step : first.step + 1);
        EXPECT_EQ(screenAfter, overlay(at.screen, 23, 21, kExitPrompt));
      } else {
        EXPECT_EQ(log.prompts.size(), 1u);
        EXPECT_EQ(screenAfter, kEndOfRunScreen);
      }
      EXPECT_EQ(divisorsOf(s.tones()), b.tones);
      ASSERT_LT(first.tones, s.tones().size());
      EXPECT_GT(s.tones()[first.tones].firstTick, tickOfKey);
    }
  }
}

TEST(PauseInAnEntry, TheKeyThatEndsThePauseIsNotTyped) {
  Session s;
  std::vector<Held> held;
  s.type("1").press(keys::ctrlNumLock()).then([&](Session& self) { held.push_back(heldNow(self)); });
  for (const KeyEvent& key : keysThatLeaveAPause()) {
    s.press(key).then([&](Session& self) { held.push_back(heldNow(self)); });
  }
  s.press(keys::character('5')).type("2").press(keys::enter());
  EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
  for (const Held& h : held) EXPECT_TRUE(h.paused);
  EXPECT_FALSE(s.program().trap.paused());
  EXPECT_EQ(s.program().flow.secondsPerFrequency, 720.0f);
  EXPECT_EQ(s.program().screen.bells(), 0u);
}

// What the printer receives.
class RecordingPrinter final : public Printer {
 public:
  void echo(std::uint8_t code) override { text.push_back(static_cast<char>(code)); }
  void endOfEcho() override { ++ends; }

  std::string text;  // every character echoed, line ends as CR LF
  int ends = 0;      // times the echo was switched off
};

// Ctrl+PrtSc switches the echo on and off, and still reaches the buffer: in an entry it rings the
// bell; at the exit prompt it is a key like any other but X. The line editor's text reaches the
// printer only at Enter, as the finished line.
TEST(PrinterEcho, CtrlPrtScSwitchesTheEchoAndStillReachesTheBuffer) {
  Session s;
  RecordingPrinter printer;
  s.program().trap.setPrinter(&printer);

  struct Seen {
    bool echo = false;
    std::uint64_t bells = 0;
    std::string text;
    int ends = 0;
  };
  std::vector<Seen> seen;
  const auto note = [&](Session& self) {
    seen.push_back(Seen{self.program().trap.printerEcho(), self.program().screen.bells(), printer.text, printer.ends});
  };
  KeyText exitKey;

  // On while the minutes are typed: nothing of the line until Enter.
  s.type("1").press(keys::ctrlPrtSc()).type("2").then(note).press(keys::enter());
  // Page 1 has been echoed; off while its number is typed.
  s.then(note).type("0").press(keys::ctrlPrtSc()).press(keys::enter());
  // Page 2 is not echoed. A run that plays nothing leads to the exit prompt: on again there.
  s.then(note).entry("0.5").press(keys::ctrlPrtSc());
  // The prompt took it as a key other than X: its line erased, then the title came.
  s.then(note).then([&](Session& self) { exitKey = self.program().flow.exitKey; });
  EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);

  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[0].echo);
  EXPECT_EQ(seen[0].bells, 1u);
  EXPECT_EQ(seen[0].text, "");

  EXPECT_TRUE(seen[1].echo);
  EXPECT_TRUE(seen[1].text.starts_with("12\r\n"));
  EXPECT_NE(seen[1].text.find("\r\nDISORDER\r\nDATA #\r\n"), std::string::npos);
  EXPECT_TRUE(seen[1].text.ends_with(std::string("\r\n") + std::string(kPagePrompt)));
  EXPECT_EQ(seen[1].ends, 0);

  EXPECT_FALSE(seen[2].echo);
  EXPECT_EQ(seen[2].bells, 2u);
  EXPECT_EQ(seen[2].text, seen[1].text);
  EXPECT_EQ(seen[2].ends, 1);

  EXPECT_EQ(exitKey, KeyText::extended(114));
  EXPECT_TRUE(seen[3].echo);
  EXPECT_EQ(seen[3].bells, 2u);
  EXPECT_EQ(seen[3].ends, 1);
  std::string expected = seen[1].text + std::string(43, ' ') + "\r\n";
  for (const char* line :
       {"TESSAVOX", "A Square-Wave Tone Player", "Fourteen Tone Banks For Your PC", "(5 Minutes Recommended)",
        "Frequencies Arranged For You By", "Maren Holtvik", "All Rights Reserved (C) 1991"}) {
    expected += std::string(line) + "\r\n";
  }
  expected += kMinutesPrompt;
  EXPECT_EQ(seen[3].text, expected);
}

// Ctrl+Break goes to the buffer untouched; nothing reads it during the run, and the prompt at the
// end of the run drops it and waits for a real key.
TEST(TrapInTheRun, CtrlBreakDuringARunDoesNothing) {
  Session s;
  s.pressAtTick(kDuringSecondTwo, keys::ctrlBreak());
  std::size_t mostWaiting = 0;
  s.watchSteps([&](std::uint64_t) { mostWaiting = std::max(mostWaiting, s.program().keyboard.size()); });
  std::string screen;
  std::size_t waiting = 99;
  KeyText polled = KeyText::of('?');
  toBankOne(s, kOneSecond)
      .then([&](Session& self) {
        screen = self.screen();
        waiting = self.program().keyboard.size();
        polled = self.program().flow.exitKey;
      })
      .press(keys::character('X'));
  expectNormalEnd(s.run());
  EXPECT_EQ(mostWaiting, 1u);
  EXPECT_EQ(screen, kEndOfRunScreen);
  EXPECT_EQ(waiting, 0u);
  EXPECT_TRUE(polled.empty());
  EXPECT_EQ(s.tones().size(), kOneSecondRunTones);
}

}  // namespace
}  // namespace tessavox
