// ctest label "threads": these tests start programs in pseudo-terminals; ThreadSanitizer runs them.
// End to end: how the program starts, or refuses to, in a pseudo-terminal: the command line, a
// closed standard input or output, no descriptor left to open, no controlling terminal. Whatever
// happens, the terminal is as it was found afterwards.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/program_in_pty.h"
#include "testing/pty_session.h"
#include "testing/scratch_directory.h"

namespace tessavox {
namespace {

using testing::f10ToTheExitPrompt;
using testing::freshPtyModes;
using testing::kMinutesPromptText;
using testing::PtySession;
using testing::sttyForm;

// A shell line in the pty, the program's standard error going to `errors`.
PtySession shellLine(const std::string& line, const ScratchFile& errors) {
  return PtySession({"/bin/sh", "-c", "exec 2>" + errors.path() + "; " + line});
}

// The pty's own line ends: what the program wrote, as the emulator received it.
std::string onThePty(std::string text) {
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) {
    text.replace(at, 1, "\r\n");
  }
  return text;
}

// The command line is answered without a byte sent to the terminal but the text (a path's control
// bytes shown as \xNN), and without a change of its modes.
TEST(ProgramStarts, CommandLineConventions) {
  struct Case {
    const char* audio;  // TESSAVOX_AUDIO
    const char* arguments;
    int code;
    std::string outputStart;  // what standard output begins with
    std::string error;        // what standard error receives
  };
  const Case cases[] = {
      {"none", "--help", 0, "Usage: tessavox [--help | --version | --probe]\n\nA text-mode tone player", ""},
      {"none", "--version", 0, "tessavox 1.0\n", ""},
      {"none", "--colour", 2, "",
       "tessavox: unknown argument '--colour'\nTry 'tessavox --help' for more information.\n"},
      {"none", "--probe", 0, "sound route: none\nTESSAVOX_AUDIO=none: the silent clock\n", ""},
      {"file:/dev/null", "--probe", 0, "sound route: file:/dev/null\n", ""},
      {"file:/nonexistent/x\x1b[2Jy.raw", "--probe", 0,
       "sound route: file:/nonexistent/x\\x1B[2Jy.raw\nTESSAVOX_AUDIO names it; it cannot be made now (No such file or "
       "directory): the program would refuse to start\n",
       ""},
      {"sdl", "", 2, "",
       "tessavox: TESSAVOX_AUDIO='sdl' names no sound route (pipewire, pulse, alsa, alsa:DEVICE, file:PATH or none)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.audio) + " " + c.arguments);
    ScratchFile errors;
    PtySession s = shellLine(
        std::string("export TESSAVOX_AUDIO='") + c.audio + "'; exec " + TESSAVOX_BINARY + " " + c.arguments, errors);
    EXPECT_EQ(s.waitForExit(), c.code);
    EXPECT_TRUE(s.output().starts_with(onThePty(c.outputStart))) << s.output();
    EXPECT_EQ(s.output().find('\x1b'), std::string::npos) << "nothing but the text";
    EXPECT_EQ(errors.text(), c.error);
    EXPECT_EQ(sttyForm(s.modes()), sttyForm(freshPtyModes()));
  }
}

// A closed standard input or output is seen before anything opens a descriptor that would take
// its number: the program refuses on standard error and leaves the terminal alone.
TEST(ProgramStarts, ClosedStandardDescriptorsAreRefused) {
  struct Case {
    const char* redirection;
    std::string error;
  };
  const Case cases[] = {
      {"<&-", "tessavox: requires an open standard input\n"},
      {">&-", "tessavox: requires an open standard output\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirection);
    ScratchFile errors;
    PtySession s = shellLine(std::string("exec ") + TESSAVOX_BINARY + " " + c.redirection, errors);
    EXPECT_EQ(s.waitForExit(), 1);
    EXPECT_EQ(s.output(), "") << "nothing on the terminal";
    EXPECT_EQ(errors.text(), c.error);
    EXPECT_EQ(sttyForm(s.modes()), sttyForm(freshPtyModes()));
  }
}

// A closed standard error is opened on /dev/null, so that no descriptor of the program's own
// takes its number: the program runs as ever.
TEST(ProgramStarts, ClosedStandardErrorIsOpenedOnDevNull) {
  PtySession s({"/bin/sh", "-c", std::string("exec ") + TESSAVOX_BINARY + " 2>&-"});
  ASSERT_TRUE(s.waitForText(kMinutesPromptText)) << s.text();
  std::error_code ignored;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(s.pid()) + "/fd/2", ignored), "/dev/null");
  ASSERT_TRUE(f10ToTheExitPrompt(s)) << s.text();
  s.send("x");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(sttyForm(s.modes()), sttyForm(freshPtyModes()));
}

// With too few descriptors for the terminal, the start fails the way every failure does: the report
// of "Out of memory" before the first step, exit code 1. Four is the least a program can be started
// with at all (the loader needs one), and the input thread's wake-up descriptor takes that one.
TEST(ProgramStarts, NoDescriptorLeftIsOutOfMemory) {
#ifdef TESSAVOX_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  ScratchFile errors;
  PtySession s = shellLine("ulimit -n 4; exec " TESSAVOX_BINARY, errors);
  EXPECT_EQ(s.waitForExit(), 1) << s.output();
  EXPECT_EQ(s.output(), onThePty("\nOut of memory in module QUAVRIX5 at address 927E:0000\n"));
  EXPECT_EQ(sttyForm(s.modes()), sttyForm(freshPtyModes()));
}

// The program that a waiting parent (setsid -w) started: killed at the end of the test if it is
// still there, so that a test that fails leaves nothing behind.
class ChildOf {
 public:
  explicit ChildOf(pid_t parent) {
    const std::string path = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    const auto deadline = std::chrono::steady_clock::now() + PtySession::kPatience;
    while (pid_ <= 0 && std::chrono::steady_clock::now() < deadline) {
      std::ifstream children(path);
      children >> pid_;
      if (pid_ <= 0) ::usleep(1000);
    }
  }
  ~ChildOf() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  ChildOf(const ChildOf&) = delete;
  ChildOf& operator=(const ChildOf&) = delete;

