#include "runtime/signals.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

#include "runtime/emergency.h"

namespace tessavox {
namespace {

// Signals whose default would kill the process with the terminal still in raw mode; the program
// ends in order instead.
constexpr std::array kEndingSignals{SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

// Signals the main thread acts on without ending.
constexpr std::array kControlSignals{SIGTSTP, SIGCONT, SIGWINCH};

// The fallback when no watching thread can be had: give the terminal back, then die by the signal.
void onEndingSignal(int signalNumber) {
  emergencyRestore();
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

void installFallbackHandlers() {
  struct sigaction action {};
  action.sa_handler = onEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (const int s : kEndingSignals) ::sigaction(s, &action, nullptr);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

bool isEndingSignal(int signalNumber) {
  for (const int s : kEndingSignals) {
    if (s == signalNumber) return true;
  }
  return false;
}

SignalWatch::SignalWatch() {
  sigemptyset(&watched_);
  for (const int s : kEndingSignals) sigaddset(&watched_, s);
  for (const int s : kControlSignals) sigaddset(&watched_, s);
  ::pthread_sigmask(SIG_BLOCK, &watched_, &oldMask_);
}

SignalWatch::~SignalWatch() {
  stop();
  if (keepBlocked_) {
    closeFd(signalFd_);
    closeFd(stopFd_);
    return;
  }
  // Whatever arrived after the thread stopped is dropped, not delivered with its default action
  // the moment the mask is put back: the program has ended by then.
  if (signalFd_ >= 0) {
    signalfd_siginfo info{};
    while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
  }
  closeFd(signalFd_);
  closeFd(stopFd_);
  ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
}

bool SignalWatch::start(Wakeup& wakeup) {
  if (thread_.joinable()) return true;
  wakeup_ = &wakeup;
  signalFd_ = ::signalfd(-1, &watched_, SFD_NONBLOCK | SFD_CLOEXEC);
  stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (signalFd_ >= 0 && stopFd_ >= 0) {
    try {
      thread_ = std::thread([this] { watch(); });
      return true;
    } catch (const std::system_error&) {
      // No thread to be had: fall through to the handlers below.
    }
  }
  closeFd(signalFd_);
  closeFd(stopFd_);
  installFallbackHandlers();
  sigset_t ending;
  sigemptyset(&ending);
  for (const int s : kEndingSignals) sigaddset(&ending, s);
  ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
  return false;
}

void SignalWatch::stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void SignalWatch::keepBlocked() {
  keepBlocked_ = true;
  // Where the fallback handlers took over, the ending signals were unblocked here.
  ::pthread_sigmask(SIG_BLOCK, &watched_, nullptr);
}

bool SignalWatch::takeSuspend() {
  continuesAtSuspend_ = continues_.load(std::memory_order_acquire);
  return suspend_.exchange(false, std::memory_order_acq_rel);
}

void SignalWatch::suspendProcess() {
  // Generating a stop signal discards a continue still pending, so one that is on its way must
  // be seen before: noted by the watch, or not yet read by it.
  if (continues_.load(std::memory_order_acquire) != continuesAtSuspend_) return;
  sigset_t pending;
  if (::sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1) return;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  struct sigaction found {};
  ::sigaction(SIGTSTP, &byDefault, &found);
  // Made pending while blocked here, then let through: a continue from now on discards it, or
  // continues the stopped process.
  ::pthread_kill(::pthread_self(), SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  ::sigaction(SIGTSTP, &found, nullptr);
}

void SignalWatch::watch() {
  for (;;) {
    std::array<pollfd, 3> fds{pollfd{signalFd_, POLLIN, 0}, pollfd{stopFd_, POLLIN, 0},
                              pollfd{hangUpFd_, 0, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      // Looked at once: a hung-up terminal stays hung up.
      hangUpFd_ = -1;
      if ((fds[2].revents & POLLNVAL) == 0) {
        note(SIGHUP);
        wakeup_->bump();
      }
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    std::array<signalfd_siginfo, 8> info{};
    const ssize_t n = ::read(signalFd_, info.data(), sizeof info);
    if (n <= 0) continue;
    const auto count = static_cast<std::size_t>(n) / sizeof(signalfd_siginfo);
    for (std::size_t i = 0; i < count; ++i) note(static_cast<int>(info[i].ssi_signo));
    wakeup_->bump();
  }
}

void SignalWatch::note(int signalNumber) {
  switch (signalNumber) {
    case SIGTSTP:
      suspend_.store(true, std::memory_order_release);
      break;
    case SIGCONT:
      // A continue withdraws a suspend not yet acted on.
      suspend_.store(false, std::memory_order_release);
      continues_.fetch_add(1, std::memory_order_acq_rel);
      continued_.store(true, std::memory_order_release);
      break;
    case SIGWINCH:
      resize_.store(true, std::memory_order_release);
      break;
    default: {
      int none = 0;
      end_.compare_exchange_strong(none, signalNumber, std::memory_order_acq_rel);
      break;
    }
  }
}

}  // namespace tessavox
