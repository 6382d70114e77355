/*
 * Wraps the POSIX calls for descriptors, signals, clock and environment in small functions. Output
 * runs through layers: writeAll reduces writeWaiting's result to a bool, and writeWaiting
 * alternates writeSome with poll until the bytes are taken, the deadline passes or the descriptor
 * fails. Nothing is stored here between calls, but the two ignore functions change signal handling
 * for the whole process, so they must run before the writes that rely on it.
 */
#include "runtime/os.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace tessavox {
namespace {

// The access mode of an open descriptor, or -1 when it is not open.
int accessMode(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags == -1 ? -1 : (flags & O_ACCMODE);
}

}  // namespace

ConsoleCheck checkConsole(int inputFd, int outputFd) { return ConsoleCheck{isTerminal(inputFd), isTerminal(outputFd)}; }

bool isOpen(int fd) { return accessMode(fd) != -1; }

bool isReadable(int fd) {
  const int mode = accessMode(fd);
  // O_RDONLY is 0 on Linux, so the mode is compared as a value, not tested as a bit.
  return mode == O_RDONLY || mode == O_RDWR;
}

bool isWritable(int fd) {
  const int mode = accessMode(fd);
  return mode == O_WRONLY || mode == O_RDWR;
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

WriteResult writeSome(int fd, std::string_view bytes) {
  WriteResult result;
  while (result.written < bytes.size()) {
    // Resumes after a partial write: if 60 of 100 bytes went, the next call offers 40 from offset
    // 60.
    const ssize_t n = ::write(fd, bytes.data() + result.written, bytes.size() - result.written);
    if (n > 0) {
      result.written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      result.outcome = WriteOutcome::full;
      return result;
    } else {
      result.outcome = WriteOutcome::gone;
      // A write that returns 0 sets no errno, so EIO stands in for it.
      result.error = n < 0 ? errno : EIO;
      return result;
    }
  }
  return result;
}

WriteResult writeWaiting(int fd, std::string_view bytes,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
  using Clock = std::chrono::steady_clock;
  WriteResult total;
  bool lastTry = false;  // the descriptor failed or its reader went: one write more tells why
  for (;;) {
    const WriteResult r = writeSome(fd, bytes.substr(total.written));
    total.written += r.written;
    total.outcome = r.outcome;
    total.error = r.error;
    if (r.outcome != WriteOutcome::full) return total;
    // Still full after poll reported an error: polling again would return at once and spin.
    if (lastTry) {
      total.outcome = WriteOutcome::gone;
      total.error = EIO;
      return total;
    }
    int timeoutMs = -1;
    if (deadline) {
      // Rounds up, so 0.4 ms left waits 1 ms instead of counting as expired.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return total;
      // The cap, about 12 days, keeps the value within int; a later deadline just takes another
      // round.
      timeoutMs = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno != EINTR) {
      total.outcome = WriteOutcome::gone;
      total.error = errno;
      return total;
    }
    // A timeout or an interruption leaves this false, and the next round writes before it checks
    // the deadline.
    lastTry = ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
}

bool writeAll(int fd, std::string_view bytes, std::optional<std::chrono::steady_clock::time_point> deadline) {
  return writeWaiting(fd, bytes, deadline).outcome == WriteOutcome::done;
}

void ignoreBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

void ignoreFileSizeLimit() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int openWakeFd() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void pokeWakeFd(int fd) {
  // An eventfd takes writes of eight bytes, hence the fixed width.
  const std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

std::string_view environmentValue(const char* name) {
  // The view points into the environment itself, so changing the variable can invalidate it.
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view{} : std::string_view{value};
}

void pauseFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace tessavox
