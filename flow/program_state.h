#pragma once
// The whole state of the program, in one object that main creates and hands down by reference.

#include <cstdint>
#include <functional>

#include "console/console_output.h"
#include "console/key_routing.h"
#include "console/key_trap.h"
#include "console/keyboard_buffer.h"
#include "console/line_editor.h"
#include "console/text_screen.h"
#include "flow/frequency_list.h"
#include "flow/step_addresses.h"
#include "runtime/program_end.h"
#include "runtime/termination.h"
#include "runtime/wait.h"
#include "tone/tick_driver.h"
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

class ProgramState;

// How the waits of the program state block: the live program shows the screen and sleeps on the Wakeup; the
// test harness advances virtual time. Handed the state at each wait, it holds no pointer back.
class Blocker {
 public:
  virtual ~Blocker() = default;
  // Returns once `system`'s wake-up counter may differ from `seen`; may end the program on a
  // pending signal.
  virtual void block(ProgramState& program, std::uint32_t seen) = 0;
  // The same, returning also when the steady clock reaches `deadlineNs`.
  virtual void blockUntil(ProgramState& program, std::uint32_t seen, std::int64_t deadlineNs) {
    (void)deadlineNs;
    block(program, seen);
  }
};

// Every part of the program, as long-lived as the process.
class ProgramState final : public Waits {
 public:
  // `blocker` decides how waits block: the live terminal or the test harness.
  explicit ProgramState(Blocker& blocker);
  ProgramState(const ProgramState&) = delete;
  ProgramState& operator=(const ProgramState&) = delete;

  Wakeup wakeup;                                       // the one wake-up counter
  TextScreen screen;                                   // the screen model
  ConsoleOutput console{screen};                       // the bell, "*Break*" and the report: the screen or stdout
  KeyboardBuffer keyboard;                             // keystrokes waiting to be read
  ConsoleAtTheEnd consoleAtTheEnd{console, keyboard};  // the console as termination uses it
  KeyTrap trap;                                        // F10 trap, keyboard filter, pause, printer echo
  KeyRouting keyRouting;                               // the readers' road into the filter and the buffer
  ToneGenerator tones;                                 // the tone queue and player
  FrequencyList frequencies;                           // the frequency list and its read position
  FlowState flow;                                      // the flow's variables
  RunState run;                                        // the bank run's variables
  LineInput lineInput;                                 // what number entry works with
  StepSite site{stepAddress(FailingStep::startUp)};    // the step that runs now; start-up before the first
  std::uint64_t stepCount = 0;                         // steps begun so far
  std::function<void(std::uint64_t)> beforeStep;       // tests: called before each step's checkEvents
  TickDriver* tickDriver = nullptr;                    // the silent clock's ticks, which the waits run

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
