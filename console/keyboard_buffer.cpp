/*
 * Passes keystrokes through a fixed ring under one mutex, with two ways in. push refuses a key
 * when the ring is full. pushWhenRoom sleeps on room_ instead, until pop, flush or close wakes it.
 */
#include "console/keyboard_buffer.h"

#include <utility>

namespace tessavox {

bool KeyboardBuffer::push(Keystroke k) {
  std::lock_guard lock(mutex_);
  if (count_ == kCapacity) {
    overflowed_ = true;
    return false;
  }
  // With head_ 4095 and count_ 2 the slot is 4097 % 4096 = 1, after the keys in 4095 and 0.
  ring_[(head_ + count_) % kCapacity] = k;
  ++count_;
  return true;
}

bool KeyboardBuffer::takeOverflow() {
  std::lock_guard lock(mutex_);
  return std::exchange(overflowed_, false);
}

void KeyboardBuffer::pushWhenRoom(Keystroke k) {
  std::unique_lock lock(mutex_);
  if (count_ == kCapacity && !closed_) {
    ++waiting_;
    // Tested again on every wake, since another pusher may have taken the freed slot first.
    room_.wait(lock, [this] { return count_ < kCapacity || closed_; });
    --waiting_;
  }
  if (closed_) return;
  ring_[(head_ + count_) % kCapacity] = k;
  ++count_;
}

void KeyboardBuffer::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  room_.notify_all();
}

void KeyboardBuffer::markEndOfInput() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

std::optional<Keystroke> KeyboardBuffer::pop() {
  Keystroke k;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return std::nullopt;
    k = ring_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    // Read under the lock: a pusher counts itself before its wait releases the mutex.
    wake = waiting_ > 0;
  }
  // Only a buffer that was full has a pusher asleep; the usual pop makes no call.
  if (wake) room_.notify_one();
  return k;
}

bool KeyboardBuffer::hasKey() const {
  std::lock_guard lock(mutex_);
  return count_ != 0;
}

bool KeyboardBuffer::endOfInput() const {
  std::lock_guard lock(mutex_);
  return count_ == 0 && ended_;
}

void KeyboardBuffer::flush() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    head_ = 0;
    count_ = 0;
    wake = waiting_ > 0;
  }
  // Every slot is free now, so all sleepers are woken, not one as in pop.
  if (wake) room_.notify_all();
}

std::size_t KeyboardBuffer::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace tessavox
