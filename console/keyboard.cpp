/*
 * Hands out keystrokes oldest first from a fixed ring, with each method taking the same mutex. A
 * full ring refuses the new key and keeps the old ones. Flushing leaves the end mark set.
 */
#include "console/keyboard.h"

namespace tessavox {

bool KeyboardBuffer::push(Keystroke k) {
  std::lock_guard lock(mutex_);
  if (count_ == kCapacity) return false;
  ring_[(head_ + count_) % kCapacity] = k;
  ++count_;
  return true;
}

void KeyboardBuffer::markEndOfInput() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

std::optional<Keystroke> KeyboardBuffer::pop() {
  std::lock_guard lock(mutex_);
  if (count_ == 0) return std::nullopt;
  const Keystroke k = ring_[head_];
  head_ = (head_ + 1) % kCapacity;
  --count_;
  return k;
}

bool KeyboardBuffer::hasKey() const {
  std::lock_guard lock(mutex_);
  return count_ != 0;
}

bool KeyboardBuffer::endOfInput() const {
  std::lock_guard lock(mutex_);
  // The mark alone is not enough: keys pushed before it are still read first.
  return count_ == 0 && ended_;
}

void KeyboardBuffer::flush() {
  std::lock_guard lock(mutex_);
  head_ = 0;
  count_ = 0;
}

std::size_t KeyboardBuffer::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace tessavox
