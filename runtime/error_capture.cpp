#include "runtime/error_capture.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "runtime/os.h"

// TESSAVOX_SANITIZED comes from the build (TESSAVOX_SANITIZE).
#ifdef TESSAVOX_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace tessavox {
namespace {

// A sanitizer's report ends the process at once: in a sanitized build it goes straight to `fd`.
void sendSanitizerReportsTo([[maybe_unused]] int fd) {
#ifdef TESSAVOX_SANITIZED
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
#endif
}

// The async-signal-safe word the crash handlers need: the capture under way, if any. With the
// terminal's restore bytes (emergency.cpp), this is all the program's mutable state at namespace
// scope.
std::atomic<ErrorCapture*> gActive{nullptr};

}  // namespace

ErrorCapture::~ErrorCapture() { release(); }

bool ErrorCapture::capture() {
  if (thread_.joinable()) return true;
  try {
    kept_ = std::make_unique<char[]>(kRoomBytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  pipeFd_ = ends[0];
  stopFd_ = openWakeFd();
  realFd_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  // Standard error itself stays inheritable: a helper program's messages come into the pipe too.
  if (stopFd_ < 0 || realFd_ < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) {
    ::close(ends[1]);
    closeFd(pipeFd_);
    closeFd(stopFd_);
    closeFd(realFd_);
    return false;
  }
  ::close(ends[1]);
  keptBytes_.store(0, std::memory_order_release);
  droppedBytes_ = 0;
  try {
    thread_ = std::thread([this] { drain(); });
  } catch (const std::system_error&) {
    ::dup2(realFd_, STDERR_FILENO);
    closeFd(pipeFd_);
    closeFd(stopFd_);
    closeFd(realFd_);
    return false;
  }
  gActive.store(this, std::memory_order_release);
  sendSanitizerReportsTo(realFd_);
  return true;
}

void ErrorCapture::release() {
  if (!thread_.joinable()) return;
  gActive.store(nullptr, std::memory_order_release);
  // From here on standard error is the real one; the thread takes what is still in the pipe.
  ::dup2(realFd_, STDERR_FILENO);
  sendSanitizerReportsTo(STDERR_FILENO);
  pokeWakeFd(stopFd_);
  thread_.join();
  const std::size_t kept = keptBytes_.load(std::memory_order_acquire);
  writeAll(STDERR_FILENO, std::string_view(kept_.get(), kept));
  if (droppedBytes_ != 0) {
    const std::string note =
        "tessavox: " + std::to_string(droppedBytes_) + " more bytes written to standard error were dropped\n";
    writeAll(STDERR_FILENO, note);
  }
  closeFd(pipeFd_);
  closeFd(stopFd_);
  closeFd(realFd_);
}

void ErrorCapture::drain() {
  char bytes[4096];
  pollfd watched[2] = {{pipeFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents != 0) {
      const ssize_t n = ::read(pipeFd_, bytes, sizeof bytes);
      if (n > 0) {
        keep(bytes, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) break;
    }
    if (watched[1].revents != 0) break;
  }
  // What is left in the pipe; a helper program that still holds its end does not hold us up.
  ::fcntl(pipeFd_, F_SETFL, ::fcntl(pipeFd_, F_GETFL) | O_NONBLOCK);
  for (ssize_t n; (n = ::read(pipeFd_, bytes, sizeof bytes)) > 0;) keep(bytes, static_cast<std::size_t>(n));
}

void ErrorCapture::keep(const char* bytes, std::size_t count) {
  const std::size_t kept = keptBytes_.load(std::memory_order_relaxed);
  const std::size_t room = kRoomBytes - kept;
  const std::size_t taken = count < room ? count : room;
  std::copy(bytes, bytes + taken, kept_.get() + kept);
  keptBytes_.store(kept + taken, std::memory_order_release);
  droppedBytes_ += count - taken;
}

void flushCapturedErrors() {
  const ErrorCapture* const active = gActive.exchange(nullptr);
  if (active == nullptr) return;
  const std::size_t length = active->keptBytes_.load(std::memory_order_acquire);
  writeSome(active->realFd_, std::string_view(active->kept_.get(), length));
}

}  // namespace tessavox
