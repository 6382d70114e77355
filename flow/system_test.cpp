// ctest label "threads": some of these tests start threads, so ThreadSanitizer runs them too.
#include "flow/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "testing/session.h"

namespace tessavox {
namespace {

using namespace std::chrono_literals;

class NeverBlocks final : public Blocker {
 public:
  void block(std::uint32_t) override {}
};

// A full buffer never holds a terminal key back, so that the filter sees the next one (the pause,
// F10): the keystroke is lost and the next wait rings one bell for the loss. A byte of redirected
// input waits for room instead, and is let go when the input is closed at the end.
TEST(System, AFullBufferLosesATerminalKeyWithABellAndHoldsARedirectedByte) {
  NeverBlocks blocker;
  System system(blocker);
  for (std::size_t i = 0; i < KeyboardBuffer::kCapacity; ++i) system.deliver(keys::character('a'));
  system.serviceKeyboard();
  EXPECT_EQ(system.screen.bells(), 0u);

  auto lost = std::async(std::launch::async, [&] {
    system.deliver(keys::character('b'));
    system.deliver(keys::character('c'));
  });
  const bool returned = lost.wait_for(10s) == std::future_status::ready;
  if (!returned) system.keyboard.flush();  // lets a held delivery go, so the test can end
  ASSERT_TRUE(returned);
  EXPECT_EQ(system.keyboard.size(), KeyboardBuffer::kCapacity);
  system.serviceKeyboard();
  system.serviceKeyboard();
  EXPECT_EQ(system.screen.bells(), 1u);
  ASSERT_EQ(system.keyboard.pop(), keys::character('a').keystroke);
  system.deliver(keys::character('d'));  // room again: taken
  EXPECT_EQ(system.keyboard.size(), KeyboardBuffer::kCapacity);

  auto held = std::async(std::launch::async, [&] { system.deliverByte('e'); });
  EXPECT_EQ(held.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(system.keyboard.pop());
  ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(system.keyboard.size(), KeyboardBuffer::kCapacity);

  system.closeInput();
  auto dropped = std::async(std::launch::async, [&] { system.deliverByte('f'); });
  const bool ended = dropped.wait_for(10s) == std::future_status::ready;
  if (!ended) system.keyboard.flush();
  EXPECT_TRUE(ended);
  EXPECT_EQ(system.keyboard.size(), KeyboardBuffer::kCapacity);
  system.serviceKeyboard();
  EXPECT_EQ(system.screen.bells(), 1u);  // bytes that wait are not lost: no bell
}

// With standard input redirected, the terminal's keys reach the filter and nothing else.
TEST(System, WithInputRedirectedTheTerminalFeedsOnlyTheFilter) {
  NeverBlocks blocker;
  System system(blocker);
  system.trap.enableTrap();
  for (const KeyEvent& e : {keys::character('7'), keys::enter(), keys::f10()}) {
    system.filterOnly(e);
    system.filterOnly(keys::release(e));
  }
  EXPECT_EQ(system.keyboard.size(), 0u);
  int runs = 0;
  system.trap.nameHandler([&] { ++runs; });
  system.trap.checkEvents();
  EXPECT_EQ(runs, 1);
}

// Redirected standard input: every byte is a character key, the PC's marks 224 and 240 included,
// so "5" and alpha is no number; NUL is no character, and no key at all. The input then ends at the
// page prompt.
TEST(System, RedirectedBytesAreCharacterKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string line;  // the first entry as the screen shows it
    bool redo;         // whether it was refused
    float seconds;     // the minutes finally taken, times 60
  };
  const Case cases[] = {
      {"alpha (224)", "5\xe0\r2\r", "5\xe0", true, 120},
      {"triple bar (240)", "5\xf0\r2\r", "5\xf0", true, 120},
      {"NUL",
       std::string("1\0"
                   "2\r",
                   4),
       "12", false, 720},
      {"Ctrl+Z is a character too", "5\x1a\r3\r", "5\x1a", true, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    std::string line;   // what the minutes prompt's row showed after its question mark
    bool redo = false;  // whether "Redo from start" was ever shown
    s.watchSteps([&](std::uint64_t step) {
      if (step == 1) {
        for (const char b : c.bytes) s.system().deliverByte(static_cast<std::uint8_t>(b));
        s.system().keyboard.markEndOfInput();
      }
      const std::string row = s.system().screen.rowText(9);
      if (row.find("MINUTES PER FREQUENCY -->  ? ") != std::string::npos) {
        line = row.substr(row.find("? ") + 2);
        line.erase(line.find_last_not_of(' ') + 1);
      }
      redo = redo || s.screen().find("Redo from start") != std::string::npos;
    });
    const SessionResult result = s.run();
    EXPECT_EQ(result.how, SessionEnd::program);
    EXPECT_EQ(result.programEnd.kind, EndKind::fatal);
    EXPECT_EQ(result.programEnd.errorNumber, error::inputPastEndOfFile);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(redo, c.redo);
    EXPECT_EQ(s.system().flow.secondsPerFrequency, c.seconds);
  }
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
  system.site = StepSite{CodeAddress{0x927E, 0x0321}};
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
  EXPECT_EQ(system.screen.rowText(11).substr(0, 48), "Overflow in module QUAVRIX5 at address 927E:0321");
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
