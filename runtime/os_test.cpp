// ctest label "threads": some of these tests start threads, so ThreadSanitizer runs them too.
#include "runtime/os.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>

namespace tessavox {
namespace {

// A pipe whose ends close with the test.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  // Marking the end -1 lets a test close it early: the destructor then skips it instead of closing
  // a number that may have been reused.
  void closeRead() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void closeWrite() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(Os, DescriptorAccess) {
  Pipe pipe;
  // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // Duplicating and closing yields a number that was valid a moment ago; it is taken after the
  // other descriptors are open, so none of them reuses it.
  const int closed = ::dup(pipe.fds[0]);
  ::close(closed);
  struct Case {
    const char* name;
    int fd;
    bool open, readable, writable, terminal;
  };
  const Case cases[] = {
      {"pipe's read end", pipe.fds[0], true, true, false, false},
      {"pipe's write end", pipe.fds[1], true, false, true, false},
      {"pseudo-terminal", master, true, true, true, true},
      {"closed descriptor", closed, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isOpen(c.fd), c.open);
    EXPECT_EQ(isReadable(c.fd), c.readable);
    EXPECT_EQ(isWritable(c.fd), c.writable);
    EXPECT_EQ(isTerminal(c.fd), c.terminal);
  }
  const ConsoleCheck mixed = checkConsole(pipe.fds[0], master);
  EXPECT_FALSE(mixed.inputIsConsole);
  EXPECT_TRUE(mixed.outputIsConsole);
  EXPECT_FALSE(mixed.both());
  EXPECT_TRUE(checkConsole(master, master).both());
  ::close(master);
}

TEST(Os, WriteAllWaitsOutAFullNonBlockingPipe) {
  Pipe pipe;
  // Only the write end is non-blocking; the reader's read still waits for data.
  ASSERT_EQ(::fcntl(pipe.fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string bytes(1 << 20, 'r');  // far more than a pipe holds
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe.fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  });
  EXPECT_TRUE(writeAll(pipe.fds[1], bytes));
  // The reader's loop ends when read returns 0, which needs the write end closed; joining first
  // would hang.
  pipe.closeWrite();
  reader.join();
  EXPECT_EQ(received.size(), bytes.size());
}

// One write takes what the descriptor has room for now and says how it went.
TEST(Os, WriteSomeTellsAllPartOrGone) {
  ignoreBrokenPipe();
  struct Case {
    const char* name;
    std::size_t size;  // bytes offered
    bool readerGone;   // the read end is closed first
    WriteOutcome outcome;
    int error;  // for gone
  };
  const Case cases[] = {
      {"room for all", 100, false, WriteOutcome::done, 0},
      {"more than a pipe holds", 1 << 20, false, WriteOutcome::full, 0},
      {"reader gone", 100, true, WriteOutcome::gone, EPIPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.fds[1], F_SETFL, O_NONBLOCK), 0);
    if (c.readerGone) pipe.closeRead();
    const WriteResult r = writeSome(pipe.fds[1], std::string(c.size, 'w'));
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.error, c.error);
    if (c.outcome == WriteOutcome::done) {
      EXPECT_EQ(r.written, c.size);
    }
    if (c.outcome == WriteOutcome::full) {
      EXPECT_GT(r.written, 0u);
      EXPECT_LT(r.written, c.size);
    }
  }
}

TEST(Os, WriteAllGivesUpAtItsDeadline) {
  Pipe pipe;
  ASSERT_EQ(::fcntl(pipe.fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string bytes(1 << 20, 'd');  // nobody reads: the pipe fills and stays full
  // The first pass fills the pipe, then poll waits for the time left. Once 50 ms have passed,
  // another write finds no room, the time left is zero or less, and the call returns false.
  EXPECT_FALSE(writeAll(pipe.fds[1], bytes, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
}

// A wait for room tells what it got written: all of it, what the pipe took before the deadline,
// or what it took before its reader went away, and why it stopped.
TEST(Os, WriteWaitingTellsWhatItTookAndWhy) {
  ignoreBrokenPipe();
  struct Case {
    const char* name;
    bool readerReads;   // a reader reads everything
    bool readerCloses;  // a reader closes its end 50 ms into the wait, having read nothing
    WriteOutcome outcome;
    int error;
  };
  const Case cases[] = {
      {"a reader takes it all", true, false, WriteOutcome::done, 0},
      {"nobody reads until the deadline", false, false, WriteOutcome::full, 0},
      {"the reader goes away meanwhile", false, true, WriteOutcome::gone, EPIPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.fds[1], F_SETFL, O_NONBLOCK), 0);
    const std::string bytes(1 << 20, 'w');  // far more than a pipe holds
    std::size_t received = 0;
    std::thread reader([&] {
      if (c.readerCloses) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pipe.closeRead();
      }
      char buffer[4096];
      while (c.readerReads && received < bytes.size()) {
        const ssize_t n = ::read(pipe.fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
      }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.readerReads ? 10'000 : 300);
    const WriteResult r = writeWaiting(pipe.fds[1], bytes, deadline);
    reader.join();
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.error, c.error);
    if (c.readerReads) {
      EXPECT_EQ(r.written, bytes.size());
      EXPECT_EQ(received, bytes.size());
    } else {
      // What the pipe holds went, and no more.
      EXPECT_EQ(r.written, static_cast<std::size_t>(::fcntl(pipe.fds[1], F_GETPIPE_SZ)));
    }
  }
}

TEST(Os, WriteToAClosedPipeFailsWithoutKillingTheProcess) {
  ignoreBrokenPipe();
  Pipe pipe;
  pipe.closeRead();
  // No deadline is needed: the write fails at once, writeSome reports gone, and writeAll returns
  // false without polling.
  EXPECT_FALSE(writeAll(pipe.fds[1], "report\n"));
}

}  // namespace
}  // namespace tessavox
