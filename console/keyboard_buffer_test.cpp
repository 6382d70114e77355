// ctest label "threads": some of these tests start threads, so ThreadSanitizer runs them too.
#include "console/keyboard_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tessavox {
namespace {

Keystroke character(std::size_t i) { return Keystroke{static_cast<std::uint8_t>('a' + i % 26), 0}; }

void fill(KeyboardBuffer& buffer) {
  for (std::size_t i = 0; i < KeyboardBuffer::kCapacity; ++i) {
    ASSERT_TRUE(buffer.push(character(i)));
  }
}

// Someone typing one more key into a buffer that may be full, on a thread of their own.
class Typist {
 public:
  explicit Typist(KeyboardBuffer& buffer, Keystroke key)
      : thread_([&buffer, key, this] {
          buffer.pushWhenRoom(key);
          done_.store(true);
        }) {}
  ~Typist() { thread_.join(); }
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;

  bool done() const { return done_.load(); }
  // Waits a little for the typist to come back; false when it is still held.
  bool comesBack() const {
    for (int i = 0; i < 2000 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(KeyboardBuffer, AFullBufferHoldsTheTypistBackUntilAKeyIsReadAndLosesNothing) {
  KeyboardBuffer buffer;
  fill(buffer);
  const Keystroke last{'!', 2};
  Typist typist(buffer, last);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(typist.done());
  EXPECT_EQ(buffer.pop(), character(0));
  ASSERT_TRUE(typist.comesBack());
  for (std::size_t i = 1; i < KeyboardBuffer::kCapacity; ++i) ASSERT_EQ(buffer.pop(), character(i));
  EXPECT_EQ(buffer.pop(), last);
  EXPECT_FALSE(buffer.hasKey());
}

TEST(KeyboardBuffer, FlushingLetsTheTypistIn) {
  KeyboardBuffer buffer;
  fill(buffer);
  const Keystroke last{'!', 2};
  Typist typist(buffer, last);
  buffer.flush();
  ASSERT_TRUE(typist.comesBack());
  EXPECT_EQ(buffer.pop(), last);
}

TEST(KeyboardBuffer, ClosingReleasesTheTypistAndDropsWhatComesLater) {
  KeyboardBuffer buffer;
  fill(buffer);
  {
    Typist typist(buffer, Keystroke{'!', 2});
    buffer.close();
    ASSERT_TRUE(typist.comesBack());
  }
  buffer.flush();
  buffer.pushWhenRoom(Keystroke{'?', 53});
  EXPECT_FALSE(buffer.hasKey());
}

}  // namespace
}  // namespace tessavox
