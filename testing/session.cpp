/*
 * Builds key events and drives the program with them in virtual time. run() enters the program,
 * which comes back through two hooks: block at a wait and beforeStep ahead of a step. A wait
 * advances one fast tick while tones play; otherwise it works through script_ until one key has
 * gone to the key routing. Keys bound to a step or tick bypass the script and wait in their own
 * maps. A session ends by an exception that unwinds out of the program and that run() turns into a
 * result.
 */
#include "testing/session.h"

#include <array>
#include <utility>

#include "flow/program_flow.h"

namespace tessavox {
namespace {

// A character and the key that types it on a US keyboard.
struct CharacterKey {
  char character;
  std::uint8_t makeCode;
  bool shift;
};

// The keys of the characters a script can type, other than the letters.
constexpr std::array kCharacterKeys{
    CharacterKey{'1', 2, false},   CharacterKey{'2', 3, false},   CharacterKey{'3', 4, false},
    CharacterKey{'4', 5, false},   CharacterKey{'5', 6, false},   CharacterKey{'6', 7, false},
    CharacterKey{'7', 8, false},   CharacterKey{'8', 9, false},   CharacterKey{'9', 10, false},
    CharacterKey{'0', 11, false},  CharacterKey{'-', 12, false},  CharacterKey{'=', 13, false},
    CharacterKey{'!', 2, true},    CharacterKey{'@', 3, true},    CharacterKey{'#', 4, true},
    CharacterKey{'$', 5, true},    CharacterKey{'%', 6, true},    CharacterKey{'^', 7, true},
    CharacterKey{'&', 8, true},    CharacterKey{'*', 9, true},    CharacterKey{'(', 10, true},
    CharacterKey{')', 11, true},   CharacterKey{'_', 12, true},   CharacterKey{'+', 13, true},
    CharacterKey{'\b', 14, false}, CharacterKey{'\t', 15, false}, CharacterKey{'\r', 28, false},
    CharacterKey{'[', 26, false},  CharacterKey{']', 27, false},  CharacterKey{'{', 26, true},
    CharacterKey{'}', 27, true},   CharacterKey{';', 39, false},  CharacterKey{':', 39, true},
    CharacterKey{'\'', 40, false}, CharacterKey{'"', 40, true},   CharacterKey{'`', 41, false},
    CharacterKey{'~', 41, true},   CharacterKey{'\\', 43, false}, CharacterKey{'|', 43, true},
    CharacterKey{',', 51, false},  CharacterKey{'<', 51, true},   CharacterKey{'.', 52, false},
    CharacterKey{'>', 52, true},   CharacterKey{'/', 53, false},  CharacterKey{'?', 53, true},
    CharacterKey{' ', 57, false},
};

// Make codes of the letters A to Z, in alphabetical order.
constexpr std::array<std::uint8_t, 26> kLetterMakeCodes{
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,
};

constexpr std::uint8_t kUp = 72;
constexpr std::uint8_t kLeft = 75;
constexpr std::uint8_t kRight = 77;
constexpr std::uint8_t kDown = 80;
constexpr std::uint8_t kPrefixE0 = 0xE0;
constexpr std::uint8_t kInsScan = 82;
constexpr std::uint8_t kCtrlPrtScScan = 114;

// Ends a session from inside a wait or a step; only Session::run catches it.
struct SessionStop {
  SessionEnd how;
};

// Marks the event as carrying a keystroke even if that is (0, 0), as for Ctrl+Break; bare() builds
// the events without one.
KeyEvent press(std::uint8_t makeCode, Keystroke keystroke, bool shift = false) {
  KeyEvent event;
  event.makeCode = makeCode;
  event.shift = shift;
  event.hasKeystroke = true;
  event.keystroke = keystroke;
  return event;
}

KeyEvent extendedKey(std::uint8_t scan) { return press(scan, Keystroke{0, scan}); }

// Function key n with a shift key held: its own make code, the keystroke's scan code from `base`.
KeyEvent functionWith(int n, int base) {
  // Only the keystroke's scan code depends on the modifier: F3 with Ctrl has base 93 and gives 96,
  // while its make code stays 61. The callers set the modifier flag themselves.
  const auto scan = static_cast<std::uint8_t>(base + n);
  return press(static_cast<std::uint8_t>(58 + n), Keystroke{0, scan});
}

}  // namespace

namespace keys {

KeyEvent character(char c) {
  const auto code = static_cast<std::uint8_t>(c);
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    // Capitals come before small letters in ASCII, so among letters this test is enough. 'c' and
    // 'C' both reach index 2, make code 46, and differ in the character code and in shift.
    const bool upper = c <= 'Z';
    const std::uint8_t make = kLetterMakeCodes[static_cast<std::size_t>(c - (upper ? 'A' : 'a'))];
    return press(make, Keystroke{code, make}, upper);
  }
  // Enter is listed as '\r' alone; a '\n' in a script finds no entry and goes out below with scan
  // code 0.
  for (const CharacterKey& k : kCharacterKeys) {
    if (k.character == c) return press(k.makeCode, Keystroke{code, k.makeCode}, k.shift);
  }
  // Anything else arrives as typed on the keypad with Alt: a character without a scan code.
  return press(0, Keystroke{code, 0});
}

KeyEvent enter() { return character('\r'); }

KeyEvent esc() { return press(makecode::kEsc, Keystroke{27, makecode::kEsc}); }

KeyEvent function(int n) { return extendedKey(static_cast<std::uint8_t>(58 + n)); }

KeyEvent f10() { return function(10); }

KeyEvent up() { return extendedKey(kUp); }
KeyEvent down() { return extendedKey(kDown); }
KeyEvent left() { return extendedKey(kLeft); }
KeyEvent right() { return extendedKey(kRight); }

KeyEvent shiftFunction(int n) {
  KeyEvent key = functionWith(n, 83);
  key.shift = true;
  return key;
}

KeyEvent ctrlFunction(int n) {
  KeyEvent key = functionWith(n, 93);
  key.ctrl = true;
  return key;
}

KeyEvent altFunction(int n) {
  KeyEvent key = functionWith(n, 103);
  key.alt = true;
  return key;
}

KeyEvent ctrlNumLock() {
  KeyEvent key = bare(makecode::kNumLock);
  key.ctrl = true;
  return key;
}

KeyEvent ctrlPrtSc() {
  KeyEvent key = press(makecode::kPrtScOrKeypadStar, Keystroke{0, kCtrlPrtScScan});
  key.prefix = kPrefixE0;
  key.ctrl = true;
  return key;
}

KeyEvent ctrlBreak() {
  KeyEvent key = press(makecode::kScrollLock, kCtrlBreak);
  key.prefix = kPrefixE0;
  key.ctrl = true;
  return key;
}

KeyEvent bare(std::uint8_t makeCode) {
  KeyEvent key;
  key.makeCode = makeCode;
  return key;
}

KeyEvent ins() {
  KeyEvent key = press(makecode::kIns, Keystroke{224, kInsScan});
  key.prefix = kPrefixE0;
  return key;
}

// Works on a copy, so a test can send the press and its release from the same event. The keystroke
// stays in the release; the released flag is what tells them apart.
KeyEvent release(KeyEvent key) {
  key.released = true;
  return key;
}

}  // namespace keys

