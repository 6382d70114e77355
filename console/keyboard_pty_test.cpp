// End to end: the keyboard pipeline of the real program in a pseudo-terminal: the pause by either
// form of Alt, and a keyboard buffer left full when the program ends, which must not hold up its
// end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "testing/pty_session.h"

namespace tessavox {
namespace {

using testing::PtySession;

constexpr std::string_view kMinutesPrompt =
    "                     INPUT NUMBER OF MINUTES PER FREQUENCY -->  ? ";

// Waits until the minutes prompt waits for its entry, with `typed` on its line.
bool waitForMinutesEntry(PtySession& s, std::string_view typed) {
  std::string row = std::string(kMinutesPrompt) + std::string(typed);
  row.erase(row.find_last_not_of(' ') + 1);  // as the screen's rows come: without trailing blanks
  return s.waitUntil([&](const PtySession& p) {
    return p.rowText(9) == row && p.screen().cursorRow() == 9 &&
           p.screen().cursorColumn() == 67 + static_cast<int>(typed.size()) &&
           p.screen().cursorVisible();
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
