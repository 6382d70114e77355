#pragma once
// The keyboard's key types, one per layer, without threads: the keystroke that the buffer holds,
// the key text that pollKey returns, the key event that the keyboard filter sees, and the PC make
// codes that name the keys.

#include <array>
#include <cstdint>

namespace tessavox {

// One key as the PC keyboard BIOS delivers it.
struct Keystroke {
  std::uint8_t code = 0;    // character code; 0 for an extended key, 224/240 for a marked one
  std::uint8_t scan = 0;    // scan code
  bool redirected = false;  // a byte of redirected standard input: a character whatever its code
  friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

// Ctrl+Break as the buffer receives it: both codes 0.
inline constexpr Keystroke kCtrlBreak{0, 0};

// A key text of 0, 1 or 2 bytes, as pollKey returns it.
struct KeyText {
  std::uint8_t length = 0;              // 0, 1 or 2
  std::array<std::uint8_t, 2> bytes{};  // the bytes; those past length are 0
  // Whole-text comparison: same length and same bytes.
  friend bool operator==(const KeyText&, const KeyText&) = default;
  // A one-character key text.
  static constexpr KeyText of(std::uint8_t c) { return KeyText{1, {c, 0}}; }
  // The two-character key text of an extended key.
  static constexpr KeyText extended(std::uint8_t scan) { return KeyText{2, {0, scan}}; }
  // Whether the text is empty.
  bool empty() const { return length == 0; }
};

// One press or release, as the input thread hands it to the keyboard filter: what the keyboard
// hardware would report for it.
struct KeyEvent {
  std::uint8_t prefix = 0;    // 0, or the prefix byte 224 (0xE0) or 225 (0xE1) sent before the code
  std::uint8_t makeCode = 0;  // the PC make code of the key (set 1), without the release bit
  bool released = false;      // a release (break code) rather than a press
  bool shift = false;         // Shift held
  bool ctrl = false;          // Ctrl held
  bool alt = false;           // Alt held
  bool hasKeystroke = false;  // whether the press puts a keystroke into the buffer
  Keystroke keystroke{};      // what the buffer receives for a press that passes the filter
};

// PC make codes that the keyboard filter and the keyboard model name.
namespace makecode {
inline constexpr std::uint8_t kEsc = 1;
inline constexpr std::uint8_t kCtrl = 29;
inline constexpr std::uint8_t kLeftShift = 42;
inline constexpr std::uint8_t kRightShift = 54;
inline constexpr std::uint8_t kPrtScOrKeypadStar = 55;
inline constexpr std::uint8_t kAlt = 56;
inline constexpr std::uint8_t kCapsLock = 58;
inline constexpr std::uint8_t kF10 = 68;
inline constexpr std::uint8_t kNumLock = 69;
inline constexpr std::uint8_t kScrollLock = 70;
inline constexpr std::uint8_t kIns = 82;
}  // namespace makecode

// The prefix bytes.
namespace prefix {
inline constexpr std::uint8_t kE0 = 0xE0;  // the keys that the 101-key keyboard added
inline constexpr std::uint8_t kE1 = 0xE1;  // the Pause key
}  // namespace prefix

}  // namespace tessavox
