#pragma once
// The PC keyboard model: the make code of every key, and what each key gives alone and with
// Shift, Ctrl or Alt: the key event that the keyboard filter sees, with the keystroke that the
// BIOS puts into the buffer. Pure tables and functions; the terminal byte parser feeds it keys.

#include <cstdint>
#include <optional>

#include "terminal/keystroke.h"

namespace tessavox {

// The keys without a character, by name.
enum class NamedKey : std::uint8_t {
  esc,
  backspace,
  tab,
  enter,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
  home,
  up,
  pageUp,
  left,
  right,
  end,
  down,
  pageDown,
  insert,
  del,
  kpEnter,
  kpDivide,
  kpMultiply,
  kpSubtract,
  kpAdd,
  printScreen,
  numLock,
  capsLock,
  scrollLock,
  menu,
  leftShift,
  rightShift,
  leftCtrl,
  rightCtrl,
  leftAlt,
  rightAlt,
  leftSuper,
  rightSuper,
  count
};

// The keys of the numeric keypad that type a digit or the point with NumLock on, by that digit.
namespace keypad {
inline constexpr std::uint8_t kMiddle = 5;    // the 5, in the middle of the cursor keys
inline constexpr std::uint8_t kDecimal = 10;  // the point, Del without NumLock
}  // namespace keypad

// Which sort of key a press is.
enum class KeyKind : std::uint8_t {
  none,       // no key of the PC: it gives nothing
  character,  // a key of the typing block, or text with no key behind it
  named,      // a key without a character
  keypad,     // a digit key of the numeric keypad, or its point
  pause,      // the Pause key, which is Break with Ctrl
};

// Whether the key went down, repeats or came up.
enum class KeyAction : std::uint8_t { press, repeat, release };

// One key as the terminal names it, with the modifiers held: what the model turns into an event.
struct KeyPress {
  KeyKind kind = KeyKind::none;         // what sort of key
  NamedKey named = NamedKey::esc;       // for a named key: which
  std::uint8_t pad = 0;                 // for a keypad key: its digit, or keypad::kDecimal
  bool padDigit = false;                // for a keypad key: it means its digit (NumLock on)
  char32_t base = 0;                    // for a character: its key's plain US character, or 0
  char32_t text = 0;                    // for a character: the character it types
  bool shift = false;                   // Shift held
  bool ctrl = false;                    // Ctrl held
  bool alt = false;                     // Alt held
  KeyAction action = KeyAction::press;  // press, repeat or release
};

// A named key, alone.
constexpr KeyPress namedKey(NamedKey name) {
  KeyPress k;
  k.kind = KeyKind::named;
  k.named = name;
  return k;
}

// A keypad key, alone: its digit (or keypad::kDecimal), and whether it means that digit.
constexpr KeyPress keypadKey(std::uint8_t pad, bool digit) {
  KeyPress k;
  k.kind = KeyKind::keypad;
  k.pad = pad;
  k.padDigit = digit;
  return k;
}

// The Pause key, alone.
constexpr KeyPress pauseKey() {
  KeyPress k;
  k.kind = KeyKind::pause;
  return k;
}

// Text with no known key behind it.
constexpr KeyPress textKey(char32_t c) {
  KeyPress k;
  k.kind = KeyKind::character;
  k.text = c;
  return k;
}

// A character as the US layout types it: the key behind it, with the Shift it needs.
KeyPress characterKey(char32_t c);

// The plain character of the US layout's key that types `c`, alone or with Shift; 0 for none.
char32_t usPlainCharacter(char32_t c);
// The character that the US layout's key of `c` types with Shift; 0 for none.
char32_t usShiftedCharacter(char32_t c);

// The PC's event for a press of the key, whatever its action; none when the PC has no such key.
std::optional<KeyEvent> pcEvent(const KeyPress& key);

// The substitutes for the keys that legacy terminals cannot send; the same on every terminal.
namespace substitute {
inline constexpr char kCtrlBreak = 'b';  // Ctrl+Alt+B gives Ctrl+Break
inline constexpr char kPause = 'p';      // Ctrl+Alt+P gives the Pause key (Ctrl+NumLock)
inline constexpr char kCtrlPrtSc = 'e';  // Ctrl+Alt+E (echo) gives Ctrl+PrtSc
}  // namespace substitute

}  // namespace tessavox
