// ctest label "threads": some of these tests start threads, so ThreadSanitizer runs them too.
#include "terminal/terminal_input.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessavox {
namespace {

using namespace std::chrono_literals;

// Collects what a reader hands on, for a test to wait for.
class Collector : public InputSink {
 public:
  void terminalKey(const KeyEvent& e) override {
    std::lock_guard lock(mutex_);
    if (!e.released) keys_.push_back(e.keystroke);
    changed_.notify_all();
  }
  void redirectedByte(std::uint8_t b) override {
    std::lock_guard lock(mutex_);
    bytes_.push_back(static_cast<char>(b));
    changed_.notify_all();
  }
  void redirectedInputEnded() override {
    std::lock_guard lock(mutex_);
    ++ends_;
    changed_.notify_all();
  }
  // Waits (a generous while) until `count` key presses have come, and returns them.
  std::vector<Keystroke> keys(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return keys_.size() >= count; });
    return keys_;
  }
  // Waits until the input has ended, and returns the bytes.
  std::string bytesAtEnd() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return ends_ > 0; });
    return bytes_;
  }
  int ends() {
    std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Keystroke> keys_;
  std::string bytes_;
  int ends_ = 0;
};

// A pipe stands for the terminal: its reading end, non-blocking as the Terminal's descriptor is, is
// what the input thread polls.
class TerminalInputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe2(fds_, O_NONBLOCK), 0); }
  void TearDown() override {
    input_.stop();
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void send(std::string_view bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void start(KeyDecoderOptions options = {}, std::string early = "") {
    input_.startTerminal(fds_[0], options, std::move(early), collector_);
  }

  int fds_[2] = {-1, -1};
  Collector collector_;
  TerminalInput input_;
};

TEST_F(TerminalInputTest, KeysAreDecodedAndHandedOnInOrder) {
  start();
  send("5\x1b[21~\r");
  const auto keys = collector_.keys(3);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], (Keystroke{'5', 6}));
  EXPECT_EQ(keys[1], (Keystroke{0, 68}));
  EXPECT_EQ(keys[2], (Keystroke{13, 28}));
}

TEST_F(TerminalInputTest, ALoneEscArrivesAfterTheTimeoutWithoutFurtherBytes) {
  start();
  send("\x1b");
  const auto keys = collector_.keys(1);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], (Keystroke{27, 1}));
}

TEST_F(TerminalInputTest, ASequenceSplitAcrossReadsIsOneKey) {
  KeyDecoderOptions options;
  options.escapeTimeoutMs = 5000;  // far beyond the pause below, however slow the machine
  start(options);
  send("\x1b[2");
  std::this_thread::sleep_for(20ms);
  send("1~");
  const auto keys = collector_.keys(1);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], (Keystroke{0, 68}));
}

// The time a sink takes (waiting for room in the keyboard buffer) is not the terminal's silence:
// a sequence cut at the end of a read is whole with the next read, however long the sink took.
TEST_F(TerminalInputTest, ASlowSinkDoesNotTimeOutASequenceCutAtTheEndOfARead) {
  // Stops at the first 'a' until the rest of the sequence has been sent.
  class SlowSink final : public Collector {
   public:
    void terminalKey(const KeyEvent& e) override {
      if (!e.released && e.keystroke.code == 'a') {
        {
          std::lock_guard lock(mutex);
          firstKeyArrived = true;
        }
        changed.notify_all();
        // Far beyond the 50 ms timeout; the rest of the sequence comes meanwhile.
        std::this_thread::sleep_for(400ms);
      }
      Collector::terminalKey(e);
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool firstKeyArrived = false;
  };
  SlowSink sink;
  input_.startTerminal(fds_[0], {}, "", sink);
  send("a\x1b[2");
  {
    std::unique_lock lock(sink.mutex);
    ASSERT_TRUE(sink.changed.wait_for(lock, 10s, [&] { return sink.firstKeyArrived; }));
  }
  send("1~");
  const auto keys = sink.keys(2);
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[1], (Keystroke{0, 68}));
  EXPECT_EQ(keys.size(), 2u);
}

TEST_F(TerminalInputTest, BytesReadDuringTheQueriesComeFirst) {
  start({}, "1");
  send("2");
  const auto keys = collector_.keys(2);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].code, '1');
  EXPECT_EQ(keys[1].code, '2');
}