void Session::ScriptBlocker::block(ProgramState&, std::uint32_t seen) { session_.block(seen); }

// The blocker's reference and the hook's captured pointer both lead back to this object, so a
// session has to stay at one address for its whole life.
Session::Session() : blocker_(*this), program_(blocker_) {
  program_.beforeStep = [this](std::uint64_t step) { beforeStep(step); };
}

Session& Session::type(std::string_view text) {
  for (const char c : text) press(keys::character(c));
  return *this;
}

Session& Session::entry(std::string_view text) { return type(text).press(keys::enter()); }

Session& Session::press(const KeyEvent& key) {
  script_.push_back(Action{key, {}});
  return *this;
}

Session& Session::snapshot() {
  // Being an action, it runs at the wait that follows the handling of the key before it: after
  // type("5").snapshot() the recorded screen already shows what the program did with the 5.
  return then([](Session& s) { s.snapshots_.push_back(s.screen()); });
}

Session& Session::then(std::function<void(Session&)> action) {
  script_.push_back(Action{std::nullopt, std::move(action)});
  return *this;
}

Session& Session::pressBeforeStep(std::uint64_t step, const KeyEvent& key) {
  // A multimap keeps equal step numbers in the order of insertion, so several keys for one step
  // are pressed in the order they were added.
  stepKeys_.emplace(step, key);
  return *this;
}

