#pragma once
// Standard error while the screen is shown: what the libraries write there (the sound libraries'
// complaints, a helper program's messages) goes into a pipe instead of over the screen, a thread
// drains it into a bounded buffer, and it reaches the real standard error once the terminal has
// been given back.

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

namespace tessavox {

// One capture of standard error, from capture() to release().
class ErrorCapture {
 public:
  // Bytes kept; what comes after is counted and dropped.
  static constexpr std::size_t kRoomBytes = 64 * 1024;

  ErrorCapture() = default;
  // Releases, as release() does.
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  // Points standard error at the pipe and starts the thread that drains it. False, with standard
  // error left as it was, when there is no room for the pipe, the buffer or the thread. Call it
  // after the signals are blocked, so that the thread inherits the mask.
  bool capture();
  // Points standard error back where it was, takes what is still in the pipe, and writes all that
  // was collected there, with a line saying how many bytes were dropped when the buffer was full.
  // Does nothing when not capturing.
  void release();
  // Bytes collected so far; for tests.
  std::size_t collectedBytes() const { return keptBytes_.load(std::memory_order_acquire); }

 private:
  friend void flushCapturedErrors();
  void drain();
  void keep(const char* bytes, std::size_t count);

  int realFd_ = -1;                        // the real standard error, kept aside
  int pipeFd_ = -1;                        // the pipe's reading end
  int stopFd_ = -1;                        // an eventfd that tells the thread to finish
  std::unique_ptr<char[]> kept_;           // what was collected, kRoomBytes of room
  std::atomic<std::size_t> keptBytes_{0};  // bytes in kept_; published after they are written
  std::size_t droppedBytes_ = 0;           // bytes that found no room
  std::thread thread_;                     // drains the pipe into kept_
};

// Async-signal-safe, for the crash handlers: writes what the capture under way has collected to
// the real standard error, once, so that a library's last words before an abort are not lost.
void flushCapturedErrors();

}  // namespace tessavox
