/*
 * Checks how the program ends: what the console shows, whether a key is awaited, in which order
 * the shutdown steps run and which exit code comes out. The fixture's end() wires fakes and a
 * scripted keyboard into runTerminationSteps, and the fakes append their names to one shared log,
 * so a test can compare the order of steps across terminal, audio and waits. Screen text is read
 * back from the TextScreen that the console output writes to. Later tests join the real line
 * editor to termination, and check the report's wording and the exit codes on their own.
 */
#include "runtime/termination.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "console/console_output.h"
#include "console/line_editor.h"
#include "testing/scripted_keys.h"

namespace tessavox {
namespace {

using Log = std::vector<std::string>;

// A terminal that only notes what termination asks of it.
class FakeTerminal final : public TerminalControl {
 public:
  explicit FakeTerminal(Log& log) : log_(log) {}
  void present() override { log_.push_back("present"); }
  void giveBack() override { log_.push_back("giveBack"); }

 private:
  // A reference, so that the terminal's entries fall in sequence with those of the callbacks; the
  // log must outlive this object.
  Log& log_;
};

// The first flag is for input, the second for output.
constexpr ConsoleCheck kConsole{true, true};

// Members persist across several end() calls in one test, so tests that loop over cases clear the
// log, and the screen or cursor, themselves.
class Termination : public ::testing::Test {
 protected:
  // Ends with `e`; with standard output not the console, the console's characters go to `outputFd`.
  int end(const ProgramEnd& e, ConsoleCheck console = kConsole, int outputFd = -1) {
    // -1 sends the characters to the screen model; a descriptor sends them there instead and
    // leaves the model alone.
    output.redirect(console.outputIsConsole ? -1 : outputFd);
    // The key prompt's wait: each block is the moment a person presses the next key. With the
    // keys used up the input ends, so that a wait that should not happen cannot hang the test.
    ScriptedKeys waits(keyboard);
    // The script is built anew in every end() call, so each case of a loop starts with all of
    // `keys` unused.
    waits.oneByOne(keys).thenEndOfInput();
    // Logs before throwing, so a wait cut short by a signal still counts as one "block". The throw
    // leaves from inside the wait, and the termination steps have to deal with it.
    waits.onBlock = [this] {
      log.push_back("block");
      if (signalDuringWait != 0) throw ProgramEnd{EndKind::signal, 0, signalDuringWait};
    };
    // The stopTones callback also copies row 11 at that moment. This proves that the report was
    // already written when the tones stopped, which the finished screen could not show.
    TerminationParts parts{endConsole, waits, [this] { log.push_back("beginTermination"); },
                           [this] {
                             log.push_back("stopTones");
                             rowAtStopTones = row(11);
                           },
                           site};
    TerminationSetup setup;
    setup.terminal = &terminal;
    setup.console = console;
    setup.stopAudio = [this] { log.push_back("stopAudio"); };
    setup.pause = [this] {
      log.push_back("pause");
      if (pauseHook) pauseHook();
    };
    return runTerminationSteps(parts, e, setup);
  }

