#include "flow/program_state.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/session.h"

namespace tessavox {
namespace {

// Redirected standard input: every byte is a character key, the PC's marks 224 and 240 included,
// so "5" and alpha is no number; NUL is no character, and no key at all. The input then ends at the
// page prompt.
TEST(ProgramState, RedirectedBytesAreCharacterKeys) {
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
        for (const char b : c.bytes) s.program().keyRouting.redirectedByte(static_cast<std::uint8_t>(b));
        s.program().keyRouting.redirectedInputEnded();
      }
      const std::string row = s.program().screen.rowText(9);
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
    EXPECT_EQ(s.program().flow.secondsPerFrequency, c.seconds);
  }
}

// Each block of the program is a key pressed.
class KeyPressBlocker final : public Blocker {
 public:
  void block(ProgramState& program, std::uint32_t) override {
    ++blocks;
    program.keyboard.push(Keystroke{'a', 30});
  }
  int blocks = 0;  // blocks so far
};

TEST(SystemTermination, FatalEndSilencesTonesDisarmsTheTrapAndReportsTheFailingStep) {
  KeyPressBlocker blocker;
  ProgramState program(blocker);
  bool trapRan = false;
  program.trap.enableTrap();
  program.trap.nameHandler([&trapRan] { trapRan = true; });
  program.tones.playTone(440, 2.275f, program);
  program.tones.playTone(880, 2.275f, program);
  program.tones.onFastTick();
  ASSERT_TRUE(program.tones.playing());
  program.site = StepSite{CodeAddress{0x927E, 0x0321}};
  program.screen.locate(10, 1);
  bool silentBeforeAudioStops = false;
  TerminationSetup setup;
  setup.console = ConsoleCheck{true, true};
  setup.pause = [] {};
  setup.stopAudio = [&] { silentBeforeAudioStops = !program.tones.playing(); };

  TerminationParts parts = program.terminationParts();
  EXPECT_EQ(runTerminationSteps(parts, ProgramEnd{EndKind::fatal, error::overflow, 0}, setup), 1);

  EXPECT_TRUE(silentBeforeAudioStops);
  EXPECT_EQ(program.tones.waitingTones(), 0);
  EXPECT_EQ(program.screen.rowText(11).substr(0, 48), "Overflow in module QUAVRIX5 at address 927E:0321");
  EXPECT_EQ(program.screen.rowText(13).substr(0, 31), "Hit any key to return to system");
  EXPECT_EQ(blocker.blocks, 1);
  KeyEvent f10;
  f10.makeCode = makecode::kF10;
  f10.hasKeystroke = true;
  f10.keystroke = Keystroke{0, makecode::kF10};
  program.keyRouting.terminalKey(f10);
  program.trap.checkEvents();
  EXPECT_FALSE(trapRan) << "no trap run once termination has begun";
}

}  // namespace
}  // namespace tessavox
