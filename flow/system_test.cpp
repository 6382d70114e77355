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

// Each block of the program is a key pressed.
class KeyPressBlocker final : public Blocker {
 public:
  void block(std::uint32_t) override {
    ++blocks;
    if (keyboard != nullptr) keyboard->push(Keystroke{'a', 30});
  }
  KeyboardBuffer* keyboard = nullptr;  // where the key goes
  int blocks = 0;                      // blocks so far
};

TEST(SystemTermination, FatalEndSilencesTonesDisarmsTheTrapAndReportsTheFailingStep) {
  KeyPressBlocker blocker;
  System system(blocker);
  blocker.keyboard = &system.keyboard;
  bool trapRan = false;
  system.trap.enableTrap();
  system.trap.nameHandler([&trapRan] { trapRan = true; });
  system.tones.playTone(440, 2.275f, system);
  system.tones.playTone(880, 2.275f, system);
  system.tones.onFastTick();
  ASSERT_TRUE(system.tones.playing());
  system.site = StepSite{"flow/bank_run.cpp", 321};
  system.screen.locate(10, 1);
  bool silentBeforeAudioStops = false;
  TerminationSetup setup;
  setup.console = ConsoleCheck{true, true};
  setup.pause = [] {};
  setup.stopAudio = [&] { silentBeforeAudioStops = !system.tones.playing(); };

  TerminationParts parts = system.terminationParts();
  EXPECT_EQ(terminate(parts, ProgramEnd{EndKind::fatal, error::overflow, 0}, setup), 1);

  EXPECT_TRUE(silentBeforeAudioStops);
  EXPECT_EQ(system.tones.waitingTones(), 0);
  EXPECT_EQ(system.screen.rowText(11).substr(0, 48),
            reportLine(error::overflow, StepSite{"bank_run.cpp", 321}));
  EXPECT_EQ(system.screen.rowText(13).substr(0, 31), "Hit any key to return to system");
  EXPECT_EQ(blocker.blocks, 1);
  KeyEvent f10;
  f10.makeCode = makecode::kF10;
  f10.hasKeystroke = true;
  f10.keystroke = Keystroke{0, makecode::kF10};
  system.deliver(f10);
  system.trap.checkEvents();
  EXPECT_FALSE(trapRan) << "no trap run once termination has begun";
}

}  // namespace
}  // namespace tessavox
