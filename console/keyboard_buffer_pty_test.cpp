// ctest label "threads": these tests start programs in pseudo-terminals; ThreadSanitizer runs them.
// End to end: the keyboard pipeline of the real program in a pseudo-terminal: the pause by either
// form of Alt, a paste beyond the keyboard buffer's room, the terminal's keys while standard input
// comes from a pipe, and a keyboard buffer left full when the program ends, which must not hold up
// its end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "testing/pty_session.h"

namespace tessavox {
namespace {

using namespace std::chrono_literals;
using testing::PtyOptions;
using testing::PtySession;

constexpr std::string_view kF10 = "\x1b[21~";
constexpr std::string_view kCtrlAltP = "\x1b\x10";
constexpr std::string_view kExitPrompt = "                    PRESS X TO EXIT, ANY OTHER KEY TO CONTINUE";
constexpr std::string_view kRunLine = "                           Press F10 To End The Program";

// Sound goes to the file route and is thrown away, its clock ten times faster than sound.
PtyOptions quiet() {
  PtyOptions options;
  options.environment = {"TESSAVOX_AUDIO=file:/dev/null", "TESSAVOX_AUDIO_SPEED=10"};
  return options;
}

// A named pipe for the program's standard input, written by the test.
class InputPipe {
 public:
  InputPipe() {
    char folder[] = "/tmp/tessavox-keys-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    path_ = folder_ + "/input";
    // Open for reading too, so that neither this open nor the program's waits for the other side.
    if (::mkfifo(path_.c_str(), 0600) == 0) fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~InputPipe() {
    end();
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;

  bool ready() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  void write(std::string_view bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The input ends: the program reads the end once it has read what is left.
  void end() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
};

bool exitPromptShown(const PtySession& p) { return p.rowText(23) == kExitPrompt; }

// A page's prompt waits for its entry; page 0: any page's.
bool pagePromptWaits(const PtySession& p, int page = 0) {
  const std::string row = p.rowText(22);
  const std::string name = page == 0 ? "PAGE " : "PAGE " + std::to_string(page) + " OF";
  return row.find(name) != std::string::npos && row.find("YOUR SELECTION -->") != std::string::npos &&
         p.screen().cursorRow() == 22 && p.screen().cursorColumn() == 67 && p.screen().cursorVisible();
}

constexpr std::string_view kMinutesPrompt = "                     INPUT NUMBER OF MINUTES PER FREQUENCY -->  ? ";

// Waits until the minutes prompt waits for its entry, with `typed` on its line.
bool waitForMinutesEntry(PtySession& s, std::string_view typed) {
  std::string row = std::string(kMinutesPrompt) + std::string(typed);
  row.erase(row.find_last_not_of(' ') + 1);  // as the screen's rows come: without trailing blanks
  return s.waitUntil([&](const PtySession& p) {
    return p.rowText(9) == row && p.screen().cursorRow() == 9 &&
           p.screen().cursorColumn() == 67 + static_cast<int>(typed.size()) && p.screen().cursorVisible();
  });
}

// Ctrl+Alt+P pauses whether the terminal sends Alt as an ESC before the key or, as stock xterm
// does, as the 8th bit (U+0090). The key that ends the pause is not typed.
TEST(KeyboardEndToEnd, CtrlAltPPausesWhetherAltIsAnEscapeOrTheEighthBit) {
  for (const std::string_view pause : {"\x1b\x10", "\xc2\x90"}) {
    SCOPED_TRACE(pause.size() == 2 && pause[0] == '\x1b' ? "ESC Ctrl+P" : "U+0090");
    PtySession s({TESSAVOX_BINARY});
    ASSERT_TRUE(waitForMinutesEntry(s, "")) << s.text();
    s.send(pause);
    s.send("5");
    s.send("7");
    EXPECT_TRUE(waitForMinutesEntry(s, "7")) << s.text();
  }
}

// While a bank run reads no keys, a paste of more than the buffer holds loses the rest with a
// bell, and the keys after it still reach the filter: the pause and its end, then F10, whose exit
// prompt reads the first x of the paste and ends the program.
TEST(KeyboardEndToEnd, APasteBeyondTheBufferLeavesThePauseAndF10Working) {
  PtySession s({TESSAVOX_BINARY}, quiet());
  ASSERT_TRUE(waitForMinutesEntry(s, "")) << s.text();
  s.send("10\r");  // a minute per frequency at the driver's pace: the run outlasts the test
  ASSERT_TRUE(s.waitUntil([](const PtySession& p) { return pagePromptWaits(p); })) << s.text();
  s.send("1\r");
  ASSERT_TRUE(s.waitUntil([](const PtySession& p) { return p.rowText(14) == kRunLine; })) << s.text();
  s.send(std::string(5000, 'x'));
  s.send(kCtrlAltP);
  s.send("b");
  s.send(kF10);
  EXPECT_EQ(s.waitForExit(), 0) << s.text();
  EXPECT_NE(s.output().find('\a'), std::string::npos) << "no bell for the keys lost";
}

// With standard input from a pipe, entries read only the pipe; the terminal's keys go through the
// keyboard filter alone: F10 still brings the exit prompt, but neither 7 nor x typed at the
// terminal answers anything.
TEST(KeyboardEndToEnd, WithInputFromAPipeTheTerminalsKeysReachOnlyTheFilter) {
  InputPipe input;
  ASSERT_TRUE(input.ready());
  PtySession s({"/bin/sh", "-c", std::string("exec ") + TESSAVOX_BINARY + " < " + input.path()}, quiet());
  ASSERT_TRUE(waitForMinutesEntry(s, "")) << s.text();
  s.send("7");
  s.send(kF10);
  input.write("1\r");
  // The exit prompt comes at the first step after F10 is noted: after the minutes' entry, while a
  // page is drawn, or after a page's entry, should the terminal's bytes come late. Nothing tells
  // when they have come, so each page is passed over until the prompt shows.
  for (int entry = 0; entry < 45 && !exitPromptShown(s); ++entry) {
    const int page = entry % 15 + 1;
    ASSERT_TRUE(s.waitUntil([page](const PtySession& p) { return exitPromptShown(p) || pagePromptWaits(p, page); }))
        << s.text();
    if (!exitPromptShown(s)) input.write("0\r");
  }
  ASSERT_TRUE(exitPromptShown(s)) << s.text();
  if (s.rowText(9).find("MINUTES PER FREQUENCY") != std::string::npos) {
    EXPECT_EQ(s.rowText(9), std::string(kMinutesPrompt) + "1");
  }
  s.send("x");
  EXPECT_FALSE(s.waitForExit(300ms)) << "x at the terminal answered the exit prompt";
  input.write("\r");
  ASSERT_TRUE(s.waitUntil([](const PtySession& p) { return p.rowText(23).empty() && pagePromptWaits(p); })) << s.text();
  input.end();
  EXPECT_EQ(s.waitForExit(), 1) << s.text();
  EXPECT_NE(s.text().find("Input past end of file"), std::string::npos) << s.text();
}

TEST(FullKeyboardAtTheEnd, RedirectedInputBeyondTheBufferStillLetsTheProgramEnd) {
  // The minutes overflow at once; the reader has meanwhile filled the buffer and waits for room.
  char path[] = "/tmp/tessavox-input-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    std::ofstream input(path, std::ios::binary);
    input << "1E37\r" << std::string(3 * 4096, 'a');
  }
  PtySession s({"/bin/sh", "-c", std::string("exec ") + TESSAVOX_BINARY + " < " + path});
  const auto code = s.waitForExit();
  ::unlink(path);
  EXPECT_EQ(code, 1) << s.text();
  EXPECT_NE(s.text().find("Overflow"), std::string::npos) << s.text();
}

}  // namespace
}  // namespace tessavox
