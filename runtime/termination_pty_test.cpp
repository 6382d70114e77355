// ctest label "threads": these tests start programs in pseudo-terminals; ThreadSanitizer runs them.
// End to end: every way the program ends, in a pseudo-terminal. After each the terminal must be
// as it was found: the same modes (what `stty -g` shows), the cursor visible, the keyboard
// protocol popped when it was pushed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "testing/program_in_pty.h"
#include "testing/pty_session.h"

namespace tessavox {
namespace {

using testing::f10ToTheExitPrompt;
using testing::freshPtyModes;
using testing::PtyOptions;
using testing::PtySession;
using testing::sttyForm;

constexpr const char* kMinutesPrompt = testing::kMinutesPromptText;
constexpr char kKeyPrompt[] = "Hit any key to return to system";

// What a person finds after the program has gone.
void expectTerminalGivenBack(const PtySession& s) {
  EXPECT_EQ(sttyForm(s.modes()), sttyForm(freshPtyModes()));
  EXPECT_TRUE(s.screen().cursorVisible());
  const std::string& out = s.output();
  const auto push = out.rfind("\x1b[>31u");
  if (push != std::string::npos) {
    EXPECT_NE(out.find("\x1b[<u", push), std::string::npos) << "keyboard protocol popped";
  }
}

// Keys pressed during the prompt's short pause are discarded, as typed ahead; so a person presses
// again until the program has gone, as with a key held down.
std::optional<int> answerKeyPrompt(PtySession& s) {
  for (int press = 0; press < 100; ++press) {
    s.send("a");
    if (const auto code = s.waitForExit(std::chrono::milliseconds(100))) return code;
  }
  return std::nullopt;
}

// Whether the process is stopped (state T in /proc).
bool stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'T';
}

int rowOf(const PtySession& s, std::string_view text) {
  for (int row = 1; row <= 25; ++row) {
    if (s.rowText(row).find(text) != std::string::npos) return row;
  }
  return 0;
}

TEST(ProgramEnds, XAtTheExitPromptLeavesABlankScreen) {
  PtySession s({TESSAVOX_BINARY});
  ASSERT_TRUE(f10ToTheExitPrompt(s)) << s.text();
  s.send("x");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(s.text().find_first_not_of(" \n"), std::string::npos) << s.text();
  EXPECT_EQ(s.screen().cursorRow(), 1);
  EXPECT_EQ(s.screen().cursorColumn(), 1);
  expectTerminalGivenBack(s);
}

TEST(ProgramEnds, OverflowReportEmptyRowKeyPrompt) {
  PtySession s({TESSAVOX_BINARY});
  ASSERT_TRUE(s.waitForText(kMinutesPrompt)) << s.text();
  s.send("1E36\r");
  ASSERT_TRUE(s.waitForText("DATA #")) << s.text();
  s.send("14\r");
  ASSERT_TRUE(s.waitForText(kKeyPrompt)) << s.text();
  const int prompt = rowOf(s, kKeyPrompt);
  ASSERT_GE(prompt, 3);
  EXPECT_EQ(s.rowText(prompt - 2).substr(0, 39), "Overflow in module QUAVRIX5 at address ") << s.text();
  EXPECT_EQ(s.rowText(prompt - 1), "");
  EXPECT_EQ(answerKeyPrompt(s), 1);
  expectTerminalGivenBack(s);
}

TEST(ProgramEnds, OverflowWithOutputRedirectedGoesToTheFileWithoutWaiting) {
  char path[] = "/tmp/tessavox-report-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  PtySession s({"/bin/sh", "-c", std::string("exec ") + TESSAVOX_BINARY + " > " + path});
  ASSERT_TRUE(s.waitForText(kMinutesPrompt)) << s.text();
  s.send("1E36\r");
  ASSERT_TRUE(s.waitForText("DATA #")) << s.text();
  s.send("14\r");
  EXPECT_EQ(s.waitForExit(), 1) << "no key was asked for";
  EXPECT_EQ(s.text().find("Overflow"), std::string::npos) << "the report is not on the screen";
  std::ifstream file(path);
  std::stringstream written;
  written << file.rdbuf();
  ::unlink(path);
  EXPECT_EQ(written.str().substr(0, 40), "\nOverflow in module QUAVRIX5 at address ");
  EXPECT_EQ(written.str().size(), 50u);
  expectTerminalGivenBack(s);
}

// The bell and "*Break*" are console characters like the report: with standard output redirected
// they are in the file, and neither shows or rings on the terminal.
TEST(ProgramEnds, BellAndBreakGoToARedirectedOutput) {
  char path[] = "/tmp/tessavox-break-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // 1, 2, Ctrl+G (a key without use: the bell), Ctrl+C.
  PtySession s({"/bin/sh", "-c", std::string("printf '12\\007\\003' | exec ") + TESSAVOX_BINARY + " > " + path});
  EXPECT_EQ(s.waitForExit(), 130) << s.text();
  std::ifstream file(path);
  std::stringstream written;
  written << file.rdbuf();
  ::unlink(path);
  EXPECT_EQ(written.str(), "\a*Break*\n");
  EXPECT_NE(s.text().find("-->  ? 12"), std::string::npos) << s.text();
  EXPECT_EQ(s.text().find("Break"), std::string::npos) << s.text();
  EXPECT_EQ(s.screen().bells(), 0);
  expectTerminalGivenBack(s);
}

TEST(ProgramEnds, ReportToAClosedPipeStillEndsInOrder) {
  // `true` has gone long before the report: the write fails instead of killing the program.
  PtySession s({"/bin/bash", "-c", std::string("set -o pipefail; ") + TESSAVOX_BINARY + " | true"});
  ASSERT_TRUE(s.waitForText(kMinutesPrompt)) << s.text();
  s.send("1E36\r");
  ASSERT_TRUE(s.waitForText("DATA #")) << s.text();
  s.send("14\r");
  EXPECT_EQ(s.waitForExit(), 1) << "not 128 + SIGPIPE";
  expectTerminalGivenBack(s);
}

TEST(ProgramEnds, CtrlCAfter12IsABreak) {
  PtySession s({TESSAVOX_BINARY});
  ASSERT_TRUE(s.waitForText(kMinutesPrompt)) << s.text();
  s.send("12");
  s.send("\x03");
  ASSERT_TRUE(s.waitForText(kKeyPrompt)) << s.text();
  const int prompt = rowOf(s, kKeyPrompt);
  EXPECT_NE(s.rowText(prompt - 1).find("-->  ? 12*Break*"), std::string::npos) << s.text();
  EXPECT_EQ(answerKeyPrompt(s), 130);
  expectTerminalGivenBack(s);
}

TEST(ProgramEnds, SignalsFromOutside) {
  struct Case {
    const char* name;
    int signal;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"SIGQUIT", SIGQUIT}, {"SIGSEGV", SIGSEGV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession s({TESSAVOX_BINARY});
    ASSERT_TRUE(s.waitForText(kMinutesPrompt)) << s.text();
    s.send("3");
    ASSERT_TRUE(s.waitForText("-->  ? 3")) << s.text();
    ::kill(s.pid(), c.signal);
    EXPECT_EQ(s.waitForExit(), 128 + c.signal);
    expectTerminalGivenBack(s);
  }
}

// A signal that the program was started with ignored (nohup leaves SIGHUP so, a script's
// background job SIGINT and SIGQUIT) stays ignored at every moment, the very first included; the
// others still end the program.
TEST(ProgramEnds, ASignalStartedIgnoredStaysIgnored) {
  PtyOptions options;
  options.ignoredSignals = {SIGINT, SIGQUIT, SIGHUP};
  PtySession s({TESSAVOX_BINARY}, options);
  // The program's first moment, before it has looked at its signals.
  ASSERT_TRUE(s.waitForStart());
  ::kill(s.pid(), SIGINT);
  ASSERT_TRUE(s.waitForText(kMinutesPrompt)) << s.text();
  for (const int signal : {SIGINT, SIGQUIT, SIGHUP}) ::kill(s.pid(), signal);
  // Time to act on them, had they been taken.
  s.waitUntil([](const PtySession&) { return false; }, std::chrono::milliseconds(300));
  s.send("3");
  ASSERT_TRUE(s.waitForText("-->  ? 3")) << "the program went on: " << s.text();
  ::kill(s.pid(), SIGTERM);
  EXPECT_EQ(s.waitForExit(), 128 + SIGTERM);
  expectTerminalGivenBack(s);
}

// The end does not die of the signals that arrive once it is decided: Ctrl+C and Ctrl+\ typed
// while X ends the program become SIGINT and SIGQUIT as soon as the terminal is back in line mode.
TEST(ProgramEnds, KeysFloodingWhileXEndsItDoNotKillTheEnd) {
  struct Case {
    const char* name;
    char key;
  };
  for (const Case c : {Case{"Ctrl+\\", '\x1c'}, Case{"Ctrl+C", '\x03'}}) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(round);
      PtySession s({TESSAVOX_BINARY});
      ASSERT_TRUE(f10ToTheExitPrompt(s)) << s.text();
      s.send("x");
      std::optional<int> code;
      for (int burst = 0; burst < 1000 && !code; ++burst) {
        s.send(std::string(4096, c.key));
        code = s.waitForExit(std::chrono::milliseconds(0));
      }
      if (!code) code = s.waitForExit();
      EXPECT_EQ(code, 0) << "not 128 + SIGQUIT or SIGINT";
      // In line mode each of these keys makes the terminal throw away the output its reader has
      // not taken yet: the last frame and the restore must have been read by then.
      expectTerminalGivenBack(s);
    }
  }
}

