#include "flow/bank_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/program_end.h"
#include "testing/session.h"

namespace tessavox {
namespace {

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// What the run screen showed, line by line, each time a line of it was finished.
struct RunLog {
  std::vector<std::string> countdown;       // row 4, after each countdown line
  std::vector<float> timeRemaining;         // the value each countdown line was drawn from
  std::vector<std::string> bank;            // row 10 from column 27, after each bank line
  std::vector<std::string> frequency;       // row 7, after each frequency line
  std::string lastRunScreen;                // the run screen just before it was cleared
  std::uint64_t tonesAtPrompt = 0;          // tones started when the end-of-run prompt appeared
  int waitingAtPrompt = -1;                 // tones still queued then
  std::size_t stopAfterCountdownLines = 0;  // stop the session after this many; 0: never
  int lastRow = 0;                          // the cursor at the step watched last: row
  int lastColumn = 0;                       // and column
};

// Watches every step: a finished line has just moved the cursor to column 1 of the row below it.
void watchRun(Session& s, RunLog& log) {
  s.watchSteps([&s, &log](std::uint64_t) {
    const TextScreen& screen = s.program().screen;
    if (screen.rowText(23).find("PRESS X") != std::string::npos) {
      if (log.waitingAtPrompt < 0) {
        log.tonesAtPrompt = s.tones().size();
        log.waitingAtPrompt = s.program().tones.waitingTones();
      }
      return;
    }
    if (screen.rowText(14).find("Press F10 To End The Program") == std::string::npos) return;
    log.lastRunScreen = s.screen();
    const bool moved = screen.cursorRow() != log.lastRow || screen.cursorColumn() != log.lastColumn;
    log.lastRow = screen.cursorRow();
    log.lastColumn = screen.cursorColumn();
    if (!moved || screen.cursorColumn() != 1) return;
    switch (screen.cursorRow()) {
      case 5:
        log.countdown.push_back(trimmed(screen.rowText(4).substr(29)));
        log.timeRemaining.push_back(s.program().run.timeRemaining);
        if (log.countdown.size() == log.stopAfterCountdownLines) s.stop();
        break;
      case 8:
        log.frequency.push_back(trimmed(screen.rowText(7).substr(30)));
        break;
      case 11:
        log.bank.push_back(screen.rowText(10).substr(26, 31));
        break;
      default:
        break;
    }
  });
}

// The countdown line for a whole number of seconds below ten hours.
std::string countdownLine(int seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "TIME REMAINING:  %d:%2d:%2d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

constexpr std::uint16_t kDivisor5000 = 238;
constexpr std::uint16_t kDivisor10000 = 119;

TEST(BankRun, OneMinuteOnBankOne) {
  Session s;
  RunLog log;
  watchRun(s, log);
  std::string promptScreen;
  s.entry("1").entry("1").then([&](Session& self) { promptScreen = self.screen(); });
  s.press(keys::character('X'));
  const SessionResult result = s.run();
  ASSERT_EQ(result.how, SessionEnd::program);
  EXPECT_EQ(result.programEnd.kind, EndKind::normal);

  ASSERT_EQ(log.countdown.size(), 240u);
  for (int k = 0; k < 240; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(log.countdown[k], countdownLine(239 - k));
  }
  EXPECT_EQ(log.countdown.front(), "TIME REMAINING:  0: 3:59");
  EXPECT_EQ(log.countdown.back(), "TIME REMAINING:  0: 0: 0");
  EXPECT_EQ(log.bank, std::vector<std::string>(240, "NOW RUNNING FREQUENCY BANK # 1 "));
  EXPECT_EQ(log.frequency, (std::vector<std::string>{"FREQUENCY IN HZ:  120", "FREQUENCY IN HZ:  727",
                                                     "FREQUENCY IN HZ:  787", "FREQUENCY IN HZ:  880"}));

  // 120, 727, 787 and 880 Hz, each for 60 seconds of eight tones, back to back.
  const std::uint16_t divisors[] = {9943, 1641, 1516, 1355};
  ASSERT_EQ(s.tones().size(), 1920u);
  for (std::size_t i = 0; i < s.tones().size(); ++i) {
    SCOPED_TRACE(i);
    const ToneRecord& tone = s.tones()[i];
    const std::uint16_t pattern[] = {divisors[i / 480], kDivisor5000, divisors[i / 480], kDivisor10000};
    EXPECT_EQ(tone.divisor, pattern[i % 4]);
    EXPECT_EQ(tone.length, 75);
    EXPECT_EQ(tone.firstTick, s.tones()[0].firstTick + 75 * i);
  }

  // The screen is cleared and the prompt shown while the last two tones still wait to play.
  EXPECT_EQ(log.tonesAtPrompt, 1918u);
  EXPECT_EQ(log.waitingAtPrompt, 2);
  EXPECT_EQ(promptScreen, std::string(22, '\n') + "                    PRESS X TO EXIT, ANY OTHER KEY TO CONTINUE\n\n");
}

TEST(BankRun, BankFactorsByTheSelection) {
  struct Case {
    const char* selection;
    const char* firstLine;  // one minute per frequency times the factor, less one second
  };
  const Case cases[] = {
      {"1", "TIME REMAINING:  0: 3:59"},  {"9", "TIME REMAINING:  0: 3:59"},  {"10", "TIME REMAINING:  0: 4:59"},
      {"12", "TIME REMAINING:  0: 4:59"}, {"13", "TIME REMAINING:  0: 5:59"}, {"14", "TIME REMAINING:  0:28:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    Session s;
    RunLog log;
    log.stopAfterCountdownLines = 1;
    watchRun(s, log);
    s.entry("1").entry(c.selection);
    EXPECT_EQ(s.run().how, SessionEnd::stopped);
    ASSERT_EQ(log.countdown.size(), 1u);
    EXPECT_EQ(log.countdown[0], c.firstLine);
  }
}

TEST(BankRun, SelectionsThatNameNoBankPlayNothing) {
  for (const char* selection : {"0.5", "9.5", "12.5", "13.5"}) {
    SCOPED_TRACE(selection);
    Session s;
    RunLog log;
    watchRun(s, log);
    s.entry("1").entry(selection).press(keys::character('x'));
    EXPECT_EQ(s.run().how, SessionEnd::program);
    EXPECT_EQ(log.lastRunScreen, std::string(13, '\n') + "                           Press F10 To End The Program" +
                                     std::string(11, '\n'));
    EXPECT_TRUE(s.tones().empty());
    EXPECT_EQ(log.waitingAtPrompt, 0);
  }
}

TEST(BankRun, LessThanOneSecondPerFrequencyShowsEachFrequencyOnly) {
  for (const char* minutes : {"0", "-3", "0.016"}) {
    SCOPED_TRACE(minutes);
    Session s;
    RunLog log;
    watchRun(s, log);
    s.entry(minutes).entry("1").press(keys::character('X'));
    EXPECT_EQ(s.run().how, SessionEnd::program);
    EXPECT_EQ(log.frequency, (std::vector<std::string>{"FREQUENCY IN HZ:  120", "FREQUENCY IN HZ:  727",
                                                       "FREQUENCY IN HZ:  787", "FREQUENCY IN HZ:  880"}));
    EXPECT_TRUE(log.countdown.empty());
    EXPECT_TRUE(log.bank.empty());
    EXPECT_TRUE(s.tones().empty());
    EXPECT_EQ(log.waitingAtPrompt, 0);
  }
}

// One countdown second per frequency: each bank plays its own frequencies in the list's order, and
// the 20 Hz pairs between the banks never sound.
TEST(BankRun, EachBankPlaysItsFrequenciesInOrder) {
  struct Case {
    const char* selection;
    std::vector<int> frequencies;
  };
  const Case cases[] = {
      {"5", {625, 659, 727, 1800}},
      {"13", {120, 666, 690, 727, 1840, 1998}},
      {"14", {80,  120, 400,  500,  600,  622,  625,  660,  666,  690,  727,  740,  776,  784, 787,
              800, 880, 1500, 1550, 1560, 1570, 1600, 1800, 1840, 1998, 2000, 2008, 2128, 2489}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    Session s;
    RunLog log;
    watchRun(s, log);
    s.entry("0.02").entry(c.selection).press(keys::character('X'));
    EXPECT_EQ(s.run().how, SessionEnd::program);
    std::vector<std::string> lines;
    std::vector<std::uint16_t> divisors;
    for (const int f : c.frequencies) {
      lines.push_back("FREQUENCY IN HZ:  " + std::to_string(f));
      for (int i = 0; i < 4; ++i) {
        divisors.push_back(static_cast<std::uint16_t>(1193180 / f));
        divisors.push_back(i % 2 ? kDivisor10000 : kDivisor5000);
      }
    }
    EXPECT_EQ(log.frequency, lines);
    std::vector<std::uint16_t> played;
    for (const ToneRecord& tone : s.tones()) played.push_back(tone.divisor);
    EXPECT_EQ(played, divisors);
  }
}

// 0.51 minutes is 30.599998 seconds: 30 countdown seconds per frequency, and a fraction left over.
TEST(BankRun, FractionalMinutesLeaveAFractionOfTheBank) {
  Session s;
  RunLog log;
  watchRun(s, log);
  s.entry("0.51").entry("1").press(keys::character('X'));
  EXPECT_EQ(s.run().how, SessionEnd::program);
  ASSERT_EQ(log.countdown.size(), 120u);
  EXPECT_FLOAT_EQ(log.timeRemaining.front() + 1.0f, 122.39999f);
  EXPECT_EQ(log.countdown.front(), "TIME REMAINING:  0: 2: 1");
  EXPECT_EQ(log.countdown.back(), "TIME REMAINING:  0: 0: 2");
  EXPECT_NEAR(log.timeRemaining.back(), 2.4f, 0.001f);
  EXPECT_EQ(s.tones().size(), 960u);
}

// 1.125 seconds per frequency on four frequencies: 3.5, 2.5, 1.5 and 0.5 seconds remain.
TEST(BankRun, HalfSecondsRoundToEven) {
  Session s;
  RunLog log;
  watchRun(s, log);
  s.entry("0.01875").entry("1").press(keys::character('X'));
  EXPECT_EQ(s.run().how, SessionEnd::program);
  EXPECT_EQ(log.timeRemaining, (std::vector<float>{3.5f, 2.5f, 1.5f, 0.5f}));
  EXPECT_EQ(log.countdown, (std::vector<std::string>{"TIME REMAINING:  0: 0: 4", "TIME REMAINING:  0: 0: 2",
                                                     "TIME REMAINING:  0: 0: 2", "TIME REMAINING:  0: 0: 0"}));
}

// The hour figure comes from the value itself, the others from its rounding to 3600.
TEST(BankRun, JustBelowAnHourShowsNoTimeAtAll) {
  Session s;
  RunLog log;
  log.stopAfterCountdownLines = 1;
  watchRun(s, log);
  s.entry("15.0025").entry("1");
  EXPECT_EQ(s.run().how, SessionEnd::stopped);
  ASSERT_EQ(log.countdown.size(), 1u);
  EXPECT_NEAR(log.timeRemaining[0], 3599.6f, 0.01f);
  EXPECT_EQ(log.countdown[0], "TIME REMAINING:  0: 0: 0");
}

TEST(BankRun, CountdownFigures) {
  struct Case {
    float timeRemaining;
    float hours;
    double minutes;
    std::int32_t seconds;
  };
  const Case cases[] = {
      {3725.0f, 1, 2, 5}, {3599.6f, 0, 0, 0}, {3.5f, 0, 0, 4},       {2.5f, 0, 0, 2},
      {1.5f, 0, 0, 2},    {0.5f, 0, 0, 0},    {36539.0f, 10, 8, 59}, {2147483520.0f, 596523, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeRemaining);
    EXPECT_EQ(hourFigure(c.timeRemaining), c.hours);
    EXPECT_EQ(minuteFigure(c.timeRemaining), c.minutes);
    EXPECT_EQ(secondFigure(c.timeRemaining), c.seconds);
  }
}

// Ten hours do not fit the one-digit field; the shorter line at nine hours leaves the old end.
TEST(BankRun, TenHoursOrMoreWidenTheCountdownLine) {
  Session s;
  RunLog log;
  log.stopAfterCountdownLines = 541;
  watchRun(s, log);
  s.entry("21").entry("14");
  EXPECT_EQ(s.run().how, SessionEnd::stopped);
  ASSERT_EQ(log.countdown.size(), 541u);
  EXPECT_EQ(log.countdown[0], "TIME REMAINING:  %10: 8:59");
  EXPECT_EQ(log.countdown[539], "TIME REMAINING:  %10: 0: 0");
  EXPECT_EQ(log.countdown[540], "TIME REMAINING:  9:59:59 0");
}

// Beyond 2^24 seconds a single has no odd whole numbers: subtracting one stops changing anything.
TEST(BankRun, HugeCountdownsFreeze) {
  Session s;
  RunLog log;
  log.stopAfterCountdownLines = 5;
  watchRun(s, log);
  s.entry("9642.1").entry("14");
  EXPECT_EQ(s.run().how, SessionEnd::stopped);
  ASSERT_EQ(log.countdown.size(), 5u);
  EXPECT_EQ(log.timeRemaining, std::vector<float>(5, 16777252.0f));
  EXPECT_EQ(log.countdown, std::vector<std::string>(5, "TIME REMAINING:  %4660:20:52"));
}

TEST(BankRun, ABankTimeBeyondTheSingleRangeIsOverflowAtTheStart) {
  Session s;
  RunLog log;
  watchRun(s, log);
  s.entry("1E36").entry("14");
  const SessionResult result = s.run();
  ASSERT_EQ(result.how, SessionEnd::program);
  EXPECT_EQ(result.programEnd.kind, EndKind::fatal);
  EXPECT_EQ(result.programEnd.errorNumber, error::overflow);
  EXPECT_EQ(s.screen(),
            std::string(13, '\n') + "                           Press F10 To End The Program" + std::string(11, '\n'));
}

// From 2^31 seconds the minute figure's rounding fails, after the hour figure and ":" are shown.
TEST(BankRun, ACountdownBeyondTheIntegerRangeIsOverflowInTheFirstLine) {
  Session s;
  s.entry("1.3E6").entry("14");
  const SessionResult result = s.run();
  ASSERT_EQ(result.how, SessionEnd::program);
  EXPECT_EQ(result.programEnd.kind, EndKind::fatal);
  EXPECT_EQ(result.programEnd.errorNumber, error::overflow);
  EXPECT_EQ(trimmed(s.program().screen.rowText(4)), "                             TIME REMAINING:  %6E+05:");
  EXPECT_TRUE(s.tones().empty());
}

TEST(BankRun, AfterARunTheTitleComesBackWithTheListRewound) {
  Session s;
  RunLog log;
  watchRun(s, log);
  std::string title;
  s.entry("0").entry("1").press(keys::enter()).then([&](Session& self) { title = self.screen(); });
  s.entry("0").entry("2").press(keys::character('X'));
  const SessionResult result = s.run();
  ASSERT_EQ(result.how, SessionEnd::program);
  EXPECT_EQ(result.programEnd.kind, EndKind::normal);
  EXPECT_NE(title.find("INPUT NUMBER OF MINUTES PER FREQUENCY -->  ?"), std::string::npos);
  EXPECT_EQ(log.frequency,
            (std::vector<std::string>{"FREQUENCY IN HZ:  120", "FREQUENCY IN HZ:  727", "FREQUENCY IN HZ:  787",
                                      "FREQUENCY IN HZ:  880", "FREQUENCY IN HZ:  120", "FREQUENCY IN HZ:  800",
                                      "FREQUENCY IN HZ:  880", "FREQUENCY IN HZ:  1560"}));
}

// F10 in the middle of a countdown second: the prompt over the run screen, then the run goes on
// and plays every tone of the bank in order.
TEST(BankRun, F10DuringACountdownSecondAndGoingOn) {
  Session s;
  s.pressAtTick(10 * 75 + 30, keys::f10());  // while the eleventh tone sounds
  s.entry("0.02").entry("1").snapshot().press(keys::character('n')).press(keys::character('X'));
  const SessionResult result = s.run();
  ASSERT_EQ(result.how, SessionEnd::program);
  EXPECT_EQ(result.programEnd.kind, EndKind::normal);
  EXPECT_EQ(s.snapshots().at(0), R"(


                             TIME REMAINING:  0: 0: 3


                              FREQUENCY IN HZ:  727


                          NOW RUNNING FREQUENCY BANK # 1



                           Press F10 To End The Program








                    PRESS X TO EXIT, ANY OTHER KEY TO CONTINUE

)");
  const std::uint16_t divisors[] = {9943, 1641, 1516, 1355};
  ASSERT_EQ(s.tones().size(), 32u);
  for (std::size_t i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    const std::uint16_t pattern[] = {divisors[i / 8], kDivisor5000, divisors[i / 8], kDivisor10000};
    EXPECT_EQ(s.tones()[i].divisor, pattern[i % 4]);
  }
}

}  // namespace
}  // namespace tessavox
