#pragma once
// Wakes the main thread when the terminal can take bytes again, or when a moment it waits for has
// come: a thread of the Terminal's own, started with the other helpers, that watches only while
// something waits for it, and sleeps in poll() the rest of the time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tessavox {

// One wake-up at a time: arm() asks for it, the thread calls the wake function once when it is
// due, and then waits to be armed again.
class OutputWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // `wake` runs on the watch's thread (main passes a bump of the wake-up counter). Nothing runs
  // before start().
  explicit OutputWatch(std::function<void()> wake);
  // Stops the thread.
  ~OutputWatch();
  OutputWatch(const OutputWatch&) = delete;
  OutputWatch& operator=(const OutputWatch&) = delete;

  // Starts the thread. Throws std::system_error when no thread can be had, so that the start ends
  // as every failure does ("Out of memory"), not at a wait later on; without a descriptor to wake
  // it by there is no watch, and the next presentation catches up.
  void start();
  // Wakes once, at the first of: `fd` can take bytes (or has hung up), `moment` has come. `fd` -1
  // or no moment leaves that one out. Replaces what was asked before; without a thread (before
  // start()), nothing wakes.
  void arm(int fd, std::optional<Clock::time_point> moment);
  // Forgets what was asked; nothing wakes until the next arm().
  void disarm();
  // Stops the thread and waits for it; no wake runs afterwards. Safe to call twice.
  void stop();

 private:
  void watch();
  void interrupt();

  std::function<void()> wake_;               // what a due wake-up calls
  std::mutex mutex_;                         // guards the request below
  int fd_ = -1;                              // the descriptor to watch for room, or -1
  std::optional<Clock::time_point> moment_;  // the moment to wake at, if any
  std::uint64_t request_ = 0;                // counts arm() and disarm(), so a stale wake is dropped
  bool stopping_ = false;                    // stop() was called
  int interrupt_ = -1;                       // eventfd that breaks the thread's poll
  std::thread thread_;                       // started by start()
};

}  // namespace tessavox