 private:
  pid_t pid_ = -1;
};

// Without a controlling terminal (setsid) the program uses the terminal its standard input and
// output are on; when that terminal goes away it ends as on SIGHUP.
TEST(ProgramStarts, WithoutAControllingTerminalUsesTheStandardOnes) {
  PtySession s({"/usr/bin/setsid", "-w", TESSAVOX_BINARY});
  const ChildOf program(s.pid());
  ASSERT_TRUE(s.waitForText(kMinutesPromptText)) << s.text();
  s.send("7");
  ASSERT_TRUE(s.waitForText("-->  ? 7")) << s.text();
  s.send(testing::kF10Key);
  s.send("\r");
  ASSERT_TRUE(s.waitForText(testing::kExitPromptText)) << s.text();
  s.send("x");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(sttyForm(s.modes()), sttyForm(freshPtyModes()));
  EXPECT_TRUE(s.screen().cursorVisible());

  // The waiting setsid leads the pty's session and would die of its SIGHUP: it ignores it, so
  // that it can tell how the program ended.
  PtySession closing({"/bin/sh", "-c", std::string("trap '' HUP; exec /usr/bin/setsid -w ") + TESSAVOX_BINARY});
  const ChildOf closingProgram(closing.pid());
  ASSERT_TRUE(closing.waitForText(kMinutesPromptText)) << closing.text();
  closing.hangUp();
  EXPECT_EQ(closing.waitForExit(), 128 + SIGHUP);
}

// A parent that does not wait for the program in the terminal's foreground leaves another
// program reading the terminal (the shell, after setsid without -w): the program refuses before
// it touches the terminal. Here setsid -w waits as a background job of a shell with job control.
TEST(ProgramStarts, ATerminalThatAnotherProgramReadsIsRefused) {
  ScratchFile errors;
  PtySession s = shellLine(std::string("set -m; /usr/bin/setsid -w ") + TESSAVOX_BINARY + " & wait $!", errors);
  EXPECT_EQ(s.waitForExit(), 1) << s.output();
  EXPECT_EQ(errors.text(), "tessavox: another program reads this terminal too (setsid without -w?)\n");
  EXPECT_EQ(s.output().find('\x1b'), std::string::npos) << "the terminal was not touched";
  EXPECT_EQ(sttyForm(s.modes()), sttyForm(freshPtyModes()));
}

}  // namespace
}  // namespace tessavox
