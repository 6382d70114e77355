#include "flow/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "testing/session.h"

namespace tessavox {
namespace {

using namespace std::chrono_literals;

class NeverBlocks final : public Blocker {
 public:
  void block(std::uint32_t) override {}
};

// The input thread stuck on a full buffer at the end would keep the program from ending: stopping
// the input threads waits for them.
TEST(System, FullBufferHoldsADeliveryBackUntilTheInputIsClosed) {
  NeverBlocks blocker;
  System system(blocker);
  for (std::size_t i = 0; i < KeyboardBuffer::kCapacity; ++i) system.deliver(keys::character('a'));
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal key" : "redirected byte");
    auto held = std::async(std::launch::async, [&] {
      if (terminal) {
        system.deliver(keys::character('b'));
      } else {
        system.deliverByte('b');
      }
    });
    // Room makes it go through.
    EXPECT_EQ(held.wait_for(50ms), std::future_status::timeout);
    ASSERT_TRUE(system.keyboard.pop());
    ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(system.keyboard.size(), KeyboardBuffer::kCapacity);
  }

  system.closeInput();
  auto dropped = std::async(std::launch::async, [&] { system.deliver(keys::character('c')); });
  const bool ended = dropped.wait_for(10s) == std::future_status::ready;
  // Without the fix the thread would wait for ever; drain the buffer so that it can be joined.
  if (!ended) system.keyboard.flush();
  EXPECT_TRUE(ended);
  EXPECT_EQ(system.keyboard.size(), KeyboardBuffer::kCapacity);
}

}  // namespace
}  // namespace tessavox
