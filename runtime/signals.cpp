#include "runtime/signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "runtime/emergency.h"
#include "runtime/os.h"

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

void installFallbackHandlers(const sigset_t& watched) {
  struct sigaction action {};
  action.sa_handler = onEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (const int s : kEndingSignals) {
    if (sigismember(&watched, s) == 1) ::sigaction(s, &action, nullptr);
  }
}

// Whether the program was started with `signalNumber` ignored (exec keeps an ignored signal so).
bool startedIgnored(int signalNumber) {
  struct sigaction found {};
  return ::sigaction(signalNumber, nullptr, &found) == 0 && found.sa_handler == SIG_IGN;
}

}  // namespace

SignalWatch::SignalWatch() {
  sigemptyset(&watched_);
  for (const int s : kEndingSignals) {
    if (!startedIgnored(s)) sigaddset(&watched_, s);
  }
  for (const int s : kControlSignals) {
    if (s != SIGTSTP || !startedIgnored(s)) sigaddset(&watched_, s);
  }
  ::pthread_sigmask(SIG_BLOCK, &watched_, &oldMask_);
}

SignalWatch::~SignalWatch() {
  stop();
  if (keepBlocked_) {
    closeFd(signalFd_);
    closeFd(suspendFd_);
    closeFd(stopFd_);
    return;
  }
  // Whatever arrived after the thread stopped is dropped, not delivered with its default action
  // the moment the mask is put back: the program has ended by then.
  for (const int fd : {signalFd_, suspendFd_}) {
    if (fd < 0) continue;
    signalfd_siginfo info{};
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
  }
  closeFd(signalFd_);
  closeFd(suspendFd_);
  closeFd(stopFd_);
  ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
}

bool SignalWatch::start(Wakeup& wakeup) {
  if (thread_.joinable()) return true;
  wakeup_ = &wakeup;
  // SIGTSTP is watched apart and never read: it stays pending until the main thread lets it
  // through, so that a continue arriving at any moment discards it in the kernel, atomically.
  sigset_t read = watched_;
  sigdelset(&read, SIGTSTP);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  signalFd_ = ::signalfd(-1, &read, SFD_NONBLOCK | SFD_CLOEXEC);
  suspendFd_ = ::signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
  stopFd_ = openWakeFd();
  if (signalFd_ >= 0 && suspendFd_ >= 0 && stopFd_ >= 0) {
    try {
      thread_ = std::thread([this] { watch(); });
      return true;
    } catch (const std::system_error&) {
      // No thread to be had: fall through to the handlers below.
    }
  }
  closeFd(signalFd_);
  closeFd(suspendFd_);
  closeFd(stopFd_);
  installFallbackHandlers(watched_);
  sigset_t ending;
  sigemptyset(&ending);
  for (const int s : kEndingSignals) {
    if (sigismember(&watched_, s) == 1) sigaddset(&ending, s);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
  return false;
}

void SignalWatch::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true, std::memory_order_release);
  poke();
  thread_.join();
}

void SignalWatch::poke() { pokeWakeFd(stopFd_); }

void SignalWatch::keepBlocked() {
  keepBlocked_ = true;
  // Where the fallback handlers took over, the ending signals were unblocked here.
  ::pthread_sigmask(SIG_BLOCK, &watched_, nullptr);
}

bool SignalWatch::takeSuspend() {
  if (!suspend_.exchange(false, std::memory_order_acq_rel)) return false;
  sigset_t pending;
  if (::sigpending(&pending) == 0 && sigismember(&pending, SIGTSTP) == 1) return true;
  // A continue came first and took the stop away: nothing to do, and the watch looks again.
  poke();
  return false;
}

void SignalWatch::suspendProcess() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  struct sigaction found {};
  ::sigaction(SIGTSTP, &byDefault, &found);
  // The stop that came from outside is still pending: let through here, it stops the process as
  // its default does, unless a continue has discarded it meanwhile; either way this returns once
  // the process runs again.
  ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  ::sigaction(SIGTSTP, &found, nullptr);
  poke();
}

void SignalWatch::watch() {
  bool suspendSeen = false;  // a pending stop was noted and the main thread has not taken it yet
  for (;;) {
    std::array<pollfd, 4> fds{pollfd{signalFd_, POLLIN, 0}, pollfd{stopFd_, POLLIN, 0}, pollfd{hangUpFd_, 0, 0},
                              pollfd{suspendSeen ? -1 : suspendFd_, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      // Not a silent end: the main thread's waits see it, and end the program.
      failed_.store(true, std::memory_order_release);
      wakeup_->bump();
      return;
    }
    if (fds[1].revents != 0) {
      std::uint64_t pokes = 0;
      (void)!::read(stopFd_, &pokes, sizeof pokes);
      if (stopping_.load(std::memory_order_acquire)) return;
      // The main thread has taken the stop (or found it gone): the next one is watched for.
      suspendSeen = false;
    }
    if ((fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      // Looked at once: a hung-up terminal stays hung up.
      hangUpFd_ = -1;
      if ((fds[2].revents & POLLNVAL) == 0) {
        note(SIGHUP);
        wakeup_->bump();
      }
    }
    if ((fds[3].revents & POLLIN) != 0) {
      // Readable while the stop is pending: looked at once, until the main thread has acted.
      suspendSeen = true;
      note(SIGTSTP);
      wakeup_->bump();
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