  // Row r's text without its trailing blanks.
  std::string row(int r) const {
    std::string text = screen.rowText(r);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
    // erased and the result is "".
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  // Declaration order matters here: the members are built from top to bottom, and output,
  // endConsole and terminal take earlier members in their initializers.
  Log log;
  TextScreen screen;
  ConsoleOutput output{screen};
  KeyboardBuffer keyboard;
  ConsoleAtTheEnd endConsole{output, keyboard};
  std::vector<Keystroke> keys{Keystroke{'a', 30}};  // pressed one per wait of the key prompt
  int signalDuringWait = 0;                         // a signal that ends the program in the wait
  FakeTerminal terminal{log};
  StepSite site{CodeAddress{0x927E, 0x01C4}};
  std::function<void()> pauseHook;
  // Meaningful just where the report lands on row 11, that is, when the cursor starts on row 10.
  std::string rowAtStopTones;
};

const ProgramEnd kOverflow{EndKind::fatal, error::overflow, 0};
const ProgramEnd kBreak{EndKind::breakKey, 0, 0};

TEST_F(Termination, FatalReportThenEmptyRowThenKeyPrompt) {
  screen.locate(10, 1);
  screen.printText("FREQUENCY IN HZ:  728", false);
  const std::string report = reportLine(error::overflow, site);

  EXPECT_EQ(end(kOverflow), 1);

  EXPECT_EQ(row(10), "FREQUENCY IN HZ:  728");
  EXPECT_EQ(row(11), report);
  EXPECT_EQ(row(12), "");
  EXPECT_EQ(row(13), "Hit any key to return to system");
  EXPECT_EQ(screen.cursorRow(), 14);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_EQ(rowAtStopTones, report) << "the tones sound on while the report is written";
  // The first "present" puts the report and prompt on the terminal before the wait, and the second
  // shows the cursor below the prompt before the terminal is given back.
  const Log expected{"beginTermination", "stopTones", "stopAudio", "present", "pause", "block", "present", "giveBack"};
  EXPECT_EQ(log, expected);
}

// Four line ends follow BOTTOM: before the report, after it, after the empty row and after the
// prompt. Each scrolls one row, so BOTTOM goes from 25 to 21 and the cursor stays on 25.
TEST_F(Termination, ReportOnRow25ScrollsTheWholeScreen) {
  screen.locate(1, 1);
  screen.printText("TOP", false);
  screen.locate(25, 1);
  screen.printText("BOTTOM", false);

  end(kOverflow);

  EXPECT_EQ(row(1), "") << "row 1 scrolled away";
  EXPECT_EQ(row(21), "BOTTOM");
  EXPECT_EQ(row(22), reportLine(error::overflow, site));
  EXPECT_EQ(row(23), "");
  EXPECT_EQ(row(24), "Hit any key to return to system");
  EXPECT_EQ(row(25), "");
  EXPECT_EQ(screen.cursorRow(), 25);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

// Column 81 means that row 10 is full and the wrap has not happened yet. The wrap and the report's
// own line start must count as one move; done separately they would put the report on row 12.
TEST_F(Termination, ReportFromAPendingWrapMovesDownOneRow) {
  screen.locate(10, 1);
  screen.printText(std::string(80, '-'), false);
  ASSERT_EQ(screen.cursorColumn(), 81);

  end(kOverflow);

  EXPECT_EQ(row(11), reportLine(error::overflow, site));
  EXPECT_EQ(row(13), "Hit any key to return to system");
}

// Unlike a fatal report, *Break* continues the row where the cursor stands, and no empty row comes
// before the prompt.
TEST_F(Termination, BreakPromptStartsOnTheNextRow) {
  screen.locate(4, 1);
  screen.printText("MINUTES PER FREQUENCY? 12", false);

  EXPECT_EQ(end(kBreak), 130);

  EXPECT_EQ(row(4), "MINUTES PER FREQUENCY? 12*Break*");
  EXPECT_EQ(row(5), "Hit any key to return to system");
  EXPECT_EQ(screen.cursorRow(), 6);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST_F(Termination, NormalEndWritesNothingAndGivesTheTerminalBack) {
  screen.clearScreen();  // the exit prompt's X clears first
  const std::string before = screen.toString();

  EXPECT_EQ(end(ProgramEnd{}), 0);

  EXPECT_EQ(screen.toString(), before);
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 1);
  // With no prompt there is neither "pause" nor "block", and one "present" is enough.
  const Log expected{"beginTermination", "stopTones", "stopAudio", "present", "giveBack"};
  EXPECT_EQ(log, expected);
}

TEST_F(Termination, TypedAheadKeysDoNotAnswerTheKeyPrompt) {
  keyboard.push(Keystroke{'x', 45});                          // typed before the failure
  // This key arrives during the pause, after the one already in the buffer. Emptying the buffer
  // before the pause alone would let it answer the prompt, and the count of blocks would be 0
  // instead of 1.
  pauseHook = [this] { keyboard.push(Keystroke{'x', 45}); };  // the key still held, repeating
  keys = {Keystroke{'q', 16}};

  end(kOverflow);

  EXPECT_EQ(std::count(log.begin(), log.end(), "block"), 1) << "the prompt waited for a new key";
  EXPECT_FALSE(keyboard.hasKey()) << "the answering key is read";
}

TEST_F(Termination, KeyPromptOnlyAfterAFailureWithBothOnTheConsole) {
  struct Case {
    const char* name;
    ProgramEnd end;
    ConsoleCheck console;
    bool prompt;
  };
  // The prompt needs all three: an end by fatal error or break, input from the console and output
  // to the console. Each false row lacks at least one of them.
  const Case cases[] = {
      {"fatal, console", kOverflow, kConsole, true},
      {"break, console", kBreak, kConsole, true},
      {"normal end", ProgramEnd{}, kConsole, false},
      {"signal", ProgramEnd{EndKind::signal, 0, SIGTERM}, kConsole, false},
      {"refusal", ProgramEnd{EndKind::refusal, 0, 0}, kConsole, false},
      {"fatal, input redirected", kOverflow, ConsoleCheck{false, true}, false},
      {"break, input redirected", kBreak, ConsoleCheck{false, true}, false},
      {"break, output redirected", kBreak, ConsoleCheck{true, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // Removes the prompt of the case before, which the search below would otherwise find.
    screen.clearScreen();
    int fds[2];  // the redirected output, when the case has one
    ASSERT_EQ(::pipe(fds), 0);
    end(c.end, c.console, fds[1]);
    ::close(fds[0]);
    ::close(fds[1]);
    const bool shown = screen.toString().find("Hit any key to return to system") != std::string::npos;
    EXPECT_EQ(shown, c.prompt);
    EXPECT_EQ(std::count(log.begin(), log.end(), "block") > 0, c.prompt);
  }
}

TEST_F(Termination, RedirectedOutputGetsTheTextAndNothingWaits) {
  struct Case {
    const char* name;
    ProgramEnd end;
    ConsoleCheck console;
    std::string written;  // what standard output receives
    int code;
  };
  // The redirected report has a line end on both sides, but neither the empty row nor the prompt
  // of the console form.
  const std::string report = "\n" + reportLine(error::overflow, site) + "\n";
  const Case cases[] = {
      {"fatal, input from the console", kOverflow, {true, false}, report, 1},
      {"fatal, input redirected", kOverflow, {false, false}, report, 1},
      {"break: its line ended in the file", kBreak, {true, false}, "*Break*\n", 130},
      {"normal end: nothing", ProgramEnd{}, {false, false}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    screen.locate(10, 1);
    const std::string before = screen.toString();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);

    EXPECT_EQ(end(c.end, c.console, fds[1]), c.code);

    ::close(fds[1]);
    std::string written;
    char buffer[256];
    // The loop ends when read returns 0, which a pipe does once its write end is closed; with
    // fds[1] still open here it would block forever. Reading after end() works because the text is
    // short enough to fit in the pipe.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) written.append(buffer, n);
    ::close(fds[0]);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(screen.toString(), before) << "nothing on the screen";
    EXPECT_EQ(std::count(log.begin(), log.end(), "block"), 0);
  }
}

TEST_F(Termination, PromptWaitEndsWithoutAKey) {
  struct Case {
    const char* name;
    int signal;  // a signal during the wait, or 0 for the end of the input
  };
  // In the first case onBlock throws out of the wait; in the second the empty `keys` leaves the
  // script with nothing but the end of the input.
  const Case cases[] = {{"terminal hung up", SIGHUP}, {"input ended", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    screen.clearScreen();
    keys.clear();
    signalDuringWait = c.signal;

    // SIGHUP as the cause of the end would give 129, but here it comes during an end by fatal
    // error, whose code 1 stays.
    EXPECT_EQ(end(kOverflow), 1) << "the end under way keeps its code";

    EXPECT_EQ(log.back(), "giveBack");
    // From row 1 the report goes to row 2, the empty row is 3 and the prompt 4, so 5 shows that
    // the line end after the prompt was written although no key came.
    EXPECT_EQ(screen.cursorRow(), 5) << "the prompt's closing line end still made";
  }
}

TEST_F(Termination, WithoutATerminalTheScreenModelStillGetsTheReport) {
  ScriptedKeys waits(keyboard);
  waits.burst({Keystroke{'a', 30}});
  // Built by hand because end() always sets a terminal and a stopAudio; here both keep their
  // defaults and the steps must manage without them.
  TerminationParts parts{endConsole, waits, [] {}, [] {}, site};
  TerminationSetup setup;
  setup.console = kConsole;
  setup.pause = [] {};
  screen.locate(3, 1);

  EXPECT_EQ(runTerminationSteps(parts, kOverflow, setup), 1);

  EXPECT_EQ(row(4), reportLine(error::overflow, site));
  EXPECT_EQ(row(6), "Hit any key to return to system");
}

// The whole break: the real line editor reads Ctrl+C after 12, and termination follows.
TEST(BreakEnd, CtrlCAfter12ThenKeyPromptOnTheNextRow) {
  TextScreen screen;
  KeyboardBuffer keyboard;
  ScriptedKeys waits(keyboard);
  // One script feeds both readers in turn: the editor takes 1, 2 and Ctrl+C (code 3), and the last
  // burst is left for the key prompt.
  waits.typeSlowly("12").burst({Keystroke{3, 46}}).burst({Keystroke{'a', 30}});
  LineInput input{screen, keyboard, waits, [] {}};
  screen.locate(9, 22);
  ProgramEnd end;
  try {
    inputNumber(input, "MINUTES PER FREQUENCY");
    ADD_FAILURE() << "the entry returned";
  } catch (const ProgramEnd& e) {
    // Copied out because the caught object is gone after the handler, while termination runs
    // later, as it needs the editor's wait to be over.
    end = e;
  }
  ASSERT_EQ(end.kind, EndKind::breakKey);
  ConsoleOutput output(screen);
  // Shares the editor's screen and keyboard, so *Break* starts at the cursor position the entry
  // left behind.
  ConsoleAtTheEnd console(output, keyboard);
  TerminationParts parts{console, waits, [] {}, [] {}, StepSite{}};
  TerminationSetup setup;
  setup.console = kConsole;
  setup.pause = [] {};

  EXPECT_EQ(runTerminationSteps(parts, end, setup), 130);

  // The entry began in column 22, which is index 21. The three blanks at the end of the expected
  // text prove that nothing follows *Break*.
  EXPECT_EQ(screen.rowText(9).substr(21, 35), "MINUTES PER FREQUENCY? 12*Break*   ");
  EXPECT_EQ(screen.rowText(10).substr(0, 32), "Hit any key to return to system ");
  EXPECT_EQ(screen.cursorRow(), 11);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_FALSE(keyboard.hasKey()) << "the prompt read its key";
}

TEST(ReportLine, MessageModuleAndAddress) {
  const StepSite site{CodeAddress{0x927E, 0x02AB}};
  EXPECT_EQ(reportLine(error::overflow, site), "Overflow in module QUAVRIX5 at address 927E:02AB");
  // 99 has no message of its own, so the general wording takes its place; the module and address
  // still follow.
  EXPECT_EQ(reportLine(99, site).substr(0, 21), "Unprintable error in ");
  EXPECT_EQ(reportLine(error::inputPastEndOfFile, StepSite{CodeAddress{0x0A1B, 0xC2D3}}),
            "Input past end of file in module QUAVRIX5 at address 0A1B:C2D3")
      << "upper-case hexadecimal, four digits each";
  EXPECT_EQ(reportLine(error::inputPastEndOfFile, StepSite{}),
            "Input past end of file in module QUAVRIX5 at address 0000:0000");
}

// The address is the step's own, wherever the step stands in the source: an edit, a move or a new
// layout of the code changes no report.
TEST(ReportLine, TheAddressIsTheStepsNotItsPlaceInTheSource) {
  const CodeAddress at{0x927E, 0x006B};
  // The sites differ in path and line but share one address, so equal reports show that neither
  // path nor line gets into the text.
  EXPECT_EQ(reportLine(error::overflow, StepSite{at, "/build/one/flow/program_flow.cpp", 73}),
            reportLine(error::overflow, StepSite{at, "flow/program_flow.cpp", 107}));
  EXPECT_EQ(reportLine(error::overflow, StepSite{at, "flow/bank_run.cpp", 73}),
            "Overflow in module QUAVRIX5 at address 927E:006B");
}

TEST(ExitCode, PerEnd) {
  struct Case {
    const char* name;
    ProgramEnd end;
    int code;
  };
  // A signal gives 128 plus its number, so SIGTERM, 15, gives 143. The break key shares 130 with
  // SIGINT, and a refusal shares 1 with a fatal error, so the code alone does not tell these
  // apart.
  const Case cases[] = {
      {"endProgram", ProgramEnd{EndKind::normal, 0, 0}, 0},
      {"fatal error", ProgramEnd{EndKind::fatal, error::overflow, 0}, 1},
      {"start-up refusal", ProgramEnd{EndKind::refusal, 0, 0}, 1},
      {"break", ProgramEnd{EndKind::breakKey, 0, 0}, 130},
      {"SIGHUP", ProgramEnd{EndKind::signal, 0, SIGHUP}, 129},
      {"SIGINT", ProgramEnd{EndKind::signal, 0, SIGINT}, 130},
      {"SIGQUIT", ProgramEnd{EndKind::signal, 0, SIGQUIT}, 131},
      {"SIGTERM", ProgramEnd{EndKind::signal, 0, SIGTERM}, 143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exitCode(c.end), c.code);
  }
}

}  // namespace
}  // namespace tessavox
