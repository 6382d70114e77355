#pragma once
// What terminals send for keys, named as the PC keyboard model's key presses: the control bytes,
// the numbers, parameters and final bytes of the escape sequences of the xterm family, the Linux
// console, rxvt, xterm's modifyOtherKeys and the kitty keyboard protocol, and the terminal's
// answers to the program's queries that come the same way.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "terminal/pc_keyboard.h"

namespace tessavox {

// An answer of the terminal to one of the program's queries.
struct TerminalReply {
  // Which query it answers.
  enum class Kind : std::uint8_t {
    keyboardFlags,     // CSI ? flags u: the kitty keyboard protocol is there, with these flags
    deviceAttributes,  // CSI ? ... c: the primary device attributes, the last answer to come
    cursorStyle,       // DCS 1 $ r Ps SP q ST: the cursor style in force (DECSCUSR number)
    privateMode,       // CSI ? mode ; state $ y: a DEC private mode's state (DECRQM's answer)
  };
  Kind kind = Kind::deviceAttributes;  // which query it answers
  int value = 0;                       // the flags, the cursor style or the mode's state; -1: refused
  int mode = 0;                        // which private mode (privateMode only)
};

// What one CSI sequence means: a key, an answer, or neither (key of KeyKind::none, no reply).
struct CsiMeaning {
  KeyPress key{};                      // the key
  std::optional<TerminalReply> reply;  // the answer to a query
};

// A C0 control byte or DEL, as the terminal's keyboard makes it; `backspaceSendsCtrlH` where the
// terminal's erase character is ^H.
KeyPress controlKey(std::uint8_t b, bool backspaceSendsCtrlH);

// ESC [ `params` `final`: the parameter and intermediate bytes, then the final byte.
CsiMeaning csiMeaning(std::span<const std::uint8_t> params, std::uint8_t final);

// ESC O `params` `final`: the key, or KeyKind::none.
KeyPress ss3Key(std::span<const std::uint8_t> params, std::uint8_t final);

// The key with Alt held too.
constexpr KeyPress withAlt(KeyPress k) {
  k.alt = true;
  return k;
}

}  // namespace tessavox