TEST_F(TerminalInputTest, StopEndsAnIdleReaderAtOnce) {
  start();
  const auto begin = std::chrono::steady_clock::now();
  input_.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  input_.stop();
}

TEST_F(TerminalInputTest, AHungUpTerminalEndsTheReader) {
  start();
  send("a");
  ::close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(collector_.keys(1).size(), 1u);
  input_.stop();
}

// At its end the program gives the terminal back (line mode, typed-ahead keys thrown away) while
// the input thread still reads, and keys may still be arriving: a read that the thread's poll
// promised must not then wait for a whole line, or stopping the thread would wait with it. The
// descriptor is non-blocking, as the Terminal's own is.
TEST(TerminalInputOnAPty, StopsWhileKeysFloodInAsTheTerminalGoesBackToLineMode) {
  constexpr int kTries = 300;  // the moment to hit is short: a few tries in a hundred hit it
  int hung = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios lineMode{};
    ASSERT_EQ(::tcgetattr(slave, &lineMode), 0);
    termios raw = lineMode;
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);

    // Counts the presses.
    class Counter final : public InputSink {
     public:
      void terminalKey(const KeyEvent& e) override { presses += e.released ? 0 : 1; }
      void redirectedByte(std::uint8_t) override {}
      void redirectedInputEnded() override {}
      std::atomic<int> presses{0};
    };
    Counter counter;
    std::atomic<int>& keys = counter.presses;
    TerminalInput input;
    input.startTerminal(slave, {}, "", counter);
    std::atomic<bool> flooding{true};
    std::thread typist([&] {
      const char key = 'x';  // one at a time, and no line end: in line mode it never makes a line
      while (flooding.load()) (void)!::write(master, &key, 1);
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (keys.load() < 1000 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    const bool backToLineMode = ::tcsetattr(slave, TCSAFLUSH, &lineMode) == 0;
    flooding.store(false);
    typist.join();
    ASSERT_GE(keys.load(), 1000);
    ASSERT_TRUE(backToLineMode);
    auto stopped = std::async(std::launch::async, [&] { input.stop(); });
    if (stopped.wait_for(5s) != std::future_status::ready) {
      ++hung;
      // A line end lets the stuck read return, so that the thread can be joined.
      (void)!::write(master, "\n", 1);
      stopped.wait();
    }
    ::close(master);
    ::close(slave);
  }
  EXPECT_EQ(hung, 0) << "of " << kTries;
}

// Redirected standard input: bytes as characters, line ends of DOS and of Linux files, the end.
TEST_F(TerminalInputTest, RedirectedStandardInputGivesBytesAndItsEnd) {
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  const std::vector<Case> table = {
      {"DOS line ends", "12\r\n34\r\n", "12\r34\r"},
      {"Linux line ends", "12\n34\n", "12\r34\r"},
      {"carriage returns alone", "1\r2\r", "1\r2\r"},
      {"blank lines", "\n\n\r\n", "\r\r\r"},
      {"every other byte as it is", std::string("\0\x1b\xfd\xff", 4), std::string("\0\x1b\xfd\xff", 4)},
      {"empty", "", ""},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    Collector collector;
    TerminalInput input;
    input.startStandardInput(p[0], collector);
    ASSERT_EQ(::write(p[1], c.file.data(), c.file.size()), static_cast<ssize_t>(c.file.size()));
    ::close(p[1]);
    EXPECT_EQ(collector.bytesAtEnd(), c.expected);
    input.stop();
    EXPECT_EQ(collector.ends(), 1);
    ::close(p[0]);
  }
}

TEST_F(TerminalInputTest, ALargeRedirectedInputLosesNothing) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  Collector collector;
  TerminalInput input;
  input.startStandardInput(p[0], collector);
  std::string file;
  for (int i = 0; i < 20000; ++i) file += std::to_string(i) + "\r\n";
  std::thread writer([&] {
    (void)!::write(p[1], file.data(), file.size());
    ::close(p[1]);
  });
  const std::string got = collector.bytesAtEnd();
  writer.join();
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += std::to_string(i) + "\r";
  EXPECT_EQ(got, expected);
  input.stop();
  ::close(p[0]);
}

}  // namespace
}  // namespace tessavox
