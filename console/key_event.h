#pragma once
// A key event: what the keyboard hardware would report for one key press or release.

#include <cstdint>

#include "console/keyboard.h"

namespace tessavox {

// One press or release, as the input thread hands it to the keyboard filter.
struct KeyEvent {
  std::uint8_t prefix = 0;     // 0, or the prefix byte 224 (0xE0) or 225 (0xE1) sent before the code
  std::uint8_t makeCode = 0;   // the PC make code of the key (set 1), without the release bit
  bool released = false;       // a release (break code) rather than a press
  bool shift = false;          // Shift held
  bool ctrl = false;           // Ctrl held
  bool alt = false;            // Alt held
  bool hasKeystroke = false;   // whether the press puts a keystroke into the buffer
  Keystroke keystroke{};       // the keystroke the buffer receives for a press that passes the filter
};

// PC make codes that the keyboard filter and the decoder name.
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

}  // namespace tessavox
