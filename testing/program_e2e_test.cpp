// ctest label "threads": these tests start programs in pseudo-terminals; ThreadSanitizer runs them.
// End to end: build/tessavox in a pseudo-terminal read through libvterm, used as a person uses it:
// what the screens show cell by cell, how each end leaves the terminal, what the bank run plays,
// F10 at any moment, and a flood of bad input.

#include "testing/pty_session.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "console/keyboard_buffer.h"
#include "console/text_screen.h"
#include "terminal/code_page_437.h"
#include "terminal/key_decoder.h"
#include "terminal/terminal.h"
#include "testing/program_in_pty.h"
#include "testing/scratch_directory.h"
#include "testing/screens.h"
#include "testing/session.h"
#include "testing/tone_analysis.h"
#include "tone/square_wave.h"

namespace tessavox::testing {
namespace {

constexpr std::string_view kF10 = "\x1b[21~";
constexpr std::string_view kCtrlC = "\x03";
constexpr std::string_view kExitPrompt = "                    PRESS X TO EXIT, ANY OTHER KEY TO CONTINUE";
constexpr std::string_view kKeyPrompt = "Hit any key to return to system";
constexpr std::string_view kRunLine = "                           Press F10 To End The Program";

// A screen as text with one row replaced; the result has the terminal's form, every row ending
// in a line feed, whichever form it is given.
std::string withRow(std::string_view screen, int row, std::string_view text) {
  std::string out;
  std::size_t start = 0;
  for (int r = 1; r <= 25; ++r) {
    const std::size_t end = screen.find('\n', start);
    out += r == row ? text : screen.substr(start, end - start);
    out += '\n';
    start = end + 1;
  }
  return out;
}

// The screens as the terminal shows them.
const std::string kTitleScreen = withRow(screens::kTitle, 0, "");
const std::string kPage1 =
    withRow(screens::kPage1Drawn, 22, "                 PAGE 1 OF 15              YOUR SELECTION -->   ?");
const std::string kPage15 =
    withRow(screens::kPage15Drawn, 22, "                 PAGE 15 OF 15             YOUR SELECTION -->   ?");

// Sound goes to the file route and is thrown away, its clock ten times faster than sound:
// no test makes a noise, and a bank run does not take long.
PtyOptions quietOptions() {
  PtyOptions options;
  options.environment = {"TESSAVOX_AUDIO=file:/dev/null", "TESSAVOX_AUDIO_SPEED=10"};
  return options;
}

bool rowIs(const PtySession& s, int row, std::string_view text) { return s.rowText(row) == text; }

bool cursorAt(const PtySession& s, int row, int column) {
  return s.screen().cursorRow() == row && s.screen().cursorColumn() == column;
}

// Waits until the row shows exactly `text`.
bool waitForRow(PtySession& s, int row, std::string_view text) {
  return s.waitUntil([&](const PtySession& p) { return rowIs(p, row, text); });
}

// Waits until the typing cursor stands at the place, visible.
bool waitForEntryCursor(PtySession& s, int row, int column) {
  return s.waitUntil([&](const PtySession& p) { return cursorAt(p, row, column) && p.screen().cursorVisible(); });
}

// Waits until the page's prompt waits for the entry at column 67.
bool waitForPage(PtySession& s, int page) {
  const std::string prompt = "PAGE " + std::to_string(page) + " OF 15";
  return s.waitUntil([&](const PtySession& p) {
    return p.rowText(22).find(prompt) == 17 && cursorAt(p, 22, 67) && p.screen().cursorVisible();
  });
}

// Waits until the minutes prompt waits for its entry.
bool waitForMinutesPrompt(PtySession& s) { return waitForEntryCursor(s, 9, 67); }

// A screen of 25 blank rows but for `row`.
std::string screenWithOnly(int row, std::string_view text) {
  std::string out;
  for (int r = 1; r <= 25; ++r) {
    if (r == row) out += text;
    out += '\n';
  }
  return out;
}

// The cells that are not in the colours given: light grey on black unless told.
std::vector<std::string> offColourCells(const PtySession& s, std::string_view colours = "idx7/idx0") {
  std::vector<std::string> off;
  for (int row = 1; row <= s.screen().rows(); ++row) {
    for (int column = 1; column <= 80; ++column) {
      const std::string c = s.screen().colours(row, column);
      if (c != colours && off.size() < 10) off.push_back(std::to_string(row) + "," + std::to_string(column) + " " + c);
    }
  }
  return off;
}

TEST(ProgramEndToEnd, TitleScreenPagesAndExitPromptShowCellByCell) {
  PtySession s({TESSAVOX_BINARY}, quietOptions());
  ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
  EXPECT_EQ(s.text(), kTitleScreen);
  EXPECT_EQ(s.screen().cursorShape(), VtermScreen::Shape::underline);
  EXPECT_EQ(offColourCells(s), std::vector<std::string>{});

  s.send("5\r");
  ASSERT_TRUE(waitForPage(s, 1)) << s.text();
  EXPECT_EQ(s.text(), kPage1);
  EXPECT_EQ(offColourCells(s), std::vector<std::string>{});
  for (int page = 2; page <= 15; ++page) {
    s.send("\r");
    ASSERT_TRUE(waitForPage(s, page)) << s.text();
  }
  EXPECT_EQ(s.text(), kPage15);
  // Page 1 follows page 15 directly: no title screen, no minutes prompt.
  s.send("\r");
  ASSERT_TRUE(waitForPage(s, 1)) << s.text();
  EXPECT_EQ(s.text(), kPage1);

  // A selection that names no bank plays nothing and comes straight to the exit prompt.
  s.send("0.5\r");
  ASSERT_TRUE(waitForRow(s, 23, kExitPrompt)) << s.text();
  EXPECT_EQ(s.text(), screenWithOnly(23, kExitPrompt));
  EXPECT_FALSE(s.screen().cursorVisible());

  s.send("X");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(s.text(), screenWithOnly(0, ""));
  EXPECT_TRUE(cursorAt(s, 1, 1));
  EXPECT_TRUE(s.screen().cursorVisible());
}

TEST(ProgramEndToEnd, EntryThatIsNotANumberIsAskedForAgain) {
  PtySession s({TESSAVOX_BINARY}, quietOptions());
  ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
  s.send("12abc\r");
  // The row below the entry is passed over, and the prompt comes again at column 1.
  ASSERT_TRUE(waitForEntryCursor(s, 12, 46)) << s.text();
  EXPECT_EQ(s.rowText(9), "                     INPUT NUMBER OF MINUTES PER FREQUENCY -->  ? 12abc");
  EXPECT_EQ(s.rowText(10), "                              (5 Minutes Recommended)");
  EXPECT_EQ(s.rowText(11), "Redo from start");
  EXPECT_EQ(s.rowText(12), "INPUT NUMBER OF MINUTES PER FREQUENCY -->  ?");
  s.send("2.5\r");
  EXPECT_TRUE(waitForPage(s, 1)) << s.text();
}

// Sound recorded by the file route to `recording`, at the pace of real sound.
PtyOptions recordedTo(const std::filesystem::path& recording) {
  PtyOptions options;
  options.environment = {"TESSAVOX_AUDIO=file:" + recording.string()};
  return options;
}

// Goes from the title to the exit prompt that ends a bank run naming no bank, past both kinds of
// prompt (the typing cursor shown and hidden again).
void reachExitPrompt(PtySession& s) {
  ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
  s.send("0\r");
  ASSERT_TRUE(waitForPage(s, 1)) << s.text();
  s.send("0.5\r");
  ASSERT_TRUE(waitForRow(s, 23, kExitPrompt)) << s.text();
}

// Answers the key prompt as a person does: a key pressed during its short pause is thrown away
// with the keys typed ahead, so the key is pressed again until the program has ended.
void answerKeyPrompt(PtySession& s) {
  for (int tries = 0; tries < 100; ++tries) {
    s.send(" ");
    if (s.waitForExit(std::chrono::milliseconds(100))) return;
  }
}

// Rows `first` to `first` + 23 of a screen in the terminal's form: what an 80 x 24 window shows.
std::string viewOf(std::string_view screen, int first) {
  std::string out;
  std::size_t start = 0;
  for (int row = 1; row <= 25; ++row) {
    const std::size_t end = screen.find('\n', start);
    if (row >= first && row < first + 24) out += std::string(screen.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return out;
}

// The stock size of most terminals, which keep it when asked for 25 rows (stock xterm, kitty,
// tmux): every screen is seen through the 24-row view, and the function-key line, which Ctrl+T
// shows on row 25, moves the view down while it is on.
TEST(ProgramEndToEnd, An80By24WindowShowsEveryScreenThroughItsView) {
  PtyOptions options = quietOptions();
  options.rows = 24;
  PtySession s({TESSAVOX_BINARY}, options);
  ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
  EXPECT_EQ(s.text(), viewOf(kTitleScreen, 1));
  EXPECT_NE(s.output().find("\x1b[8;25t"), std::string::npos) << "25 rows are asked for";

  s.send("\x14");  // Ctrl+T
  ASSERT_TRUE(waitForRow(s, 24, screens::functionKeyLine())) << s.text();
  EXPECT_EQ(s.text(), viewOf(withRow(kTitleScreen, 25, screens::functionKeyLine()), 2));
  EXPECT_TRUE(waitForEntryCursor(s, 8, 67)) << "the typing cursor moves with the view";
  s.send("\x14");
  EXPECT_TRUE(s.waitUntil([](const PtySession& p) { return p.text() == viewOf(kTitleScreen, 1); })) << s.text();

  s.send("0.02\r");
  ASSERT_TRUE(waitForPage(s, 1)) << s.text();
  EXPECT_EQ(s.text(), viewOf(kPage1, 1));
  s.send("1\r");
  ASSERT_TRUE(waitForRow(s, 14, kRunLine)) << s.text();
  EXPECT_EQ(s.rowText(10), "                          NOW RUNNING FREQUENCY BANK # 1");
  // The whole run screen grey on black, once all of its frame has arrived.
  EXPECT_TRUE(s.waitUntil([](const PtySession& p) { return offColourCells(p).empty(); })) << offColourCells(s).front();
  ASSERT_TRUE(waitForRow(s, 23, kExitPrompt)) << s.text();
  EXPECT_EQ(s.text(), viewOf(screenWithOnly(23, kExitPrompt), 1));

  s.send("X");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(s.text(), viewOf(screenWithOnly(0, ""), 1));
  EXPECT_TRUE(cursorAt(s, 1, 1));
}

// A terminal that takes the size asked for (xterm with allowWindowOps) grows to 25 rows at once.
TEST(ProgramEndToEnd, An80By24WindowThatTakesTheSizeAskedForGrowsTo25Rows) {
  PtyOptions options = quietOptions();
  options.rows = 24;
  options.honourResize = true;
  PtySession s({TESSAVOX_BINARY}, options);
  ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
  EXPECT_TRUE(s.waitUntil([](const PtySession& p) { return p.text() == kTitleScreen; })) << s.text();
  EXPECT_EQ(s.screen().rows(), 25);
  s.send("\x14");
  ASSERT_TRUE(waitForRow(s, 25, screens::functionKeyLine())) << s.text();
  EXPECT_EQ(s.rowText(3), "                            TESSAVOX");
  s.send("\x03");
  ASSERT_TRUE(s.waitForText(kKeyPrompt)) << s.text();
  answerKeyPrompt(s);
  EXPECT_EQ(s.waitForExit(), 130);
}

void exitKey(PtySession& s) {
  reachExitPrompt(s);
  s.send("X");
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.text(), screenWithOnly(0, ""));
  EXPECT_TRUE(cursorAt(s, 1, 1));
}

void breakKey(PtySession& s) {
  ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
  s.send("12");
  ASSERT_TRUE(waitForEntryCursor(s, 9, 69)) << s.text();
  s.send(kCtrlC);
  ASSERT_TRUE(s.waitUntil([](const PtySession& p) { return p.rowText(10).starts_with(kKeyPrompt); })) << s.text();
  EXPECT_EQ(s.rowText(9), "                     INPUT NUMBER OF MINUTES PER FREQUENCY -->  ? 12*Break*");
  answerKeyPrompt(s);
  ASSERT_TRUE(s.waitForExit());
  EXPECT_TRUE(cursorAt(s, 11, 1));
}

template <int Signal>
void signalAtAPrompt(PtySession& s) {
  reachExitPrompt(s);
  ::kill(s.pid(), Signal);
  ASSERT_TRUE(s.waitForExit());
  // The screen stays as it was.
  EXPECT_EQ(s.rowText(23), kExitPrompt);
}

// From the title to bank 1 playing, a minute a frequency.
void startBankOne(PtySession& s) {
  ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
  s.send("1\r");
  ASSERT_TRUE(waitForPage(s, 1)) << s.text();
  s.send("1\r");
  ASSERT_TRUE(waitForRow(s, 14, kRunLine)) << s.text();
}

// SIGTERM while a bank plays and more keys are typed ahead than the keyboard buffer holds: nothing
// reads them during the run, and nothing will after the end.
void sigtermWithKeysTypedAhead(PtySession& s) {
  startBankOne(s);
  if (::testing::Test::HasFatalFailure()) return;
  s.send(std::string(6000, 'a'));
  ::kill(s.pid(), SIGTERM);
  ASSERT_TRUE(s.waitForExit()) << "the program did not end";
}

// One way the program can end.
struct EndCase {
  const char* name;          // the test's name
  int exitCode;              // the program's exit code, or 128 + the signal that killed it
  void (*act)(PtySession&);  // what happens, up to the end
};

const EndCase kEndCases[] = {
    {"ExitKey", 0, exitKey},
    {"Break", 130, breakKey},
    {"Sigterm", 128 + SIGTERM, signalAtAPrompt<SIGTERM>},
    {"SigtermWithKeysTypedAhead", 128 + SIGTERM, sigtermWithKeysTypedAhead},
    {"Sigsegv", 128 + SIGSEGV, signalAtAPrompt<SIGSEGV>},
    {"Sigabrt", 128 + SIGABRT, signalAtAPrompt<SIGABRT>},
};

class EndOnAKittyTerminal : public ::testing::TestWithParam<EndCase> {};

// The ends on a terminal that speaks the kitty keyboard protocol, which libvterm does not (the
// ends on one without it are in runtime/termination_pty_test.cpp): the protocol's flags, pushed
// once at the start, are popped by the orderly end and by the crash handler alike, the modes come
// back, and the cursor is shown in the terminal's own shape.
TEST_P(EndOnAKittyTerminal, GivesTheTerminalBackWithTheFlagsPopped) {
  const EndCase& c = GetParam();
  PtyOptions options = quietOptions();
  options.keyboardProtocol = true;
  PtySession s({TESSAVOX_BINARY}, options);
  c.act(s);
  if (HasFatalFailure()) return;
  EXPECT_EQ(s.waitForExit(), c.exitCode);
  EXPECT_EQ(sttyForm(s.modes()), sttyForm(freshPtyModes()));
  EXPECT_TRUE(s.screen().cursorVisible());
  EXPECT_EQ(s.screen().cursorShape(), VtermScreen::Shape::block);
  EXPECT_TRUE(s.screen().cursorBlinks());
  EXPECT_EQ(s.screen().keyboardStackHighest(), 1);
  EXPECT_EQ(s.screen().keyboardStackDepth(), 0);
  EXPECT_EQ(s.screen().unrecognised(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Every, EndOnAKittyTerminal, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// The rows of the run screen that change while a bank plays: the frequency, the countdown and
// the bank line.
using RunRows = std::tuple<std::string, std::string, std::string>;

// What the screen showed after each frame the program sent, replayed from its output: every
// frame that changes cells ends by resetting the colours. Repeats are left out.
std::vector<RunRows> runScreens(std::string_view output) {
  constexpr std::string_view kFrameEnd = "\x1b[0m";
  VtermScreen screen(25, 80);
  std::vector<RunRows> seen;
  std::size_t fed = 0;
  while (fed < output.size()) {
    std::size_t end = output.find(kFrameEnd, fed);
    end = end == std::string_view::npos ? output.size() : end + kFrameEnd.size();
    screen.write(output.substr(fed, end - fed));
    fed = end;
    if (screen.rowText(14).find("Press F10 To End The Program") == std::string::npos) continue;
    RunRows rows{screen.rowText(7), screen.rowText(4), screen.rowText(10)};
    if (seen.empty() || seen.back() != rows) seen.push_back(std::move(rows));
  }
  return seen;
}

std::uintmax_t sizeOf(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// The pitch that the speaker really makes for a frequency: the timer's clock over a whole divisor.
double speakerHz(int frequencyHz) {
  constexpr double kTimerHz = 1'193'180;
  return kTimerHz / std::floor(kTimerHz / frequencyHz);
}

// Samples per fast tick of 2048 timer cycles at the recording's 48,000 samples per second.
constexpr double kSamplesPerTick = 2048.0 * 48'000 / 1'193'180;
constexpr int kRecordingRateHz = 48'000;

// Bank 1 at 0.02 minutes, one countdown second per frequency, recorded by the file route at the
// pace of real sound, so that the tones have no more room than on a sound card.
TEST(ProgramEndToEnd, BankRunPlaysItsPatternBackToBackWhileTheCountdownRuns) {
  ScratchDirectory scratch("tessavox_e2e");
  const std::filesystem::path recording = scratch.path() / "tones.raw";
  PtySession s({TESSAVOX_BINARY}, recordedTo(recording));
  ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
  s.send("0.02\r");
  ASSERT_TRUE(waitForPage(s, 1)) << s.text();
  s.send("1\r");
  ASSERT_TRUE(s.waitUntil([](const PtySession& p) { return rowIs(p, 23, kExitPrompt); }, std::chrono::seconds(20)))
      << s.text();
  EXPECT_EQ(s.text(), screenWithOnly(23, kExitPrompt));
  // The exit prompt comes while the last two tones still play: X waits until the recording, which
  // begins with the run's first tone, has gone past the last (and the synthesis' delay).
  const double runSamples = 32 * 75 * kSamplesPerTick + SquareWave(kRecordingRateHz).delaySamples();
  const auto pastTheTones = static_cast<std::uintmax_t>(runSamples) * sizeof(float);
  ASSERT_TRUE(s.waitUntil([&](const PtySession&) { return sizeOf(recording) >= pastTheTones; }));
  s.send("X");
  EXPECT_EQ(s.waitForExit(), 0);

  // Each frequency has its one countdown second: 4.8 seconds for the bank, shown rounded.
  const std::vector<RunRows> expectedScreens = {
      {"                              FREQUENCY IN HZ:  120", "                             TIME REMAINING:  0: 0: 4",
       "                          NOW RUNNING FREQUENCY BANK # 1"},
      {"                              FREQUENCY IN HZ:  727", "                             TIME REMAINING:  0: 0: 3",
       "                          NOW RUNNING FREQUENCY BANK # 1"},
      {"                              FREQUENCY IN HZ:  787", "                             TIME REMAINING:  0: 0: 2",
       "                          NOW RUNNING FREQUENCY BANK # 1"},
      {"                              FREQUENCY IN HZ:  880", "                             TIME REMAINING:  0: 0: 1",
       "                          NOW RUNNING FREQUENCY BANK # 1"},
  };
  EXPECT_EQ(runScreens(s.output()), expectedScreens);

  const std::vector<float> samples = bench::readRawRecording(recording.string(), bench::SampleFormat::float32);
  const bench::ToneList list = bench::listTones(samples, kRecordingRateHz);
  EXPECT_EQ(list.gaps.size(), 0u);
  std::vector<double> expectedHz;
  for (const int f : {120, 727, 787, 880}) {
    for (const int other : {5000, 10000, 5000, 10000}) {
      expectedHz.push_back(speakerHz(f));
      expectedHz.push_back(speakerHz(other));
    }
  }
  ASSERT_EQ(list.tones.size(), expectedHz.size());
  const double toneSamples = 75 * kSamplesPerTick;
  for (std::size_t i = 0; i < list.tones.size(); ++i) {
    const bench::FoundTone& tone = list.tones[i];
    SCOPED_TRACE("tone " + std::to_string(i + 1));
    EXPECT_NEAR(tone.frequencyHz, expectedHz[i], 0.01);
    EXPECT_NEAR(tone.lengthSamples, toneSamples, 1.0);
    EXPECT_NEAR(tone.firstSample, list.tones[0].firstSample + static_cast<double>(i) * toneSamples, 1.0);
  }
}

constexpr std::string_view kOwnColours = "default/default";

// What stays on a light theme after each kind of end: the last screen's text in the terminal's own
// colours; after a signal the cursor on the row below the text, for the shell's next line.
TEST(ProgramEndToEnd, TheScreenLeftAfterTheEndIsInTheTerminalsOwnColours) {
  struct Case {
    const char* name;
    int exitCode;
    void (*act)(PtySession&);
    int cursorRow, cursorColumn;
  };
  const Case table[] = {
      {"X at the exit prompt", 0,
       [](PtySession& s) {
         reachExitPrompt(s);
         s.send("X");
       },
       1, 1},
      {"a fatal report", 1,
       [](PtySession& s) {
         ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
         s.send("1E36\r");
         ASSERT_TRUE(waitForPage(s, 1)) << s.text();
         s.send("14\r");
         ASSERT_TRUE(s.waitForText(kKeyPrompt)) << s.text();
         answerKeyPrompt(s);
       },
       19, 1},
      {"SIGTERM at a page prompt", 128 + SIGTERM,
       [](PtySession& s) {
         ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
         s.send("5\r");
         ASSERT_TRUE(waitForPage(s, 1)) << s.text();
         ::kill(s.pid(), SIGTERM);
       },
       23, 1},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    PtySession s({TESSAVOX_BINARY}, quietOptions());
    c.act(s);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(s.waitForExit(), c.exitCode);
    EXPECT_EQ(offColourCells(s, kOwnColours), std::vector<std::string>{});
    EXPECT_TRUE(s.screen().cursorVisible());
    EXPECT_TRUE(cursorAt(s, c.cursorRow, c.cursorColumn))
        << s.screen().cursorRow() << "," << s.screen().cursorColumn() << "\n"
        << s.text();
    if (c.exitCode == 1) {
      EXPECT_EQ(s.rowText(14), kRunLine);
      EXPECT_EQ(s.rowText(16).substr(0, 39), "Overflow in module QUAVRIX5 at address ") << s.text();
      EXPECT_EQ(s.rowText(18), kKeyPrompt);
    }
    if (c.exitCode == 128 + SIGTERM) {
      EXPECT_EQ(s.text(), kPage1);
    }
  }
}

// NO_COLOR, set to anything but the empty text, draws in the terminal's own colours from the first
// screen to the last.
TEST(ProgramEndToEnd, NoColorDrawsInTheTerminalsOwnColoursThroughout) {
  struct Case {
    const char* value;
    std::string_view running;  // the colours while the program runs
  };
  const Case table[] = {{"1", kOwnColours}, {"no", kOwnColours}, {"", "idx7/idx0"}};
  for (const Case& c : table) {
    SCOPED_TRACE(std::string("NO_COLOR=") + c.value);
    PtyOptions options = quietOptions();
    options.environment.push_back(std::string("NO_COLOR=") + c.value);
    PtySession s({TESSAVOX_BINARY}, options);
    ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
    EXPECT_EQ(s.text(), kTitleScreen);
    EXPECT_EQ(offColourCells(s, c.running), std::vector<std::string>{});
    s.send("0\r");
    ASSERT_TRUE(waitForPage(s, 1)) << s.text();
    EXPECT_EQ(s.text(), kPage1);
    EXPECT_EQ(offColourCells(s, c.running), std::vector<std::string>{});
    s.send("0.5\r");
    ASSERT_TRUE(waitForRow(s, 23, kExitPrompt)) << s.text();
    s.send("X");
    EXPECT_EQ(s.waitForExit(), 0);
    EXPECT_EQ(offColourCells(s, kOwnColours), std::vector<std::string>{});
  }
}

// A locale whose character set is ISO-8859-1, made for the test: the screens are written in Latin-1
// (so no UTF-8 at all), and the control codes typed into a number show as their ASCII stand-ins.
TEST(ProgramEndToEnd, ALatin1LocaleIsDrawnInLatin1) {
  ScratchDirectory scratch("tessavox_e2e");
  const std::filesystem::path locales = scratch.path() / "locales";
  const std::string make =
      "localedef -i en_US -f ISO-8859-1 '" + (locales / "en_US.ISO-8859-1").string() + "' >/dev/null 2>&1";
  std::filesystem::create_directories(locales);
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make a Latin-1 locale here";
  PtyOptions options = quietOptions();
  options.locale = "en_US.ISO-8859-1";
  options.latin1 = true;
  options.environment.push_back("LOCPATH=" + locales.string());
  PtySession s({TESSAVOX_BINARY}, options);
  ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
  EXPECT_EQ(s.text(), kTitleScreen);
  s.send("\x01\x04\x10\x18");  // Ctrl+A, Ctrl+D, Ctrl+P, Ctrl+X: ☺ ♦ ► ↑
  ASSERT_TRUE(waitForRow(s, 9, "                     INPUT NUMBER OF MINUTES PER FREQUENCY -->  ? o*>^")) << s.text();
  s.send("\x15\r");  // Ctrl+U erases the line
  ASSERT_TRUE(waitForPage(s, 1)) << s.text();
  s.send("0.5\r");
  ASSERT_TRUE(waitForRow(s, 23, kExitPrompt)) << s.text();
  s.send("X");
  EXPECT_EQ(s.waitForExit(), 0);
  const std::string& out = s.output();
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }), 0);
}

// A terminal that stops reading for five seconds during a bank run, while its window changes size
// every 10 ms (each size a full drawing: far more than the terminal holds) and SIGTERM arrives: the
// program ends all the same, the tones keep their grid to the end, and the terminal comes back
// once it reads again. The recording keeps the pace of real sound.
TEST(ProgramEndToEnd, TerminalThatStopsReadingHoldsNeitherTheEndNorTheTones) {
  ScratchDirectory scratch("tessavox_e2e");
  const std::filesystem::path recording = scratch.path() / "tones.raw";
  PtySession s({TESSAVOX_BINARY}, recordedTo(recording));
  startBankOne(s);
  if (HasFatalFailure()) return;

  const auto stalled = std::chrono::steady_clock::now();
  for (int i = 0; i < 150; ++i) {
    s.resize(25, i % 2 == 0 ? 81 : 80);
    ::poll(nullptr, 0, 10);
  }
  ::kill(s.pid(), SIGTERM);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stalled + std::chrono::seconds(5) -
                                                                          std::chrono::steady_clock::now());
  const std::optional<int> ended = s.waitForExitWithoutReading(left);
  std::this_thread::sleep_until(stalled + std::chrono::seconds(5));
  ASSERT_TRUE(ended) << "the program did not end while its terminal was not reading";
  EXPECT_EQ(*ended, 128 + SIGTERM);

  EXPECT_EQ(s.waitForExit(), 128 + SIGTERM);
  EXPECT_EQ(sttyForm(s.modes()), sttyForm(freshPtyModes()));
  // The last screen, whole, in the terminal's own colours, the cursor below it.
  EXPECT_EQ(s.rowText(10), "                          NOW RUNNING FREQUENCY BANK # 1");
  EXPECT_EQ(s.rowText(14), kRunLine);
  EXPECT_EQ(offColourCells(s, kOwnColours), std::vector<std::string>{});
  EXPECT_TRUE(s.screen().cursorVisible());
  EXPECT_TRUE(cursorAt(s, 15, 1));

  const std::vector<float> samples = bench::readRawRecording(recording.string(), bench::SampleFormat::float32);
  const bench::ToneList list = bench::listTones(samples, kRecordingRateHz);
  EXPECT_EQ(list.gaps.size(), 0u);
  // The resizes alone last 1.5 s, eleven tones and more.
  ASSERT_GE(list.tones.size(), 10u) << "the run went on while the terminal was not reading";
  const double toneSamples = 75 * kSamplesPerTick;
  // The last tone is cut short by the end.
  for (std::size_t i = 0; i + 1 < list.tones.size(); ++i) {
    SCOPED_TRACE("tone " + std::to_string(i + 1));
    EXPECT_NEAR(list.tones[i].lengthSamples, toneSamples, 1.0);
    EXPECT_NEAR(list.tones[i].firstSample, list.tones[0].firstSample + static_cast<double>(i) * toneSamples, 1.0);
  }
}

void expectBlankAtTheEnd(PtySession& s) {
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(s.text(), screenWithOnly(0, ""));
  EXPECT_TRUE(cursorAt(s, 1, 1));
  EXPECT_TRUE(s.screen().cursorVisible());
}

// F10 while the minutes are typed: the line stays as typed, and the prompt comes once the entry
// is taken, over the title screen.
void f10AtTheMinutesPrompt(PtySession& s) {
  ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
  s.send("0.02");
  ASSERT_TRUE(waitForEntryCursor(s, 9, 71)) << s.text();
  s.send(kF10);
  s.send("\r");
  ASSERT_TRUE(waitForRow(s, 23, kExitPrompt)) << s.text();
  const std::string typed =
      withRow(kTitleScreen, 9, "                     INPUT NUMBER OF MINUTES PER FREQUENCY -->  ? 0.02");
  EXPECT_EQ(s.text(), withRow(typed, 23, kExitPrompt));
}

// After the prompt the minutes typed are the ones the bank run counts down.
void goesOnFromTheMinutesPrompt(PtySession& s) {
  ASSERT_TRUE(waitForPage(s, 1)) << s.text();
  EXPECT_EQ(s.text(), kPage1);
  s.send("1\r");
  ASSERT_TRUE(waitForRow(s, 23, kExitPrompt)) << s.text();
  s.send("X");
  EXPECT_EQ(s.waitForExit(), 0);
  const std::vector<RunRows> screens = runScreens(s.output());
  ASSERT_FALSE(screens.empty());
  EXPECT_EQ(std::get<1>(screens.front()), "                             TIME REMAINING:  0: 0: 4");
}

// F10 at a page prompt: the prompt comes once the entry is taken, over the page.
void f10AtAPagePrompt(PtySession& s) {
  ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
  s.send("0\r");
  ASSERT_TRUE(waitForPage(s, 1)) << s.text();
  s.send(kF10);
  s.send("\r");
  ASSERT_TRUE(waitForRow(s, 23, kExitPrompt)) << s.text();
  EXPECT_EQ(s.text(), withRow(kPage1, 23, kExitPrompt));
}

// The empty entry then shows the next page, as it would have without F10.
void goesOnFromAPagePrompt(PtySession& s) {
  ASSERT_TRUE(waitForPage(s, 2)) << s.text();
  EXPECT_EQ(s.rowText(23), "");
  s.send("0.5\r");
  ASSERT_TRUE(waitForRow(s, 23, kExitPrompt)) << s.text();
  s.send("X");
  EXPECT_EQ(s.waitForExit(), 0);
}

// F10 while a bank plays: the prompt comes at the next step, over the run screen.
void f10InABankRun(PtySession& s) {
  ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
  // Ten minutes per frequency: a minute of time at the throw-away driver's pace.
  s.send("10\r");
  ASSERT_TRUE(waitForPage(s, 1)) << s.text();
  s.send("1\r");
  ASSERT_TRUE(s.waitUntil([](const PtySession& p) {
    return rowIs(p, 14, kRunLine) && p.rowText(4).find("TIME REMAINING:  0:39:") != std::string::npos;
  })) << s.text();
  s.send(kF10);
  ASSERT_TRUE(waitForRow(s, 23, kExitPrompt)) << s.text();
  EXPECT_EQ(s.rowText(7), "                              FREQUENCY IN HZ:  120");
  EXPECT_EQ(s.rowText(10), "                          NOW RUNNING FREQUENCY BANK # 1");
  EXPECT_EQ(s.rowText(14), kRunLine);
}

// The countdown goes on from where it stood.
void goesOnInTheBankRun(PtySession& s) {
  const std::string stood = s.rowText(4);
  ASSERT_TRUE(s.waitUntil([&](const PtySession& p) { return p.rowText(23).empty() && p.rowText(4) != stood; }))
      << s.text();
  s.send(kF10);
  ASSERT_TRUE(waitForRow(s, 23, kExitPrompt)) << s.text();
  s.send("X");
  expectBlankAtTheEnd(s);
}

// F10 somewhere, and the answer to the prompt it brings.
struct F10Case {
  const char* name;            // the test's name
  void (*f10)(PtySession&);    // reaches the place, presses F10 and waits for the prompt
  std::string_view answer;     // the key that answers the prompt
  void (*after)(PtySession&);  // what follows the answer
};

// A case shows by its name in the test list and in a failure.
void PrintTo(const F10Case& c, std::ostream* out) { *out << c.name; }

const F10Case kF10Cases[] = {
    {"MinutesPromptThenEnter", f10AtTheMinutesPrompt, "\r", goesOnFromTheMinutesPrompt},
    {"MinutesPromptThenX", f10AtTheMinutesPrompt, "X", expectBlankAtTheEnd},
    {"PagePromptThenEnter", f10AtAPagePrompt, "\r", goesOnFromAPagePrompt},
    {"PagePromptThenX", f10AtAPagePrompt, "X", expectBlankAtTheEnd},
    {"BankRunThenEnter", f10InABankRun, "\r", goesOnInTheBankRun},
    {"BankRunThenX", f10InABankRun, "X", expectBlankAtTheEnd},
};

class F10 : public ::testing::TestWithParam<F10Case> {};

TEST_P(F10, BringsTheExitPromptAndTheProgramGoesOnOrEnds) {
  const F10Case& c = GetParam();
  PtySession s({TESSAVOX_BINARY}, quietOptions());
  c.f10(s);
  if (HasFatalFailure()) return;
  s.send(c.answer);
  c.after(s);
}

INSTANTIATE_TEST_SUITE_P(Anywhere, F10, ::testing::ValuesIn(kF10Cases),
                         [](const ::testing::TestParamInfo<F10Case>& info) { return info.param.name; });

// X at a prompt that F10 brought during a bank run silences the tones still queued. The recording
// plays ten times slower than sound, so that the two queued tones outlast any delay in typing X.
TEST(ProgramEndToEnd, XStopsTheSoundAtOnce) {
  ScratchDirectory scratch("tessavox_e2e");
  const std::filesystem::path recording = scratch.path() / "tones.raw";
  PtyOptions options = recordedTo(recording);
  options.environment.push_back("TESSAVOX_AUDIO_SPEED=0.1");
  PtySession s({TESSAVOX_BINARY}, options);
  ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
  s.send("0.02\r");
  ASSERT_TRUE(waitForPage(s, 1)) << s.text();
  s.send("1\r");
  ASSERT_TRUE(waitForRow(s, 14, kRunLine)) << s.text();
  s.send(kF10);
  // The prompt comes once the third tone is queued, as the first ends.
  ASSERT_TRUE(waitForRow(s, 23, kExitPrompt)) << s.text();
  s.send("X");
  expectBlankAtTheEnd(s);

  const std::vector<float> samples = bench::readRawRecording(recording.string(), bench::SampleFormat::float32);
  const bench::ToneList list = bench::listTones(samples, kRecordingRateHz);
  ASSERT_FALSE(list.tones.empty());
  const bench::FoundTone& first = list.tones.front();
  EXPECT_NEAR(first.frequencyHz, speakerHz(120), 0.01);
  // The third call returns in the first tone's last tick (or with the tick that ends it, run a
  // tick early): the stop may cut the first tone's last tick, no more.
  EXPECT_LE(first.lengthSamples, 75 * kSamplesPerTick + 1.0);
  EXPECT_GT(first.lengthSamples, 73 * kSamplesPerTick);
  // Played out, the two queued tones would have sounded to 225 fast ticks; the second is cut short.
  const bench::FoundTone& last = list.tones.back();
  const double soundedTicks = (last.firstSample + last.lengthSamples - first.firstSample) / kSamplesPerTick;
  EXPECT_LT(soundedTicks, 150) << list.tones.size() << " tones";
}

// What the terminal was sent that the renderer does not make: any control byte but the bell, any
// escape sequence outside the renderer's own, malformed UTF-8 and C1 controls.
std::vector<std::string> foreignOutput(std::string_view out) {
  static const std::regex kOwnSequences(
      "\x1b\\[(\\?25[lh]|0m|0;37;40m|0;38;2;170;170;170;48;2;0;0;0m|H|2J|([1-9]|1[0-9]|2[0-5]);([1-9]|[1-7][0-9]|80)H|"
      "[0-6] q|\\?u|c|>31u|<u|\\?1036\\$p|\\?1036[hl]|8;25t)|\x1bP\\$q q\x1b\\\\");
  std::vector<std::string> foreign;
  const auto note = [&](std::size_t at, std::size_t length) {
    std::string shown;
    for (const char c : out.substr(at, length)) {
      shown += c == '\x1b' ? std::string("ESC") : std::string(1, c);
    }
    if (foreign.size() < 20) foreign.push_back(std::to_string(at) + ": " + shown);
  };
  std::size_t i = 0;
  while (i < out.size()) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1b) {
      // A CSI up to its final byte, a DCS up to its terminator, or ESC and one byte.
      std::size_t end = i + 2;
      if (i + 1 < out.size() && out[i + 1] == '[') {
        while (end < out.size() &&
               (static_cast<unsigned char>(out[end]) < 0x40 || static_cast<unsigned char>(out[end]) > 0x7e)) {
          ++end;
        }
        ++end;
      } else if (i + 1 < out.size() && out[i + 1] == 'P') {
        end = out.find("\x1b\\", i + 2);
        end = end == std::string_view::npos ? out.size() : end + 2;
      }
      end = std::min(end, out.size());
      if (!std::regex_match(out.begin() + static_cast<std::ptrdiff_t>(i),
                            out.begin() + static_cast<std::ptrdiff_t>(end), kOwnSequences)) {
        note(i, end - i);
      }
      i = end;
    } else if (b == '\a' || (b >= 0x20 && b < 0x7f)) {
      ++i;
    } else if (b < 0x20 || b == 0x7f) {
      note(i++, 1);
    } else {
      // UTF-8: a lead byte, its continuation bytes, no overlong form, nothing in the C1 range.
      const int length = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 ? 2 : 0;
      bool valid = length > 0 && i + static_cast<std::size_t>(length) <= out.size();
      char32_t code = b & (0x7f >> length);
      for (int k = 1; valid && k < length; ++k) {
        const auto c = static_cast<unsigned char>(out[i + static_cast<std::size_t>(k)]);
        valid = (c & 0xc0) == 0x80;
        code = (code << 6) | (c & 0x3f);
      }
      if (!valid || code < 0xa0 || (length == 3 && code < 0x800)) {
        note(i, 1);
        ++i;
      } else {
        i += static_cast<std::size_t>(length);
      }
    }
  }
  return foreign;
}

// The screen as the program's own model has it, in the glyphs the terminal is sent.
std::string modelText(const TextScreen& screen) {
  std::string out;
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    std::string line;
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      line += cp437GlyphUtf8(screen.cell(row, column).code);
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

// The cells that hold a control character (C0, DEL or C1).
std::vector<std::string> controlCells(const PtySession& s) {
  std::vector<std::string> found;
  for (int row = 1; row <= 25; ++row) {
    const std::string text = s.rowText(row);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      const bool c1 = b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0;
      if (b < 0x20 || b == 0x7f || c1) found.push_back(std::to_string(row) + ":" + std::to_string(i));
    }
  }
  return found;
}

// The model's screen after typing `bytes` into the session harness, decoded as the program
// decodes what its terminal sends; the cursor's place comes after the text.
struct ModelRun {
  bool reached = false;   // the session came this far
  std::size_t tones = 0;  // tones it played until then
  std::string screen;     // the screen then, as modelText() gives it
  int cursorRow = 0;      // where the cursor stood
  int cursorColumn = 0;
};

// The program's model fed each of `parts` in turn, as typed bytes, in one session; what it shows
// once it waits for a key after each, and how the session ended.
std::pair<std::vector<ModelRun>, SessionResult> typedIntoTheModel(std::initializer_list<std::string_view> parts) {
  Session model;
  KeyDecoder decoder([&](const KeyEvent& e) { model.press(e); });
  std::vector<ModelRun> runs(parts.size());
  std::size_t at = 0;
  for (const std::string_view part : parts) {
    decoder.feed(part);
    model.then([&runs, at](Session& m) {
      ModelRun& run = runs[at];
      run.reached = true;
      run.tones = m.tones().size();
      run.screen = modelText(m.program().screen);
      run.cursorRow = m.program().screen.cursorRow();
      run.cursorColumn = m.program().screen.cursorColumn();
    });
    ++at;
  }
  const SessionResult end = model.run();
  return {runs, end};
}

// A megabyte of random bytes typed at the minutes prompt, an Enter after every 4 KB, then Enter,
// Enter, F10 and Enter. Left out: Ctrl+C, which would end the program; Esc, whose sequences could
// be any key at all; Enter elsewhere, which could make a short line a number of minutes and start
// hours of bank run; and the bytes that begin a multi-byte character, whose end a slow writer could
// make the decoder wait for too long. The terminal must be sent nothing but the renderer's own output, its
// screen must come out as the program's model has it when the same bytes are typed into the
// session harness, and X must still end the program with the terminal given back. Each line is
// sent once the one before has been taken, as a paste beyond the keyboard buffer's room would
// lose keys (with a bell, as the PC's keyboard did): each ends with Ctrl+T, the one key that is
// otherwise left out, so that the function-key line switching tells when the line is taken.
TEST(ProgramEndToEnd, MegabyteOfRandomBytesIsTakenAsKeysAndEndsCleanly) {
  constexpr std::size_t kLine = 4096;
  constexpr char kCtrlT = '\x14';
  std::mt19937 random(20240611);
  std::string noise;
  noise.reserve(1 << 20);
  while (noise.size() < (1u << 20)) {
    const auto b = static_cast<unsigned char>(random() & 0xff);
    if (b == 0x03 || b == 0x0d || b == 0x1b || b == kCtrlT || (b >= 0xc2 && b <= 0xf4)) continue;
    const std::size_t at = noise.size() % kLine;
    noise += at == kLine - 2 ? '\r' : at == kLine - 1 ? kCtrlT : static_cast<char>(b);
  }
  std::size_t mostKeys = 0;  // keystrokes in the fullest line
  for (std::size_t line = 0; line < noise.size(); line += kLine) {
    std::size_t keys = 0;
    KeyDecoder count([&](const KeyEvent& e) { keys += e.hasKeystroke ? 1 : 0; });
    count.feed(std::string_view(noise).substr(line, kLine));
    mostKeys = std::max(mostKeys, keys);
  }
  ASSERT_LT(mostKeys, KeyboardBuffer::kCapacity);
  // Enter refuses the last line and takes an empty one; F10 is pressed once all is read, as a
  // key typed ahead would be read by the prompt that F10 brings.
  const std::string enters = "\r\r";
  const std::string f10 = std::string(kF10) + "\r";

  const auto model = typedIntoTheModel({noise, enters, f10});
  const std::vector<ModelRun>& runs = model.first;
  ASSERT_EQ(model.second.how, SessionEnd::scriptExhausted) << runs.back().screen;
  for (const ModelRun& m : runs) {
    ASSERT_TRUE(m.reached);
    ASSERT_EQ(m.tones, 0u) << m.screen;
  }
  const ModelRun& typed = runs[0];
  const ModelRun& entered = runs[1];
  const ModelRun& atTheEnd = runs[2];
  ASSERT_NE(atTheEnd.screen.find(std::string(kExitPrompt) + "\n\n\n"), std::string::npos) << atTheEnd.screen;

  PtySession s({TESSAVOX_BINARY}, quietOptions());
  const auto showsTheModel = [&](const ModelRun& model) {
    return s.waitUntil(
        [&](const PtySession& p) {
          return p.text() == model.screen && cursorAt(p, model.cursorRow, model.cursorColumn);
        },
        std::chrono::seconds(20));
  };
  ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
  for (std::size_t line = 0; line * kLine < noise.size(); ++line) {
    s.send(std::string_view(noise).substr(line * kLine, kLine));
    const bool shown = line % 2 == 0;  // the function-key line after this line's Ctrl+T
    ASSERT_TRUE(s.waitUntil([&](const PtySession& p) { return p.rowText(25).empty() != shown; }))
        << "line " << line << "\n"
        << s.text();
  }
  ASSERT_TRUE(showsTheModel(typed)) << "the terminal shows\n" << s.text() << "the model has\n" << typed.screen;
  EXPECT_EQ(controlCells(s), std::vector<std::string>{});
  EXPECT_EQ(offColourCells(s), std::vector<std::string>{});
  s.send(enters);
  ASSERT_TRUE(showsTheModel(entered)) << "the terminal shows\n" << s.text() << "the model has\n" << entered.screen;
  s.send(f10);
  ASSERT_TRUE(showsTheModel(atTheEnd)) << "the terminal shows\n" << s.text() << "the model has\n" << atTheEnd.screen;

  s.send("X");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(s.text(), screenWithOnly(0, ""));
  EXPECT_EQ(sttyForm(s.modes()), sttyForm(freshPtyModes()));
  EXPECT_EQ(foreignOutput(s.output()), std::vector<std::string>{});
  // The one question that libvterm does not know, the keyboard protocol's, and nothing else.
  EXPECT_EQ(s.screen().unrecognised(), std::vector<std::string>{"CSI ?u"});
}

TEST(ProgramEndToEnd, TheWindowTitleSaysHowToLeaveAndTheUsersOwnComesBackAtEveryEnd) {
  const std::string users = "user@host: ~";
  const std::string ours(kWindowTitle);
  struct Case {
    const char* name;
    bool titleStack;  // the terminal says it is xterm, which keeps a stack of titles
    bool bySignal;    // ended by SIGTERM instead of X
  };
  const Case cases[] = {
      {"xterm, ended by X", true, false},
      {"xterm, ended by a signal", true, true},
      {"a terminal without a title stack", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions options = quietOptions();
    options.foregroundJob = true;
    options.title = users;
    if (c.titleStack) options.environment.push_back("XTERM_VERSION=XTerm(379)");
    PtySession s({TESSAVOX_BINARY}, options);
    const auto titleIs = [&s](const std::string& title) {
      return s.waitUntil([&title](const PtySession& p) { return p.screen().title() == title; });
    };
    ASSERT_TRUE(waitForMinutesPrompt(s)) << s.text();
    if (c.titleStack) {
      EXPECT_TRUE(titleIs(ours));
      EXPECT_EQ(s.screen().titleStackDepth(), 1);
      // A suspend gives the user's title back with the terminal, and the continue sets ours again.
      ::kill(s.pid(), SIGTSTP);
      EXPECT_TRUE(titleIs(users));
      ::kill(s.pid(), SIGCONT);
      EXPECT_TRUE(titleIs(ours));
    }
    if (c.bySignal) {
      ::kill(s.pid(), SIGTERM);
      EXPECT_EQ(s.waitForExit(), 128 + SIGTERM);
    } else {
      ASSERT_TRUE(f10ToTheExitPrompt(s)) << s.text();
      s.send("x");
      EXPECT_EQ(s.waitForExit(), 0);
    }
    EXPECT_EQ(s.screen().title(), users);
    EXPECT_EQ(s.screen().titleStackDepth(), 0);
    const std::vector<std::string> shown =
        c.titleStack ? std::vector<std::string>{ours, users, ours, users} : std::vector<std::string>{};
    EXPECT_EQ(s.screen().titles(), shown);
  }
}

}  // namespace
}  // namespace tessavox::testing
