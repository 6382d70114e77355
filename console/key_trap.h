#pragma once
// The F10 trap, the keyboard filter in front of the buffer, the pause and the printer echo.

#include <atomic>
#include <cstdint>
#include <functional>

#include "console/printer.h"
#include "console/text_screen.h"
#include "runtime/wait.h"
#include "terminal/keystroke.h"

namespace tessavox {

// What the keyboard filter knows when a key event arrives.
struct FilterState {
  bool trapEnabled = false;  // F10 is being taken out of the input
  bool paused = false;       // the program is held in a pause
};

// What the keyboard filter does with one key event.
struct FilterOutcome {
  bool pass = true;           // the event goes on to the keyboard buffer
  bool pressed = false;       // an F10 press is noted
  bool pauseRequest = false;  // the pause is to be switched over
  bool echoRequest = false;   // the printer echo is to be switched over
  bool activity = false;      // something was noted for checkEvents
  friend bool operator==(const FilterOutcome&, const FilterOutcome&) = default;
};

// The keyboard filter's decision table: what happens to one key event in the given state.
FilterOutcome decideKey(const FilterState& state, const KeyEvent& event);

// The one trap of the program, for F10, and the console-wide flags of the filter.
class KeyTrap {
 public:
  // The routine the trap runs: the exit prompt.
  using Handler = std::function<void()>;

  // Trap runs nested deeper than this end the program with "Out of stack space".
  static constexpr int kMaxTrapDepth = 8;

  // `waits` blocks during a pause; `screen` receives the printer echo while it is on.
  KeyTrap(Waits& waits, TextScreen& screen);

  // Input thread: the keyboard filter. Returns true when the event passes on to the buffer.
  // The caller bumps the wake-up counter after this returns, so that a pause sees the note.
  bool filter(const KeyEvent& event);

  // First half of armKeyTrap: the filter starts taking F10.
  void enableTrap();
  // Second half of armKeyTrap: names the handler; a press that occurred becomes a pending run.
  void nameHandler(Handler handler);
  // Before every step: collects when something was noted, and may run the handler.
  // Inline because it runs before every step: with nothing noted it is two flag tests.
  void checkEvents() {
    if (activity_.load(std::memory_order_acquire)) collectNoted();
    if (pendingRun_) startTrapRun();
  }
  // In every wait: collects and carries out a pause; never runs the handler.
  void serviceKeyboard();
  // Termination has begun: no trap run starts any more.
  void beginTermination();

  // The printer behind the echo; without one the echo is switched but goes nowhere.
  void setPrinter(Printer* printer);

  // Whether F10 is being taken out of the input.
  bool enabled() const;
  // Whether the program is held in a pause.
  bool paused() const;
  // Whether the printer echo is on.
  bool printerEcho() const;

 private:
  // A printer that drops everything, so that the screen's echo state matches ours without one.
  class NoPrinter final : public Printer {
   public:
    void echo(std::uint8_t) override {}
    void endOfEcho() override {}
  };

  void collectNoted();
  void startTrapRun();
  void collect();
  bool collectOnce();
  void switchPrinterEcho();

  Waits& waits_;        // where a pause blocks
  TextScreen& screen_;  // where the printer echo is switched

  // Set by the filter (input thread), cleared by the main thread only after reading them set.
  std::atomic<bool> enabled_{false};      // F10 is taken out of the input; never cleared
  std::atomic<bool> pressed_{false};      // F10 went down since the last collection
  std::atomic<bool> echoRequest_{false};  // the printer echo is to be switched over
  std::atomic<bool> activity_{false};     // the filter noted something since checkEvents looked
  std::atomic<std::uint8_t> pause_{0};    // kPaused and kPauseRequest bits, in one word
  std::atomic<bool> terminating_{false};  // termination has begun

  // Main thread only.
  bool occurred_ = false;       // a press was collected and its run has not started
  bool suspended_ = false;      // a trap run is in progress
  bool pendingRun_ = false;     // checkEvents starts a run at its next call
  bool echoOn_ = false;         // the printer echo is on
  int depth_ = 0;               // trap runs in progress, for the stack check
  Handler handler_;             // the exit prompt once named; empty before
  Printer* printer_ = nullptr;  // the printer behind the echo, or none
  NoPrinter noPrinter_;         // stands in while there is no printer
};

}  // namespace tessavox
