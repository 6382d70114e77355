#include "console/console_output.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <string>

namespace tessavox {
namespace {

// What a pipe received, once its writing end is closed.
std::string drain(int readFd) {
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = ::read(readFd, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  return got;
}

// The same characters, on the screen and redirected: on the screen as a terminal writes them (a
// line end on row 25 scrolls the whole screen), in a file as bytes with "\n" line ends and the
// last line ended.
TEST(ConsoleOutput, ScreenOrRedirectedStandardOutput) {
  struct Case {
    const char* name;
    bool redirected;
  };
  for (const Case c : {Case{"on the screen", false}, Case{"redirected", true}}) {
    SCOPED_TRACE(c.name);
    TextScreen screen;
    screen.locate(1, 1);
    screen.printText("TOP", false);
    screen.locate(25, 75);
    const std::string before = screen.toString();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ConsoleOutput console(screen);
    if (c.redirected) console.redirect(fds[1]);

    console.write("12*Break*");
    console.bell();
    console.lineEnd();
    console.write("Hit");
    console.finishLine();
    ::close(fds[1]);
    const std::string written = drain(fds[0]);
    ::close(fds[0]);

    if (c.redirected) {
      EXPECT_EQ(written, "12*Break*\a\nHit\n");
      EXPECT_EQ(screen.toString(), before) << "nothing on the screen";
      EXPECT_EQ(screen.bells(), 0u);
    } else {
      EXPECT_EQ(written, "");
      EXPECT_EQ(screen.rowText(23).substr(74), "12*Bre");
      EXPECT_EQ(screen.rowText(24).substr(0, 4), "ak* ");
      EXPECT_EQ(screen.rowText(25).substr(0, 4), "Hit ");
      EXPECT_EQ(screen.rowText(1).substr(0, 3), "   ") << "row 1 scrolled away";
      EXPECT_EQ(screen.bells(), 1u);
    }
  }
}

}  // namespace
}  // namespace tessavox
