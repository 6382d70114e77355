#pragma once
// Signals from outside become events the main thread acts on: a small thread watches them.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <thread>

#include "runtime/wait.h"

namespace tessavox {

// Blocks the watched signals in every thread and reads them on a thread of its own, which notes
// each one in atomics and bumps the wake-up counter. The main thread acts on them in its waits.
//
// Watched: SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM (they end the program),
// SIGTSTP (suspend), SIGCONT (continued after a stop) and SIGWINCH (the window changed size). Of the
// ending signals and SIGTSTP, one that the program was started with ignored (nohup, a background
// job of a shell without job control) stays ignored for the whole run: it is neither blocked nor
// watched, so no moment of the run treats it otherwise than another.
class SignalWatch {
 public:
  // Blocks the watched signals in the calling thread. Construct it first in main, before any
  // thread starts, so that every later thread inherits the block.
  SignalWatch();
  // Stops the thread and puts the signal mask back as it was found.
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Starts the watching thread; every signal that arrives from now on bumps `wakeup`, which must
  // outlive the thread (stop() first when it goes before the watch). Signals that arrived since
  // construction are noted at once. Call it on the constructing thread. False when no watch could
  // be set up: the ending signals are then unblocked with handlers that give the terminal back
  // (emergencyRestore) and die by the signal.
  bool start(Wakeup& wakeup);
  // Stops the thread; idempotent. Signals that arrive afterwards stay blocked until destruction.
  void stop();
  // Before start(): the thread also watches `fd`, the terminal, and notes its hang-up as SIGHUP
  // (a terminal that is not the controlling one sends none when it goes away).
  void watchHangUp(int fd) { hangUpFd_ = fd; }
  // The program's end is decided: from now on every watched signal stays blocked, in this thread
  // too, until the process has gone; the destructor does not put the mask back.
  void keepBlocked();

  // The first signal that ends the program, or 0 while none has arrived.
  int pendingEnd() const { return end_.load(std::memory_order_acquire); }
  // Whether the watch could not go on (its poll failed: no memory, or no descriptors for it): no
  // signal is read any more, and the program must end.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // Whether a suspend (SIGTSTP) arrived and is still pending: no continue (SIGCONT) has taken it
  // away. The SIGTSTP itself is left pending; suspendProcess() lets it through.
  bool takeSuspend();
  // After takeSuspend() and the terminal given back, on the thread that took it: lets the pending
  // SIGTSTP through, which stops the process as its default action does, and returns once the
  // process is continued. A continue is never lost: the kernel discards the pending stop when a
  // continue comes first, whenever it comes.
  void suspendProcess();
  // Whether the process was continued (SIGCONT) since the last call; clears it.
  bool takeContinue() { return continued_.exchange(false, std::memory_order_acq_rel); }
  // Whether the window changed size (SIGWINCH) since the last call; clears it.
  bool takeResize() { return resize_.exchange(false, std::memory_order_acq_rel); }

 private:
  void watch();
  void note(int signalNumber);
  void poke();

  sigset_t watched_{};                  // the signals this watch takes
  sigset_t oldMask_{};                  // the calling thread's mask found at construction
  int signalFd_ = -1;                   // signalfd for the watched signals
  int stopFd_ = -1;                     // eventfd that wakes the thread: to stop, or to watch again
  Wakeup* wakeup_ = nullptr;            // bumped after each signal
  std::thread thread_;                  // the watching thread, once started
  std::atomic<int> end_{0};             // the first ending signal, or 0
  std::atomic<bool> suspend_{false};    // a SIGTSTP not yet taken
  std::atomic<bool> continued_{false};  // a SIGCONT not yet taken
  std::atomic<bool> resize_{false};     // a SIGWINCH not yet taken
  int suspendFd_ = -1;                  // signalfd for SIGTSTP: polled, never read
  std::atomic<bool> stopping_{false};   // stop() asked the thread to end (else a poke re-arms)
  std::atomic<bool> failed_{false};     // the thread's poll failed, and the thread ended
  int hangUpFd_ = -1;                   // the terminal whose hang-up counts as SIGHUP, or -1
  bool keepBlocked_ = false;            // the end is decided: the mask is never put back
};

}  // namespace tessavox
