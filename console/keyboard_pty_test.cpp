// End to end: a keyboard buffer left full when the program ends does not hold up its end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testing/pty_session.h"

namespace tessavox {
namespace {

using testing::PtySession;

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
