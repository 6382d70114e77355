#include "console/key_trap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/program_end.h"

namespace tessavox {
namespace {

constexpr std::uint8_t kE0 = 0xE0;
constexpr std::uint8_t kE1 = 0xE1;
constexpr std::uint8_t kA = 30;      // make code of A
constexpr std::uint8_t kEnter = 28;  // make code of Enter
constexpr std::uint8_t kHome = 71;   // make code of Home (grey Home with the 0xE0 prefix)

struct Mods {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};
constexpr Mods kNone{};
constexpr Mods kShift{.shift = true};
constexpr Mods kCtrl{.ctrl = true};
constexpr Mods kAlt{.alt = true};
constexpr Mods kCtrlAlt{.ctrl = true, .alt = true};

KeyEvent press(std::uint8_t code, Mods m = kNone, std::uint8_t prefix = 0) {
  return KeyEvent{.prefix = prefix,
                  .makeCode = code,
                  .released = false,
                  .shift = m.shift,
                  .ctrl = m.ctrl,
                  .alt = m.alt,
                  .hasKeystroke = true,
                  .keystroke = Keystroke{0, code}};
}

KeyEvent release(std::uint8_t code, Mods m = kNone, std::uint8_t prefix = 0) {
  KeyEvent e = press(code, m, prefix);
  e.released = true;
  e.hasKeystroke = false;
  return e;
}

const KeyEvent kF10 = press(makecode::kF10);
const KeyEvent kCtrlNumLock = press(makecode::kNumLock, kCtrl);
const KeyEvent kPauseKey = press(makecode::kNumLock, kCtrl, kE1);
const KeyEvent kCtrlPrtSc = press(makecode::kPrtScOrKeypadStar, kCtrl, kE0);
const KeyEvent kKeyA = press(kA);

// ---------------------------------------------------------------------------------------------
// The filter's decision table.

constexpr FilterOutcome kPass{};
constexpr FilterOutcome kSwallow{.pass = false};
constexpr FilterOutcome kNoteF10{.pass = false, .pressed = true, .activity = true};
constexpr FilterOutcome kSwitchPause{.pass = false, .pauseRequest = true, .activity = true};
constexpr FilterOutcome kSwallowNoted{.pass = false, .activity = true};
constexpr FilterOutcome kPassWithEcho{.echoRequest = true, .activity = true};
constexpr FilterOutcome kEchoEndsPause{.pass = false, .pauseRequest = true, .echoRequest = true, .activity = true};

constexpr FilterState kOff{.trapEnabled = false, .paused = false};
constexpr FilterState kArmed{.trapEnabled = true, .paused = false};
constexpr FilterState kPausedOff{.trapEnabled = false, .paused = true};
constexpr FilterState kPausedArmed{.trapEnabled = true, .paused = true};

TEST(DecideKey, WalksEveryRuleOfTheFilter) {
  struct Case {
    const char* name;
    FilterState state;
    KeyEvent event;
    FilterOutcome expected;
  };
  const Case cases[] = {
      // Prefixed keys are judged with their prefix attached.
      {"grey Home passes", kArmed, press(kHome, kNone, kE0), kPass},
      // Releases: straight through unless paused, then as presses.
      {"release of A passes", kArmed, release(kA), kPass},
      {"release of F10 passes while armed", kArmed, release(makecode::kF10), kPass},
      {"release of Ctrl+PrtSc notes nothing", kArmed, release(55, kCtrl, kE0), kPass},
      {"release of Ctrl+NumLock notes nothing", kArmed, release(69, kCtrl), kPass},
      {"release of A ends a pause", kPausedArmed, release(kA), kSwitchPause},
      {"release of Shift passes in a pause", kPausedArmed, release(makecode::kLeftShift), kPass},
      {"release of Caps Lock swallowed in a pause", kPausedArmed, release(makecode::kCapsLock), kSwallow},
      {"release of F10 in a pause is a press", kPausedArmed, release(makecode::kF10), kNoteF10},
      // Ctrl+PrtSc and Ctrl with the keypad asterisk: noted, and on through the rules.
      {"Ctrl+PrtSc passes with the echo noted", kArmed, kCtrlPrtSc, kPassWithEcho},
      {"Ctrl+keypad asterisk too", kOff, press(55, kCtrl), kPassWithEcho},
      {"PrtSc without Ctrl passes", kArmed, press(55, kNone, kE0), kPass},
      {"Ctrl+PrtSc in a pause also ends it", kPausedArmed, kCtrlPrtSc, kEchoEndsPause},
      // F10, with any modifier, only once the trap is enabled.
      {"F10 armed", kArmed, kF10, kNoteF10},
      {"Shift+F10 armed", kArmed, press(68, kShift), kNoteF10},
      {"Ctrl+F10 armed", kArmed, press(68, kCtrl), kNoteF10},
      {"Alt+F10 armed", kArmed, press(68, kAlt), kNoteF10},
      {"F10 before the trap is enabled", kOff, kF10, kPass},
      {"Ctrl+F10 before the trap is enabled", kOff, press(68, kCtrl), kPass},
      {"F10 armed in a pause is noted, the pause goes on", kPausedArmed, kF10, kNoteF10},
      {"F10 unarmed in a pause ends it", kPausedOff, kF10, kSwitchPause},
      // Ctrl+NumLock and the Pause key.
      {"Ctrl+NumLock pauses", kArmed, kCtrlNumLock, kSwitchPause},
      {"Ctrl+NumLock pauses before the trap is enabled", kOff, kCtrlNumLock, kSwitchPause},
      {"the Pause key pauses", kArmed, kPauseKey, kSwitchPause},
      {"Ctrl+Alt+NumLock is swallowed only", kArmed, press(69, kCtrlAlt), kSwallowNoted},
      {"Ctrl+NumLock in a pause does not end it", kPausedArmed, kCtrlNumLock, kSwallowNoted},
      {"the Pause key in a pause does not end it", kPausedArmed, kPauseKey, kSwallowNoted},
      {"NumLock alone passes", kArmed, press(69), kPass},
      // In a pause: the lock, Alt and Ins keys are swallowed; Ctrl and Shift pass; the rest ends it.
      {"Ins in a pause", kPausedArmed, press(makecode::kIns), kSwallow},
      {"grey Ins in a pause", kPausedArmed, press(makecode::kIns, kNone, kE0), kSwallow},
      {"Caps Lock in a pause", kPausedArmed, press(makecode::kCapsLock), kSwallow},
      {"NumLock in a pause", kPausedArmed, press(makecode::kNumLock), kSwallow},
      {"Scroll Lock in a pause", kPausedArmed, press(makecode::kScrollLock), kSwallow},
      {"Alt in a pause", kPausedArmed, press(makecode::kAlt, kAlt), kSwallow},
      {"right Alt in a pause", kPausedArmed, press(makecode::kAlt, kAlt, kE0), kSwallow},
      {"Ctrl in a pause", kPausedArmed, press(makecode::kCtrl, kCtrl), kPass},
      {"right Ctrl in a pause", kPausedArmed, press(makecode::kCtrl, kCtrl, kE0), kPass},
      {"left Shift in a pause", kPausedArmed, press(makecode::kLeftShift, kShift), kPass},
      {"right Shift in a pause", kPausedArmed, press(makecode::kRightShift, kShift), kPass},
      {"A ends a pause", kPausedArmed, kKeyA, kSwitchPause},
      {"Shift+A ends a pause", kPausedArmed, press(kA, kShift), kSwitchPause},
      {"Enter ends a pause", kPausedOff, press(kEnter), kSwitchPause},
      {"Esc ends a pause", kPausedArmed, press(makecode::kEsc), kSwitchPause},
      {"grey Home ends a pause", kPausedArmed, press(kHome, kNone, kE0), kSwitchPause},
      {"Ctrl+Scroll Lock in a pause", kPausedArmed, press(makecode::kScrollLock, kCtrl), kSwallow},
      {"grey Scroll Lock (Break) in a pause", kPausedArmed, press(makecode::kScrollLock, kNone, kE0), kSwallow},
      {"Ctrl+Break in a pause", kPausedArmed, press(makecode::kScrollLock, kCtrl, kE0), kSwallow},
      {"release of Ctrl+Break in a pause", kPausedArmed, release(makecode::kScrollLock, kCtrl, kE0), kSwallow},
      // Everything else passes on, Ctrl+Break in particular.
      {"Ctrl+Break passes", kArmed, press(makecode::kScrollLock, kCtrl, kE0), kPass},
      {"A passes", kArmed, kKeyA, kPass},
      {"Alt+A passes", kOff, press(kA, kAlt), kPass},
      {"Ins passes", kArmed, press(makecode::kIns), kPass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FilterOutcome got = decideKey(c.state, c.event);
    EXPECT_EQ(got.pass, c.expected.pass);
    EXPECT_EQ(got.pressed, c.expected.pressed);
    EXPECT_EQ(got.pauseRequest, c.expected.pauseRequest);
    EXPECT_EQ(got.echoRequest, c.expected.echoRequest);
    EXPECT_EQ(got.activity, c.expected.activity);
  }
}

// ---------------------------------------------------------------------------------------------
// The trap, with waits that type the next scripted burst of keys whenever the program blocks.

class TypistThroughTheFilter final : public Waits {
 public:
  KeyTrap* trap = nullptr;
  std::deque<std::vector<KeyEvent>> bursts;  // what the person types at each block, in order
  std::vector<bool> passed;                  // the filter's answer for every event typed
  int blocks = 0;                            // how often the program blocked

  std::uint32_t current() const override { return counter_; }
  void serviceKeyboard() override { trap->serviceKeyboard(); }
  void block(std::uint32_t seen) override {
    ++blocks;
    if (seen != counter_) return;
    if (bursts.empty()) {
      ADD_FAILURE() << "the program blocked with nothing left to type";
      endProgram();
    }
    const std::vector<KeyEvent> burst = bursts.front();
    bursts.pop_front();
    for (const KeyEvent& e : burst) type(e);
  }
  // As the input thread delivers: the filter, then the wake-up.
  bool type(const KeyEvent& e) {
    const bool pass = trap->filter(e);
    passed.push_back(pass);
    ++counter_;
    return pass;
  }

 private:
  std::uint32_t counter_ = 0;
};

class FakePrinter final : public Printer {
 public:
  std::string printed;  // every character echoed
  int jobsEnded = 0;    // how often the echo was switched off
  void echo(std::uint8_t code) override { printed.push_back(static_cast<char>(code)); }
  void endOfEcho() override { ++jobsEnded; }
};

struct Rig {
  TypistThroughTheFilter waits;
  TextScreen screen;
  KeyTrap trap{waits, screen};
  int runs = 0;
  std::function<void(int)> duringRun;  // what the exit prompt does in its run number n

  Rig() { waits.trap = &trap; }
  void arm() {
    trap.enableTrap();
    trap.nameHandler([this] { exitPrompt(); });
  }
  void exitPrompt() {
    const int n = ++runs;
    if (duringRun) duringRun(n);
  }
  bool type(const KeyEvent& e) { return waits.type(e); }
  void then(std::vector<KeyEvent> burst) { waits.bursts.push_back(std::move(burst)); }
};

class KeyTrapTest : public ::testing::Test {
 protected:
  Rig rig;
  KeyTrap& trap = rig.trap;
};

TEST_F(KeyTrapTest, F10BeforeTheTrapIsEnabledIsAnOrdinaryKey) {
  EXPECT_TRUE(rig.type(kF10));
  rig.arm();
  trap.checkEvents();
  EXPECT_EQ(rig.runs, 0);
}

TEST_F(KeyTrapTest, F10BetweenTheArmingHalvesRunsAfterTheHandlerIsNamed) {
  trap.enableTrap();
  EXPECT_FALSE(rig.type(kF10));
  trap.checkEvents();  // collected, but there is nothing to run yet
  EXPECT_EQ(rig.runs, 0);
  trap.nameHandler([this] { rig.exitPrompt(); });
  trap.checkEvents();
  EXPECT_EQ(rig.runs, 1);
  trap.checkEvents();
  EXPECT_EQ(rig.runs, 1);
}

TEST_F(KeyTrapTest, TwoPressesBeforeOneCollectionGiveOneRun) {
  rig.arm();
  rig.type(kF10);
  rig.type(release(makecode::kF10));
  rig.type(press(makecode::kF10, kShift));
  trap.checkEvents();
  trap.checkEvents();
  EXPECT_EQ(rig.runs, 1);
}

TEST_F(KeyTrapTest, NamingTheHandlerAgainWhileARunIsPendingGivesOneRun) {
  rig.arm();
  rig.type(kF10);
  trap.serviceKeyboard();
  trap.nameHandler([this] { rig.exitPrompt(); });
  trap.checkEvents();
  trap.checkEvents();
  EXPECT_EQ(rig.runs, 1);
}

TEST_F(KeyTrapTest, PressDuringATrapRunGivesExactlyOneMoreRunAtTheNextCall) {
  rig.arm();
  rig.duringRun = [this](int n) {
    if (n != 1) return;
    rig.type(kF10);
    trap.checkEvents();  // the prompt's own steps: suspended, so nothing starts
    rig.type(kF10);
    trap.checkEvents();
    EXPECT_EQ(rig.runs, 1);
  };
  rig.type(kF10);
  trap.checkEvents();
  EXPECT_EQ(rig.runs, 1) << "the second run waits for the step that was due";
  trap.checkEvents();
  EXPECT_EQ(rig.runs, 2);
  trap.checkEvents();
  EXPECT_EQ(rig.runs, 2);
}

TEST_F(KeyTrapTest, OrdinaryCallOfTheHandlerTakesOneNestedTrapRun) {
  rig.arm();
  rig.duringRun = [this](int n) {
    if (n == 1) {  // the ordinary call at the end of a bank run
      rig.type(kF10);
      trap.checkEvents();
      EXPECT_EQ(rig.runs, 2) << "not suspended: the trap run nests inside";
      // F10 in the nested run came back as a pending run.
      trap.checkEvents();
      EXPECT_EQ(rig.runs, 3);
    } else if (n == 2) {  // the nested trap run
      rig.type(kF10);
      trap.checkEvents();
      EXPECT_EQ(rig.runs, 2) << "suspended: no third level";
    }
  };
  rig.exitPrompt();
  EXPECT_EQ(rig.runs, 3);
  trap.checkEvents();
  EXPECT_EQ(rig.runs, 3);
}

TEST_F(KeyTrapTest, ServiceKeyboardNotesF10ButNeverRunsTheHandler) {
  rig.arm();
  rig.type(kF10);
  trap.serviceKeyboard();
  trap.serviceKeyboard();
  EXPECT_EQ(rig.runs, 0);
  trap.checkEvents();
  EXPECT_EQ(rig.runs, 1);
}

TEST_F(KeyTrapTest, NoTrapRunOnceTerminationHasBegun) {
  rig.arm();
  rig.type(kF10);
  trap.serviceKeyboard();
  trap.beginTermination();
  trap.checkEvents();
  rig.type(kF10);
  trap.checkEvents();
  EXPECT_EQ(rig.runs, 0);
}

TEST_F(KeyTrapTest, PauseHoldsCheckEventsUntilAnOrdinaryKeyWhichIsSwallowed) {
  rig.arm();
  EXPECT_FALSE(rig.type(kCtrlNumLock));
  rig.then({release(makecode::kNumLock, kCtrl)});
  rig.then({release(makecode::kCtrl)});
  rig.then({kKeyA});
  trap.checkEvents();
  EXPECT_FALSE(trap.paused());
  EXPECT_TRUE(rig.waits.bursts.empty());
  EXPECT_EQ(rig.waits.passed, (std::vector<bool>{false, false, true, false}));
  // The release of the key that ended the pause is an ordinary release again.
  EXPECT_TRUE(rig.type(release(kA)));
  trap.checkEvents();
  EXPECT_FALSE(trap.paused());
  EXPECT_EQ(rig.runs, 0);
}

TEST_F(KeyTrapTest, PauseKeyHoldsAWaitInsideServiceKeyboard) {
  rig.arm();
  rig.type(kPauseKey);
  rig.then({press(kEnter)});
  trap.serviceKeyboard();
  EXPECT_FALSE(trap.paused());
  EXPECT_TRUE(rig.waits.bursts.empty());
  EXPECT_EQ(rig.waits.blocks, 1);
}

TEST_F(KeyTrapTest, CtrlAltNumLockDoesNotPause) {
  rig.arm();
  EXPECT_FALSE(rig.type(press(makecode::kNumLock, kCtrlAlt)));
  trap.checkEvents();  // a pause would block with nothing to type
  EXPECT_FALSE(trap.paused());
  EXPECT_EQ(rig.waits.blocks, 0);
}

TEST_F(KeyTrapTest, KeyThatEndsThePauseAndItsReleaseTogetherEndItOnce) {
  // A terminal without key releases sends the release right after the press, before the
  // program has looked: both count as presses, and the pause still ends only once.
  rig.arm();
  rig.type(kCtrlNumLock);
  rig.type(release(makecode::kNumLock, kCtrl));
  rig.then({kKeyA, release(kA)});
  trap.checkEvents();
  EXPECT_FALSE(trap.paused());
  EXPECT_EQ(rig.waits.blocks, 1);
}

TEST_F(KeyTrapTest, AKeyRightBehindThePauseCombinationEndsThePauseBeforeTheProgramLooks) {
  // Both arrive in one read of the terminal: the key is judged as the program will stand once it
  // has made the switch, so it ends the pause that never got held, and is swallowed.
  rig.arm();
  EXPECT_FALSE(rig.type(kCtrlNumLock));
  EXPECT_FALSE(rig.type(release(makecode::kNumLock, kCtrl)));
  EXPECT_FALSE(rig.type(kKeyA));
  EXPECT_TRUE(rig.type(release(kA)));
  rig.then({press(kEnter)});  // what a held pause would wait for
  trap.checkEvents();
  EXPECT_EQ(rig.waits.blocks, 0);
  EXPECT_FALSE(trap.paused());
  EXPECT_TRUE(rig.type(kKeyA));
}

TEST(KeyTrapPause, LockShiftAndInsKeysDoNotEndIt) {
  struct Case {
    const char* name;
    KeyEvent key;
    bool passes;  // whether it reaches the buffer during the pause
  };
  const Case cases[] = {
      {"left Shift", press(makecode::kLeftShift, kShift), true},
      {"right Shift", press(makecode::kRightShift, kShift), true},
      {"Ctrl", press(makecode::kCtrl, kCtrl), true},
      {"right Ctrl", press(makecode::kCtrl, kCtrl, kE0), true},
      {"Alt", press(makecode::kAlt, kAlt), false},
      {"right Alt", press(makecode::kAlt, kAlt, kE0), false},
      {"Caps Lock", press(makecode::kCapsLock), false},
      {"Num Lock", press(makecode::kNumLock), false},
      {"Scroll Lock", press(makecode::kScrollLock), false},
      {"Ins", press(makecode::kIns), false},
      {"grey Ins", press(makecode::kIns, kNone, kE0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.arm();
    rig.type(kCtrlNumLock);
    KeyEvent up = c.key;
    up.released = true;
    rig.then({c.key});
    rig.then({up});
    rig.then({kKeyA});
    rig.trap.checkEvents();
    EXPECT_TRUE(rig.waits.bursts.empty()) << "only the ordinary key ended the pause";
    EXPECT_EQ(rig.waits.passed, (std::vector<bool>{false, c.passes, c.passes, false}));
    EXPECT_FALSE(rig.trap.paused());
  }
}

TEST_F(KeyTrapTest, F10DuringThePauseRunsTheHandlerOnceThePauseHasEnded) {
  rig.arm();
  bool pausedDuringRun = true;
  rig.duringRun = [&](int) { pausedDuringRun = trap.paused(); };
  rig.type(kCtrlNumLock);
  rig.then({kF10, release(makecode::kF10)});
  rig.then({kKeyA});
  trap.checkEvents();
  EXPECT_EQ(rig.runs, 1);
  EXPECT_FALSE(pausedDuringRun);
  EXPECT_TRUE(rig.waits.bursts.empty());
}

TEST_F(KeyTrapTest, F10DuringAPauseInAWaitRunsAtTheNextCheckEvents) {
  rig.arm();
  rig.type(kCtrlNumLock);
  rig.then({kF10});
  rig.then({kKeyA});
  trap.serviceKeyboard();
  EXPECT_EQ(rig.runs, 0);
  trap.checkEvents();
  EXPECT_EQ(rig.runs, 1);
}

TEST_F(KeyTrapTest, CtrlPrtScSwitchesThePrinterEchoAndStillPasses) {
  FakePrinter printer;
  trap.setPrinter(&printer);
  rig.screen.printText("before", true);

  EXPECT_TRUE(rig.type(kCtrlPrtSc));
  trap.checkEvents();
  EXPECT_TRUE(trap.printerEcho());
  rig.screen.printText("AB", true);

  EXPECT_TRUE(rig.type(kCtrlPrtSc));
  trap.serviceKeyboard();  // a wait switches it as well
  EXPECT_FALSE(trap.printerEcho());
  rig.screen.printText("after", true);

  EXPECT_EQ(printer.printed, "AB\r\n");
  EXPECT_EQ(printer.jobsEnded, 1);
}

TEST_F(KeyTrapTest, PrinterEchoWithoutAPrinterIsOnButGoesNowhere) {
  rig.type(kCtrlPrtSc);
  trap.checkEvents();
  EXPECT_TRUE(trap.printerEcho());
  EXPECT_TRUE(rig.screen.printerEchoOn());
  rig.screen.printText("AB", true);  // must not crash

  FakePrinter printer;
  trap.setPrinter(&printer);  // given while the echo is on: takes over at once
  rig.screen.printText("C", false);
  EXPECT_EQ(printer.printed, "C");
  trap.setPrinter(nullptr);
}

}  // namespace
}  // namespace tessavox