// A signal while the key prompt waits ends the wait; the end already under way keeps its exit
// code, 1 after a fatal error and 130 after a break.
TEST(ProgramEnds, SignalAtTheKeyPromptKeepsTheEndsCode) {
  struct Case {
    const char* name;
    const char* keys;  // typed at the minutes prompt, up to the key prompt
    int code;
  };
  const Case cases[] = {
      {"a fatal error", "1E36\r14\r", 1},
      {"a break", "12\x03", 130},
  };
  for (const Case& c : cases) {
    for (const int signal : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(signal));
      PtySession s({TESSAVOX_BINARY});
      ASSERT_TRUE(s.waitForText(kMinutesPrompt)) << s.text();
      s.send(c.keys);
      ASSERT_TRUE(s.waitForText(kKeyPrompt)) << s.text();
      ::kill(s.pid(), signal);
      EXPECT_EQ(s.waitForExit(), c.code);
      expectTerminalGivenBack(s);
    }
  }
}

// A shell's foreground job: its group is not orphaned, so a stop signal stops it.
testing::PtyOptions asAJob() {
  testing::PtyOptions options;
  options.foregroundJob = true;
  return options;
}

TEST(ProgramEnds, SuspendGivesTheTerminalBackAndContinueTakesItAgain) {
  PtySession s({TESSAVOX_BINARY}, asAJob());
  ASSERT_TRUE(s.waitForText(kMinutesPrompt)) << s.text();
  s.send("3");
  ASSERT_TRUE(s.waitForText("-->  ? 3")) << s.text();
  const std::string found = sttyForm(freshPtyModes());
  ::kill(s.pid(), SIGTSTP);
  // Continued only once it has stopped itself, as a shell's fg does.
  EXPECT_TRUE(s.waitUntil([](const PtySession& p) { return stopped(p.pid()); }));
  EXPECT_EQ(sttyForm(s.modes()), found) << "given back before stopping";
  ::kill(s.pid(), SIGCONT);
  EXPECT_TRUE(s.waitUntil([&](const PtySession& p) { return sttyForm(p.modes()) != found; }));
  s.send("4");
  EXPECT_TRUE(s.waitForText("-->  ? 34")) << s.text();
  ::kill(s.pid(), SIGTERM);
  EXPECT_EQ(s.waitForExit(), 128 + SIGTERM);
  expectTerminalGivenBack(s);
}