Session& Session::pressAtTick(std::uint64_t tick, const KeyEvent& key) {
  tickKeys_.emplace(tick, key);
  return *this;
}

Session& Session::stopBeforeStep(std::uint64_t step) {
  stopStep_ = step;
  return *this;
}

Session& Session::watchSteps(std::function<void(std::uint64_t)> observer) {
  observers_.push_back(std::move(observer));
  return *this;
}

Session& Session::limits(std::uint64_t steps, std::uint64_t fastTicks) {
  stepLimit_ = steps;
  tickLimit_ = fastTicks;
  return *this;
}

Session& Session::streamTones(std::function<void(const ToneRecord&)> observer) {
  toneObserver_ = std::move(observer);
  return *this;
}

// These two exceptions are the ones that become a result. Anything else thrown by an observer, an
// action or the program passes through to the test.
SessionResult Session::run() {
  try {
    runProgram(program_);
  } catch (const ProgramEnd& end) {
    return SessionResult{SessionEnd::program, end};
  } catch (const SessionStop& stop) {
    return SessionResult{stop.how, {}};
  }
}

void Session::stop() { throw SessionStop{SessionEnd::stopped}; }

CursorPlace Session::cursor() const { return CursorPlace{program_.screen.cursorRow(), program_.screen.cursorColumn()}; }

std::string Session::screen() const { return program_.screen.toString(); }

void Session::block(std::uint32_t seen) {
  // As the live wait: something happened since the caller looked, so it looks again first.
  if (program_.current() != seen) return;
  // Tones go first, so a scripted key cannot interrupt a tune; a key meant to arrive during one
  // has to be set with pressAtTick or pressBeforeStep.
  if (program_.tones.playing()) {
    fastTick();
  } else {
    pressNextKey();
  }
}

void Session::fastTick() {
  // Checked before counting, so exactly tickLimit_ ticks can run: with a limit of 3, ticks 1 to 3
  // take place and the fourth attempt ends the session.
  if (ticks_ >= tickLimit_) throw SessionStop{SessionEnd::limit};
  ++ticks_;
  program_.tones.onFastTick();
  const std::uint64_t started = program_.tones.tonesStarted();
  // The count of tones is compared, not the divisor, so two equal notes in a row still give two
  // records. Divisor and length are read after the handler has run, when they belong to the new
  // tone.
  if (started != tonesSeen_) {
    tonesSeen_ = started;
    const ToneRecord tone{program_.tones.speaker().divisor, program_.tones.lastLength(), ticks_};
    if (toneObserver_) {
      toneObserver_(tone);
    } else {
      tones_.push_back(tone);
    }
  }
  // The keys come after the tone record, so a tone that such a key sets off is recorded at the
  // next tick at the earliest.
  const auto [first, last] = tickKeys_.equal_range(ticks_);
  for (auto it = first; it != last; ++it) program_.keyRouting.terminalKey(it->second);
}

void Session::pressNextKey() {
  while (!script_.empty()) {
    // The entry leaves the queue before its action runs, since the action may append to script_ or
    // leave by stop().
    Action action = std::move(script_.front());
    script_.pop_front();
    if (action.key) {
      program_.keyRouting.terminalKey(*action.key);
      return;
    }
    action.call(*this);
  }
  // Reached only once the actions at the end of the script have run too, so a closing snapshot()
  // is still recorded.
  throw SessionStop{SessionEnd::scriptExhausted};
}

void Session::beforeStep(std::uint64_t step) {
  // Step stepLimit_ itself still runs; the one after it ends the session.
  if (step > stepLimit_) throw SessionStop{SessionEnd::limit};
  // Stopping comes before the observers and the step's keys: with stopBeforeStep(5), observers see
  // steps 1 to 4 and a key set for step 5 is not pressed.
  if (stopStep_ && step == *stopStep_) throw SessionStop{SessionEnd::stopped};
  for (const auto& observer : observers_) observer(step);
  const auto [first, last] = stepKeys_.equal_range(step);
  for (auto it = first; it != last; ++it) program_.keyRouting.terminalKey(it->second);
}

}  // namespace tessavox
