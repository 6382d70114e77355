#pragma once
// The whole state of the program, in one object that main creates and hands down by reference.

#include <cstdint>
#include <functional>

#include "console/console_output.h"
#include "console/key_trap.h"
#include "console/keyboard.h"
#include "console/line_editor.h"
#include "console/text_screen.h"
#include "flow/frequency_list.h"
#include "flow/step_addresses.h"
#include "runtime/program_end.h"
#include "runtime/termination.h"
#include "runtime/wait.h"
#include "terminal/keystroke.h"
#include "tone/tone_generator.h"

namespace tessavox {

// The flow's variables, shared with the bank run.
struct FlowState {
  float secondsPerFrequency = 0;  // the minutes typed, then the same times 60
  double toneDuration = 0;        // 2.2750000953674316 clock ticks, set at every restart
  float selection = 0;            // the number typed at a page prompt
  KeyText exitKey;                // the last key polled at the exit prompt
};

// The bank run's variables.
struct RunState {
  float timeRemaining = 0;  // seconds of the whole bank still to play
  float frequency = 0;      // the value last read where a frequency is expected
  float bank = 0;           // the bank number read after it
  float second = 0;         // the per-second loop's counter
  float secondLimit = 0;    // copy of secondsPerFrequency taken when the loop starts
};

// Every part of the program, as long-lived as the process.
class System final : public Waits {
 public:
  // `blocker` decides how waits block: the live terminal or the test harness.
  explicit System(Blocker& blocker);
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  Wakeup wakeup;                                       // the one wake-up counter
  TextScreen screen;                                   // the screen model
  ConsoleOutput console{screen};                       // the bell, "*Break*" and the report: the screen or stdout
  ConsoleAtTheEnd consoleAtTheEnd{console, keyboard};  // the console as termination uses it
  KeyboardBuffer keyboard;                             // keystrokes waiting to be read
  KeyTrap trap;                                        // F10 trap, keyboard filter, pause, printer echo
  ToneGenerator tones;                                 // the tone queue and player
  FrequencyList frequencies;                           // the frequency list and its read position
  FlowState flow;                                      // the flow's variables
  RunState run;                                        // the bank run's variables
  LineInput lineInput;                                 // what number entry works with
  StepSite site{stepAddress(FailingStep::startUp)};    // the step that runs now; start-up before the first
  std::uint64_t stepCount = 0;                         // steps begun so far
  std::function<void(std::uint64_t)> beforeStep;       // tests: called before each step's checkEvents

  // Input thread: one key event through the keyboard filter into the buffer, then a wake-up. Never
  // waits: a keystroke that finds the buffer full is lost, and the next wait rings the bell.
  void deliver(const KeyEvent& event);
  // Input thread, while standard input is redirected: one key event of the terminal through the
  // keyboard filter only (F10, the pause, the printer echo), then a wake-up; nothing of it reaches
  // the buffer, which is redirected input's alone.
  void filterOnly(const KeyEvent& event);
  // Reader of redirected standard input: one byte as a character keystroke; waits for room.
  void deliverByte(std::uint8_t byte);
  // Main, once the end's termination steps are done and nothing reads keys any more: a byte then
  // no longer waits for room in a full buffer, so that its reader can be stopped.
  void closeInput() { keyboard.close(); }
  // The console bell: waits until the queued tones have played, then rings on the console.
  void bell();
  // What the termination steps act on: the screen, the keyboard, the waits, the trap, the tones
  // and the failing step.
  TerminationParts terminationParts();

  std::uint32_t current() const override;
  void serviceKeyboard() override;
  void block(std::uint32_t seen) override;

 private:
  Blocker& blocker_;
};

}  // namespace tessavox
