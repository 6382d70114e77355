// ctest label "threads": some of these tests start threads, so ThreadSanitizer runs them too.
#include "console/key_routing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace tessavox {
namespace {

using namespace std::chrono_literals;

// The press of a character key, as the input thread hands it on.
KeyEvent press(char c, std::uint8_t makeCode) {
  KeyEvent e;
  e.makeCode = makeCode;
  e.hasKeystroke = true;
  e.keystroke = Keystroke{static_cast<std::uint8_t>(c), makeCode};
  return e;
}

KeyEvent release(KeyEvent e) {
  e.released = true;
  return e;
}

const KeyEvent kA = press('a', 30);
const KeyEvent kEnter = press('\r', 28);
const KeyEvent kF10 = press('\0', makecode::kF10);

// Waits that never hold: nothing here pauses.
class NoWaits final : public Waits {
 public:
  std::uint32_t current() const override { return 0; }
  void serviceKeyboard() override {}
  void block(std::uint32_t) override {}
};

// The console's keyboard as the program holds it, with the routing in front.
class KeyRoutingTest : public ::testing::Test {
 protected:
  NoWaits waits;
  TextScreen screen;
  KeyboardBuffer keyboard;
  Wakeup wakeup;
  KeyTrap trap{waits, screen};
  KeyRouting routing{trap, keyboard, wakeup, screen};
};

// A full buffer never holds a terminal key back, so that the filter sees the next one (the pause,
// F10): the keystroke is lost and the next wait rings one bell for the loss. A byte of redirected
// input waits for room instead, and is let go when the input is closed at the end.
TEST_F(KeyRoutingTest, AFullBufferLosesATerminalKeyWithABellAndHoldsARedirectedByte) {
  for (std::size_t i = 0; i < KeyboardBuffer::kCapacity; ++i) routing.terminalKey(kA);
  routing.serviceKeyboard();
  EXPECT_EQ(screen.bells(), 0u);

  auto lost = std::async(std::launch::async, [&] {
    routing.terminalKey(press('b', 48));
    routing.terminalKey(press('c', 46));
  });
  const bool returned = lost.wait_for(10s) == std::future_status::ready;
  if (!returned) keyboard.flush();  // lets a held delivery go, so the test can end
  ASSERT_TRUE(returned);
  EXPECT_EQ(keyboard.size(), KeyboardBuffer::kCapacity);
  routing.serviceKeyboard();
  routing.serviceKeyboard();
  EXPECT_EQ(screen.bells(), 1u);
  ASSERT_EQ(keyboard.pop(), kA.keystroke);
  routing.terminalKey(press('d', 32));  // room again: taken
  EXPECT_EQ(keyboard.size(), KeyboardBuffer::kCapacity);

  auto held = std::async(std::launch::async, [&] { routing.redirectedByte('e'); });
  EXPECT_EQ(held.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(keyboard.pop());
  ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(keyboard.size(), KeyboardBuffer::kCapacity);

  routing.closeInput();
  auto dropped = std::async(std::launch::async, [&] { routing.redirectedByte('f'); });
  const bool ended = dropped.wait_for(10s) == std::future_status::ready;
  if (!ended) keyboard.flush();
  EXPECT_TRUE(ended);
  EXPECT_EQ(keyboard.size(), KeyboardBuffer::kCapacity);
  routing.serviceKeyboard();
  EXPECT_EQ(screen.bells(), 1u);  // bytes that wait are not lost: no bell
}

// With standard input redirected, the terminal's keys reach the filter and nothing else; each of
// them, and each byte of the input and its end, wakes the waits.
TEST_F(KeyRoutingTest, WithInputRedirectedTheTerminalFeedsOnlyTheFilter) {
  routing.setTypedKeys(TypedKeys::standardInput);
  trap.enableTrap();
  for (const KeyEvent& e : {press('7', 8), kEnter, kF10}) {
    routing.terminalKey(e);
    routing.terminalKey(release(e));
  }
  EXPECT_EQ(keyboard.size(), 0u);
  EXPECT_EQ(wakeup.current(), 6u);
  int runs = 0;
  trap.nameHandler([&] { ++runs; });
  trap.checkEvents();
  EXPECT_EQ(runs, 1);

  routing.redirectedByte('7');
  routing.redirectedInputEnded();
  EXPECT_EQ(wakeup.current(), 8u);
  EXPECT_EQ(keyboard.pop(), (Keystroke{'7', 0, true}));
  EXPECT_TRUE(keyboard.endOfInput());
}

}  // namespace
}  // namespace tessavox
