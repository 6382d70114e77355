#pragma once
// The keyboard buffer between the input thread and the program.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include "terminal/keystroke.h"

namespace tessavox {

// The keystrokes typed and not yet read, in order. The input thread pushes, the main thread takes;
// the lock is held only for a few instructions.
class KeyboardBuffer {
 public:
  static constexpr std::size_t kCapacity = 4096;  // far beyond the PC's 15: a paste fits

  // Input thread: appends a keystroke; false when the buffer is full: the keystroke is lost, and
  // the loss is noted for the bell that the PC's keyboard gave.
  bool push(Keystroke k);
  // Main thread: whether a keystroke was lost to a full buffer since the last call.
  bool takeOverflow();
  // Reader of redirected input: appends a byte's keystroke, asleep while the buffer is full, so
  // that nothing of a file is lost; once the buffer is closed the keystroke is dropped instead.
  void pushWhenRoom(Keystroke k);
  // The program reads no more: a keystroke waiting for room and every later one are dropped, so
  // that the readers can be stopped however full the buffer is.
  void close();
  // Input thread: the standard input has ended; once the buffer is empty, readers see endOfInput().
  void markEndOfInput();

  // Takes the next keystroke, if any.
  std::optional<Keystroke> pop();
  // Whether a keystroke waits.
  bool hasKey() const;
  // True when the buffer is empty and no more keystrokes will ever come.
  bool endOfInput() const;
  // Discards every keystroke that waits.
  void flush();
  // Number of keystrokes waiting.
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;                 // held for a few instructions at a time
  std::condition_variable room_;             // signalled when a keystroke is taken or dropped
  std::array<Keystroke, kCapacity> ring_{};  // the keystrokes
  std::size_t head_ = 0;                     // index of the oldest keystroke
  std::size_t count_ = 0;                    // keystrokes waiting
  bool ended_ = false;                       // no more keystrokes will be pushed
  bool closed_ = false;                      // no more keystrokes will be read
  bool overflowed_ = false;                  // a keystroke was lost since takeOverflow()
  int waiting_ = 0;                          // pushers asleep until there is room
};

}  // namespace tessavox
