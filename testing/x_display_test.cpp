// ctest label "threads": starts an X server, terminal emulators and a print spooler of its own.
// The program in real terminal emulators under an X server of the test's own: LXTerminal, a VTE
// terminal that keeps F10 for its menu bar as GNOME Terminal and Xfce Terminal do, and stock
// xterm. Keys are pressed as a person presses them, the title is read from the window, the screen
// compared between moments, and the printer echo read back from the spooler.
#include "testing/x_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "terminal/terminal.h"
#include "testing/child_process.h"
#include "testing/cups_server.h"
#include "testing/program_in_pty.h"

namespace tessavox::testing {
namespace {

using namespace std::chrono_literals;

// The title the user's shell had given the window.
constexpr char kUsersTitle[] = "user@host: ~";

// What the terminal runs: the user's title set as a shell's prompt sets it, the program, its exit
// code into a file, and then the window stays open until the test closes it.
constexpr char kSession[] =
    "printf '\\033]2;%s\\007' \"$1\"\n"
    "\"$2\"\n"
    "echo $? > \"$3\"\n"
    "read line\n";

struct Emulator {
  const char* name;
  const char* program;               // on the PATH
  const char* windowClass;           // its windows' WM_CLASS
  std::vector<std::string> options;  // 80 x 25, then what runs the command
  const char* quitKey;               // the F10 that reaches the program there
};

const Emulator kEmulators[] = {
    // F10 opens LXTerminal's menu: Ctrl+F10 is the one the program hears.
    {"LXTerminal", "lxterminal", "lxterminal", {"--no-remote", "--geometry=80x25", "-e"}, "ctrl+F10"},
    {"xterm", "xterm", "xterm", {"-geometry", "80x25", "-e"}, "F10"},
};

// Whether the window's picture changes over `span`: during a bank run the countdown does every
// second, and nothing does while the program is paused (the cursor is hidden).
bool seenChanging(const XDisplay& x, const std::string& window, std::chrono::milliseconds span) {
  const std::string before = x.picture(window);
  std::this_thread::sleep_for(span);
  return x.picture(window) != before;
}

TEST(ProgramInXTerminals, CtrlF10QuitsTheTitleSaysSoAndThePauseAndEchoKeysArrive) {
  if (const std::string missing = XDisplay::missing(); !missing.empty()) GTEST_SKIP() << missing;
  if (const std::string missing = CupsServer::missing(); !missing.empty()) GTEST_SKIP() << missing;
  int tried = 0;
  for (const Emulator& t : kEmulators) {
    SCOPED_TRACE(t.name);
    if (programOnPath(t.program).empty()) {
      std::printf("%s is not installed: its case is left out\n", t.program);
      continue;
    }
    ++tried;
    CupsServer cups;
    ASSERT_TRUE(cups.start()) << cups.log();
    XDisplay x;
    ASSERT_TRUE(x.start()) << x.log();
    const std::filesystem::path script = x.folder() / "session.sh";
    const std::filesystem::path exitCode = x.folder() / "exit";
    std::ofstream(script) << kSession;

    std::vector<std::string> argv = {t.program};
    argv.insert(argv.end(), t.options.begin(), t.options.end());
    for (const std::string& word : {std::string("sh"), script.string(), std::string(kUsersTitle),
                                    std::string(TESSAVOX_BINARY), exitCode.string()}) {
      argv.push_back(word);
    }
    std::vector<std::string> more = cups.clientEnvironment();
    more.insert(more.end(), {"TESSAVOX_AUDIO=file:/dev/null", "TESSAVOX_AUDIO_SPEED=10"});
    ASSERT_GT(x.startProgram(argv, more), 0);

    // While the program runs, the title says how to leave. (A terminal's first start on a new
    // machine may build its font cache first.)
    const std::string window = x.waitForWindowNamed(t.windowClass, std::string(kWindowTitle), 60s);
    ASSERT_FALSE(window.empty()) << x.log();

    // The echo on at the minutes prompt (the line editor's bell aside, nothing shows), one minute a
    // frequency, bank 1.
    x.pressKeys(window, {"ctrl+alt+e", "1", "Return", "1", "Return"});
    std::this_thread::sleep_for(2s);
    // The countdown runs; Ctrl+Alt+P holds it; a key ends the pause.
    EXPECT_TRUE(seenChanging(x, window, 2500ms));
    x.pressKeys(window, {"ctrl+alt+p"});
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(seenChanging(x, window, 2500ms)) << "paused";
    x.pressKeys(window, {"space"});
    EXPECT_TRUE(seenChanging(x, window, 2500ms));

    x.pressKeys(window, {t.quitKey});
    std::this_thread::sleep_for(1s);
    x.pressKeys(window, {"x"});
    // The exit code, and the user's own title back.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (fileText(exitCode).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fileText(exitCode), "0\n") << x.log();
    EXPECT_TRUE(x.waitForName(window, kUsersTitle)) << x.windowName(window);

    // What the echo printed: the run, then the exit prompt that the key brought, once.
    ASSERT_TRUE(cups.waitForCompletedJobs(1)) << cups.log();
    const std::vector<int> jobs = cups.jobs("completed");
    ASSERT_EQ(jobs.size(), 1U) << cups.log();
    const std::string document = cups.document(jobs[0]).value_or("");
    const auto run = document.find("NOW RUNNING FREQUENCY BANK # 1");
    const auto prompt = document.find(kExitPromptText);
    EXPECT_NE(run, std::string::npos) << document;
    EXPECT_NE(prompt, std::string::npos) << document;
    EXPECT_LT(run, prompt) << document;
    EXPECT_EQ(document.find(kExitPromptText, prompt + 1), std::string::npos) << document;
  }
  if (tried == 0) GTEST_SKIP() << "neither lxterminal nor xterm is installed";
}

}  // namespace
}  // namespace tessavox::testing
