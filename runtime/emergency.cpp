#include "runtime/emergency.h"

#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include "runtime/error_capture.h"
#include "runtime/os.h"

namespace tessavox {
namespace {

// The async-signal-safe bytes a crash handler needs to give the terminal back. With the capture of
// standard error under way (error_capture.cpp), this is all the program's mutable state at
// namespace scope.
constexpr std::size_t kMaxRestoreBytes = 256;
char gRestoreBytes[kMaxRestoreBytes];
std::atomic<std::size_t> gRestoreLength{0};
termios gModes;
std::atomic<bool> gHaveModes{false};
std::atomic<int> gFd{-1};

void onCrash(int signalNumber) {
  emergencyRestore();
  flushCapturedErrors();
  std::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

}  // namespace

void setEmergencyRestore(int fd, const termios* modes, const char* bytes, std::size_t length) {
  gFd.store(-1);
  if (length > kMaxRestoreBytes) length = kMaxRestoreBytes;
  std::memcpy(gRestoreBytes, bytes, length);
  gRestoreLength.store(length);
  if (modes != nullptr) gModes = *modes;
  gHaveModes.store(modes != nullptr);
  gFd.store(fd);
}

void clearEmergencyRestore() { gFd.store(-1); }

void emergencyRestore() {
  const int fd = gFd.exchange(-1);
  if (fd < 0) return;
  writeSome(fd, std::string_view(gRestoreBytes, gRestoreLength.load()));
  // TCSANOW: draining the output first would hang on a terminal that has stopped reading.
  if (gHaveModes.load()) {
    ::tcflush(fd, TCIFLUSH);
    ::tcsetattr(fd, TCSANOW, &gModes);
  }
}

void installCrashHandlers() {
  struct sigaction action {};
  action.sa_handler = onCrash;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &action, nullptr);
  std::set_terminate([] {
    emergencyRestore();
    std::abort();
  });
}

}  // namespace tessavox
