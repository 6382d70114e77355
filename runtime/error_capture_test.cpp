// ctest label "threads": the capture drains its pipe on a thread of its own, so ThreadSanitizer runs these too.
#include "runtime/error_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessavox {
namespace {

// Standard error pointed at a file for the life of a test: the "real" standard error that the
// capture keeps aside and writes to at the end.
class FileAsStandardError {
 public:
  FileAsStandardError()
      : path_(std::filesystem::temp_directory_path() / ("tessavox_stderr_" + std::to_string(::getpid()))) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~FileAsStandardError() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::filesystem::remove(path_);
  }
  // What reached the file so far.
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

void writeToStandardError(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data() + at, bytes.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<std::size_t>(n);
  }
}

// A helper program that writes to the standard error it inherits, as the print spooler might.
void runHelper(const char* text) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", (std::string("printf '%s' '") + text + "' >&2").c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(ErrorCapture, KeepsWhatIsWrittenUntilTheTerminalIsGivenBack) {
  const std::string tooMuch(ErrorCapture::kRoomBytes + 1000, 'x');
  struct Case {
    const char* name;
    std::string written;   // by the program itself (a library)
    const char* helper;    // by a helper program, after it; nullptr for none
    std::string released;  // what reaches the real standard error at the end
  };
  const Case cases[] = {
      {"nothing", "", nullptr, ""},
      {"a library's line", "ALSA write failed (unrecoverable): Input/output error\n", nullptr,
       "ALSA write failed (unrecoverable): Input/output error\n"},
      {"a helper program's message", "one\n", "two\n", "one\ntwo\n"},
      {"more than there is room for", tooMuch, nullptr,
       std::string(ErrorCapture::kRoomBytes, 'x') +
           "tessavox: 1000 more bytes written to standard error were dropped\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileAsStandardError real;
    {
      ErrorCapture capture;
      ASSERT_TRUE(capture.capture());
      writeToStandardError(c.written);
      if (c.helper != nullptr) runHelper(c.helper);
      EXPECT_EQ(real.text(), "") << "nothing reaches the screen while it is shown";
      capture.release();
      EXPECT_EQ(real.text(), c.released);
      capture.release();
    }
    EXPECT_EQ(real.text(), c.released) << "written once";
    writeToStandardError("after\n");
    EXPECT_EQ(real.text(), c.released + "after\n") << "standard error is the real one again";
  }
}

// A crash gives the terminal back and dies at once: what the libraries said before it (an
// assertion's text, say) is written out from the crash handler.
TEST(ErrorCapture, CrashHandlersWriteOutWhatWasCollected) {
  FileAsStandardError real;
  ErrorCapture capture;
  ASSERT_TRUE(capture.capture());
  const std::string last = "Assertion 'e' failed at pulse/stream.c:42, function write(). Aborting.\n";
  writeToStandardError(last);
  for (int i = 0; i < 10'000 && capture.collectedBytes() < last.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  flushCapturedErrors();
  EXPECT_EQ(real.text(), last);
  flushCapturedErrors();
  EXPECT_EQ(real.text(), last) << "once";
}

}  // namespace
}  // namespace tessavox
