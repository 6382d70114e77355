#pragma once
// The live program's way of waiting, for tests and tools that run the tone generator on a real
// sound clock: block on the wake-up counter, with no keyboard to service.

#include <cstdint>

#include "runtime/wait.h"

namespace tessavox {

// Every wait blocks on `wakeup` until the next event.
class BlockingWaits final : public Waits {
 public:
  explicit BlockingWaits(Wakeup& wakeup) : wakeup_(wakeup) {}
  std::uint32_t current() const override { return wakeup_.current(); }
  void serviceKeyboard() override {}
  void block(std::uint32_t seen) override { wakeup_.waitFrom(seen); }

 private:
  Wakeup& wakeup_;  // the counter every wait blocks on
};

}  // namespace tessavox
