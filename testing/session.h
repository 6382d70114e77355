#pragma once
// The session harness: the real program on a program state without a terminal, driven by a script of key
// presses, with the tone player running on virtual fast ticks.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flow/program_state.h"
#include "runtime/program_end.h"
#include "runtime/wait.h"
#include "terminal/keystroke.h"

namespace tessavox {

// Key presses as the input thread hands them to the keyboard filter.
namespace keys {
// A character key of a US keyboard, with Shift held where the character needs it.
KeyEvent character(char c);
// Enter: make code 28, keystroke (13, 28).
KeyEvent enter();
// Esc: make code 1, keystroke (27, 1).
KeyEvent esc();
// Function key F1 to F10: make code 58 + n, keystroke (0, 58 + n).
KeyEvent function(int n);
// F10, the trap's key.
KeyEvent f10();
// The cursor keys of the keypad (Num Lock off): keystroke (0, scan code).
KeyEvent up();
KeyEvent down();
KeyEvent left();
KeyEvent right();
// F1 to F10 with Shift, Ctrl or Alt held: the key's own make code, keystroke (0, 83 + n),
// (0, 93 + n) or (0, 103 + n).
KeyEvent shiftFunction(int n);
KeyEvent ctrlFunction(int n);
KeyEvent altFunction(int n);
// The pause combination: Num Lock with Ctrl held; no keystroke.
KeyEvent ctrlNumLock();
// The printer combination: PrtSc (make code 55, behind 0xE0) with Ctrl held, keystroke (0, 114).
KeyEvent ctrlPrtSc();
// Ctrl+Break: Scroll Lock's make code behind 0xE0 with Ctrl held, keystroke (0, 0).
KeyEvent ctrlBreak();
// A key that gives no keystroke, by its make code: Shift, Ctrl, Alt and the lock keys.
KeyEvent bare(std::uint8_t makeCode);
// The grey Ins key: make code 82 behind 0xE0, keystroke (224, 82).
KeyEvent ins();
// The release of a key: the filter sees it, the keyboard buffer never does.
KeyEvent release(KeyEvent key);
}  // namespace keys

// One tone as the player started it.
struct ToneRecord {
  std::uint16_t divisor = 0;    // timer divisor that sounded
  std::uint16_t length = 0;     // its length in fast ticks
  std::uint64_t firstTick = 0;  // the virtual fast tick (from 1) on which it began
  friend bool operator==(const ToneRecord&, const ToneRecord&) = default;
};

// Where the screen's cursor stands.
struct CursorPlace {
  int row = 1;     // 1 to 25
  int column = 1;  // 1 to 81 (81: a wrap is pending)
  friend bool operator==(const CursorPlace&, const CursorPlace&) = default;
};

// How a session ended.
enum class SessionEnd : std::uint8_t {
  program,          // the program ended: `programEnd` says how
  scriptExhausted,  // the program waited for a key and the script had none left
  stopped,          // stopBeforeStep was reached, or stop() was called
  limit,            // the step or fast-tick limit was passed (a runaway session)
};

// The outcome of Session::run.
struct SessionResult {
  SessionEnd how = SessionEnd::scriptExhausted;  // which end
  ProgramEnd programEnd;                         // for SessionEnd::program
};

// A whole program run under test. Waits never block: while the tone player plays, each wait
// advances one fast tick; otherwise it delivers the next scripted key through the real filter.
class Session {
 public:
  Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Script, in the order a person acts. Each key is pressed at the program's next wait once the
  // tones have played out.
  // Presses one key per character ('\r' is Enter).
  Session& type(std::string_view text);
  // Types the text, then presses Enter.
  Session& entry(std::string_view text);
  // Presses one key.
  Session& press(const KeyEvent& key);
  // Records the screen when the script reaches this point (at the next wait for a key).
  Session& snapshot();
  // Runs an action when the script reaches this point; it presses no key.
  Session& then(std::function<void(Session&)> action);

  // Presses a key just before step `step` (from 1) begins, before its checkEvents.
  Session& pressBeforeStep(std::uint64_t step, const KeyEvent& key);
  // Presses a key during fast tick `tick` (from 1), right after the tone player's handler ran.
  Session& pressAtTick(std::uint64_t tick, const KeyEvent& key);
  // Ends the session just before step `step` begins.
  Session& stopBeforeStep(std::uint64_t step);
  // Calls `observer` just before every step begins, with the step's number.
  Session& watchSteps(std::function<void(std::uint64_t)> observer);
  // Ends a runaway session after this many steps or fast ticks (defaults: 50 million each).
  Session& limits(std::uint64_t steps, std::uint64_t fastTicks);
  // Hands every tone to `observer` as it starts instead of keeping it in tones(), so that a run of
  // any length takes the same memory.
  Session& streamTones(std::function<void(const ToneRecord&)> observer);

  // Runs the program from its start until it ends, the script runs dry, or a stop or limit.
  SessionResult run();
  // Ends the running session at once, as SessionEnd::stopped; for observers and actions.
  [[noreturn]] void stop();

  // The program's state.
  ProgramState& program() { return program_; }
  // The screen now, 25 lines with trailing blanks cut.
  std::string screen() const;
  // The cursor now.
  CursorPlace cursor() const;
  // The screens recorded by snapshot(), in order.
  const std::vector<std::string>& snapshots() const { return snapshots_; }
  // Every tone started so far (none while streamTones hands them on).
  const std::vector<ToneRecord>& tones() const { return tones_; }
  // Virtual fast ticks so far.
  std::uint64_t fastTicks() const { return ticks_; }

 private:
  // The waiting policy of the harness.
  class ScriptBlocker final : public Blocker {
   public:
    explicit ScriptBlocker(Session& session) : session_(session) {}
    void block(ProgramState& program, std::uint32_t seen) override;

   private:
    Session& session_;
  };

  // One entry of the script: a key press, or an action.
  struct Action {
    std::optional<KeyEvent> key;         // the key to press, or none
    std::function<void(Session&)> call;  // else the action
  };

  void block(std::uint32_t seen);
  void fastTick();
  void pressNextKey();
  void beforeStep(std::uint64_t step);

  ScriptBlocker blocker_;                                      // declared before system_, which holds it
  ProgramState program_;                                       // the program's whole state
  std::deque<Action> script_;                                  // what is still to come
  std::multimap<std::uint64_t, KeyEvent> stepKeys_;            // keys pressed before given steps
  std::multimap<std::uint64_t, KeyEvent> tickKeys_;            // keys pressed at given fast ticks
  std::optional<std::uint64_t> stopStep_;                      // the step before which the session stops
  std::vector<std::function<void(std::uint64_t)>> observers_;  // called before every step
  std::vector<std::string> snapshots_;                         // screens recorded by snapshot()
  std::vector<ToneRecord> tones_;                              // every tone started
  std::function<void(const ToneRecord&)> toneObserver_;        // takes the tones instead, if set
  std::uint64_t ticks_ = 0;                                    // virtual fast ticks so far
  std::uint64_t tonesSeen_ = 0;                                // tonesStarted() at the last tick
  std::uint64_t stepLimit_ = 50'000'000;                       // runaway guard for steps
  std::uint64_t tickLimit_ = 50'000'000;                       // runaway guard for fast ticks
};

}  // namespace tessavox