// A continue that comes right after the stop request, before or after the program has given the
// terminal back, is never lost: the program goes on, at the prompt and at the key prompt.
TEST(ProgramEnds, ContinueRightAfterASuspendLeavesItRunning) {
  struct Case {
    const char* name;
    bool atKeyPrompt;
  };
  for (const Case c : {Case{"at the minutes prompt", false}, Case{"at the key prompt", true}}) {
    SCOPED_TRACE(c.name);
    PtySession s({TESSAVOX_BINARY}, asAJob());
    ASSERT_TRUE(s.waitForText(kMinutesPrompt)) << s.text();
    s.send("3");
    if (c.atKeyPrompt) {
      s.send("\x03");
      ASSERT_TRUE(s.waitForText(kKeyPrompt)) << s.text();
    } else {
      ASSERT_TRUE(s.waitForText("-->  ? 3")) << s.text();
    }
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      ::kill(s.pid(), SIGTSTP);
      ::usleep(static_cast<useconds_t>(round % 5) * 5000);  // 0 to 20 ms
      ::kill(s.pid(), SIGCONT);
      // Running means answering: a key typed now is echoed, or answers the key prompt.
      if (!c.atKeyPrompt) {
        const std::string digit(1, static_cast<char>('0' + round % 10));
        s.send(digit);
        ASSERT_TRUE(s.waitForText("-->  ? 3" + digit)) << "stopped for good: " << stopped(s.pid());
        s.send("\x7f");  // Backspace
        ASSERT_TRUE(s.waitUntil([](const PtySession& p) { return p.rowText(9).ends_with("? 3"); }));
      } else {
        ASSERT_TRUE(s.waitUntil([](const PtySession& p) { return !stopped(p.pid()); }));
      }
    }
    if (c.atKeyPrompt) {
      EXPECT_EQ(answerKeyPrompt(s), 130) << "stopped for good: " << stopped(s.pid());
    } else {
      ::kill(s.pid(), SIGTERM);
      EXPECT_EQ(s.waitForExit(), 128 + SIGTERM);
    }
    expectTerminalGivenBack(s);
  }
}

}  // namespace
}  // namespace tessavox
