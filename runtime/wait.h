#pragma once
// The one wake-up primitive of the program and the one form of every wait.

#include <atomic>
#include <cstdint>

namespace tessavox {

// A counter that every event bumps: a key event, a change of the tone queue, a signal. It waits on
// the kernel's futex itself, so that a wait can also end at a time (the silent clock's next tick).
class Wakeup {
 public:
  // The counter's value now; take it before testing what a wait waits for.
  std::uint32_t current() const { return count_.load(std::memory_order_acquire); }
  // Called by the helpers (input, audio, signal threads) after each event; never blocks.
  void bump();
  // Blocks until the counter differs from `seen`.
  void waitFrom(std::uint32_t seen) const;
  // The same, or until the steady clock reaches `deadlineNs`.
  void waitFromUntil(std::uint32_t seen, std::int64_t deadlineNs) const;

 private:
  std::atomic<std::uint32_t> count_{0};             // events so far, wrapping
  mutable std::atomic<std::uint32_t> sleepers_{0};  // threads in a wait
};

// What every wait of the system needs: the counter, the keyboard service, and the blocking itself.
// The live program blocks on the Wakeup; the test harness advances virtual time instead.
class Waits {
 public:
  virtual ~Waits() = default;
  // The wake-up counter's value now.
  virtual std::uint32_t current() const = 0;
  // Collects what the keyboard filter noted and carries out a pause; never runs the F10 handler.
  virtual void serviceKeyboard() = 0;
  // Returns once something may have changed since `seen`; may end the program on a pending signal.
  virtual void block(std::uint32_t seen) = 0;
};

// The form of every wait: service the keyboard, test, block until the next event.
template <class Ready>
void waitUntil(Waits& waits, Ready&& ready) {
  for (;;) {
    const auto seen = waits.current();
    waits.serviceKeyboard();
    if (ready()) return;
    waits.block(seen);
  }
}

}  // namespace tessavox
