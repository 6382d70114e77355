#include "runtime/os.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace tessavox {
namespace {

// The access mode of an open descriptor, or -1 when it is not open.
int accessMode(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags == -1 ? -1 : (flags & O_ACCMODE);
}

}  // namespace

ConsoleCheck checkConsole(int inputFd, int outputFd) {
  return ConsoleCheck{isTerminal(inputFd), isTerminal(outputFd)};
}

bool isOpen(int fd) { return accessMode(fd) != -1; }

bool isReadable(int fd) {
  const int mode = accessMode(fd);
  return mode == O_RDONLY || mode == O_RDWR;
}

bool isWritable(int fd) {
  const int mode = accessMode(fd);
  return mode == O_WRONLY || mode == O_RDWR;
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone else made the descriptor non-blocking; wait until it takes bytes again.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

void ignoreBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

std::string_view environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view{} : std::string_view{value};
}

void pauseFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace tessavox
