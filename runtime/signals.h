#pragma once
// Signals from outside become events the main thread acts on: a small thread watches them.

#include <atomic>
#include <csignal>
#include <thread>

#include "runtime/wait.h"

namespace tessavox {

// Blocks the watched signals in every thread and reads them on a thread of its own, which notes
// each one in atomics and bumps the wake-up counter. The main thread acts on them in its waits.
//
// Watched: SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM (they end the program),
// SIGTSTP (suspend), SIGCONT (continued after a stop) and SIGWINCH (the window changed size).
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

  // The first signal that ends the program, or 0 while none has arrived.
  int pendingEnd() const { return end_.load(std::memory_order_acquire); }
  // Whether a suspend (SIGTSTP) arrived since the last call; clears it.
  bool takeSuspend() { return suspend_.exchange(false, std::memory_order_acq_rel); }
  // Whether the process was continued (SIGCONT) since the last call; clears it.
  bool takeContinue() { return continued_.exchange(false, std::memory_order_acq_rel); }
  // Whether the window changed size (SIGWINCH) since the last call; clears it.
  bool takeResize() { return resize_.exchange(false, std::memory_order_acq_rel); }

 private:
  void watch();
  void note(int signalNumber);

  sigset_t watched_{};                // the signals this watch takes
  sigset_t oldMask_{};                // the calling thread's mask found at construction
  int signalFd_ = -1;                 // signalfd for the watched signals
  int stopFd_ = -1;                   // eventfd that tells the thread to stop
  Wakeup* wakeup_ = nullptr;          // bumped after each signal
  std::thread thread_;                // the watching thread, once started
  std::atomic<int> end_{0};           // the first ending signal, or 0
  std::atomic<bool> suspend_{false};  // a SIGTSTP not yet taken
  std::atomic<bool> continued_{false};  // a SIGCONT not yet taken
  std::atomic<bool> resize_{false};   // a SIGWINCH not yet taken
};

// The signals that end the program, for the fallback handlers and for tests.
bool isEndingSignal(int signalNumber);

}  // namespace tessavox
