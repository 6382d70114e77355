#include "terminal/pc_keyboard.h"

#include <cstddef>
#include <iterator>

#include "terminal/code_page_437.h"

namespace tessavox {
namespace {

using Stroke = std::optional<Keystroke>;  // the keystroke of a combination, if the BIOS gives one

constexpr Stroke S(int code, int scan) {
  return Keystroke{static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(scan)};
}
constexpr Stroke kNone{};

constexpr std::uint8_t E0 = prefix::kE0;
constexpr std::uint8_t E1 = prefix::kE1;

// A key without a character: its make code and the keystroke it gives alone and with each
// modifier. The BIOS looks at Alt first, then Ctrl, then Shift.
struct PcKey {
  NamedKey name;        // which key (the row's index, checked below)
  std::uint8_t prefix;  // 0, or the E0 prefix of the grey keys
  std::uint8_t make;    // make code
  Stroke plain;         // alone
  Stroke shift;         // with Shift
  Stroke ctrl;          // with Ctrl
  Stroke alt;           // with Alt
};

// The grey cursor keys give code 224 (the extended keystroke service marks them), with Alt code 0.
constexpr PcKey kPcKeys[] = {
    //                         prefix make  plain        shift        ctrl         alt
    {NamedKey::esc, 0, 1, S(27, 1), S(27, 1), S(27, 1), S(0, 1)},
    {NamedKey::backspace, 0, 14, S(8, 14), S(8, 14), S(127, 14), S(0, 14)},
    {NamedKey::tab, 0, 15, S(9, 15), S(0, 15), S(0, 148), S(0, 165)},
    {NamedKey::enter, 0, 28, S(13, 28), S(13, 28), S(10, 28), S(0, 28)},
    {NamedKey::f1, 0, 59, S(0, 59), S(0, 84), S(0, 94), S(0, 104)},
    {NamedKey::f2, 0, 60, S(0, 60), S(0, 85), S(0, 95), S(0, 105)},
    {NamedKey::f3, 0, 61, S(0, 61), S(0, 86), S(0, 96), S(0, 106)},
    {NamedKey::f4, 0, 62, S(0, 62), S(0, 87), S(0, 97), S(0, 107)},
    {NamedKey::f5, 0, 63, S(0, 63), S(0, 88), S(0, 98), S(0, 108)},
    {NamedKey::f6, 0, 64, S(0, 64), S(0, 89), S(0, 99), S(0, 109)},
    {NamedKey::f7, 0, 65, S(0, 65), S(0, 90), S(0, 100), S(0, 110)},
    {NamedKey::f8, 0, 66, S(0, 66), S(0, 91), S(0, 101), S(0, 111)},
    {NamedKey::f9, 0, 67, S(0, 67), S(0, 92), S(0, 102), S(0, 112)},
    {NamedKey::f10, 0, 68, S(0, 68), S(0, 93), S(0, 103), S(0, 113)},
    {NamedKey::f11, 0, 87, S(0, 133), S(0, 135), S(0, 137), S(0, 139)},
    {NamedKey::f12, 0, 88, S(0, 134), S(0, 136), S(0, 138), S(0, 140)},
    {NamedKey::home, E0, 71, S(224, 71), S(224, 71), S(224, 119), S(0, 151)},
    {NamedKey::up, E0, 72, S(224, 72), S(224, 72), S(224, 141), S(0, 152)},
    {NamedKey::pageUp, E0, 73, S(224, 73), S(224, 73), S(224, 132), S(0, 153)},
    {NamedKey::left, E0, 75, S(224, 75), S(224, 75), S(224, 115), S(0, 155)},
    {NamedKey::right, E0, 77, S(224, 77), S(224, 77), S(224, 116), S(0, 157)},
    {NamedKey::end, E0, 79, S(224, 79), S(224, 79), S(224, 117), S(0, 159)},
    {NamedKey::down, E0, 80, S(224, 80), S(224, 80), S(224, 145), S(0, 160)},
    {NamedKey::pageDown, E0, 81, S(224, 81), S(224, 81), S(224, 118), S(0, 161)},
    {NamedKey::insert, E0, 82, S(224, 82), S(224, 82), S(224, 146), S(0, 162)},
    {NamedKey::del, E0, 83, S(224, 83), S(224, 83), S(224, 147), S(0, 163)},
    {NamedKey::kpEnter, E0, 28, S(13, 224), S(13, 224), S(10, 224), S(0, 166)},
    {NamedKey::kpDivide, E0, 53, S('/', 224), S('/', 224), S(0, 149), S(0, 164)},
    {NamedKey::kpMultiply, 0, 55, S('*', 55), S('*', 55), S(0, 150), kNone},
    {NamedKey::kpSubtract, 0, 74, S('-', 74), S('-', 74), S(0, 142), S(0, 74)},
    {NamedKey::kpAdd, 0, 78, S('+', 78), S('+', 78), S(0, 144), S(0, 78)},
    {NamedKey::printScreen, E0, 55, kNone, kNone, S(0, 114), kNone},
    {NamedKey::numLock, 0, 69, kNone, kNone, kNone, kNone},
    {NamedKey::capsLock, 0, 58, kNone, kNone, kNone, kNone},
    {NamedKey::scrollLock, 0, 70, kNone, kNone, kNone, kNone},
    {NamedKey::menu, E0, 93, kNone, kNone, kNone, kNone},
    {NamedKey::leftShift, 0, 42, kNone, kNone, kNone, kNone},
    {NamedKey::rightShift, 0, 54, kNone, kNone, kNone, kNone},
    {NamedKey::leftCtrl, 0, 29, kNone, kNone, kNone, kNone},
    {NamedKey::rightCtrl, E0, 29, kNone, kNone, kNone, kNone},
    {NamedKey::leftAlt, 0, 56, kNone, kNone, kNone, kNone},
    {NamedKey::rightAlt, E0, 56, kNone, kNone, kNone, kNone},
    {NamedKey::leftSuper, E0, 91, kNone, kNone, kNone, kNone},
    {NamedKey::rightSuper, E0, 92, kNone, kNone, kNone, kNone},
};

constexpr bool pcKeysInOrder() {
  if (std::size(kPcKeys) != static_cast<std::size_t>(NamedKey::count)) return false;
  for (std::size_t i = 0; i < std::size(kPcKeys); ++i) {
    if (static_cast<std::size_t>(kPcKeys[i].name) != i) return false;
  }
  return true;
}
static_assert(pcKeysInOrder(), "kPcKeys must list every NamedKey in order");

// The keypad's digit keys, by digit (then the point): a digit with NumLock (or Shift), a cursor key
// without.
struct PadKey {
  std::uint8_t make;      // make code
  char digit;             // the character with NumLock on
  std::uint8_t ctrlScan;  // the extended key with Ctrl
};
constexpr PadKey kPadKeys[] = {
    {82, '0', 146}, {79, '1', 117}, {80, '2', 145}, {81, '3', 118}, {75, '4', 115}, {76, '5', 143},
    {77, '6', 116}, {71, '7', 119}, {72, '8', 141}, {73, '9', 132}, {83, '.', 147},
};
static_assert(std::size(kPadKeys) == keypad::kDecimal + 1);

// The character keys of the US layout: make code, character alone and with Shift.
struct UsKey {
  std::uint8_t make;  // make code
  char plain;         // the character alone
  char shifted;       // the character with Shift
};
constexpr UsKey kUsKeys[] = {
    {2, '1', '!'},  {3, '2', '@'},   {4, '3', '#'},  {5, '4', '$'},  {6, '5', '%'},  {7, '6', '^'},  {8, '7', '&'},
    {9, '8', '*'},  {10, '9', '('},  {11, '0', ')'}, {12, '-', '_'}, {13, '=', '+'}, {16, 'q', 'Q'}, {17, 'w', 'W'},
    {18, 'e', 'E'}, {19, 'r', 'R'},  {20, 't', 'T'}, {21, 'y', 'Y'}, {22, 'u', 'U'}, {23, 'i', 'I'}, {24, 'o', 'O'},
    {25, 'p', 'P'}, {26, '[', '{'},  {27, ']', '}'}, {30, 'a', 'A'}, {31, 's', 'S'}, {32, 'd', 'D'}, {33, 'f', 'F'},
    {34, 'g', 'G'}, {35, 'h', 'H'},  {36, 'j', 'J'}, {37, 'k', 'K'}, {38, 'l', 'L'}, {39, ';', ':'}, {40, '\'', '"'},
    {41, '`', '~'}, {43, '\\', '|'}, {44, 'z', 'Z'}, {45, 'x', 'X'}, {46, 'c', 'C'}, {47, 'v', 'V'}, {48, 'b', 'B'},
    {49, 'n', 'N'}, {50, 'm', 'M'},  {51, ',', '<'}, {52, '.', '>'}, {53, '/', '?'}, {57, ' ', ' '},
};

const UsKey* usKeyFor(char32_t c) {
  for (const UsKey& k : kUsKeys) {
    if (static_cast<char32_t>(k.plain) == c || static_cast<char32_t>(k.shifted) == c) return &k;
  }
  return nullptr;
}

// Ctrl with a character key: the control codes the PC gives, by the key's plain character.
Stroke ctrlStroke(const UsKey& k) {
  if (k.plain >= 'a' && k.plain <= 'z') return S(k.plain - 'a' + 1, k.make);
  switch (k.plain) {
    case '[':
      return S(27, k.make);
    case '\\':
      return S(28, k.make);
    case ']':
      return S(29, k.make);
    case '6':
      return S(30, k.make);
    case '-':
      return S(31, k.make);
    case '2':
      return S(0, 3);  // Ctrl+2, the NUL key
    case ' ':
      return S(32, k.make);
    default:
      return kNone;
  }
}

// Alt with a character key: the extended keys named by the key, Alt+1 to Alt+= from 120 on.
Stroke altStroke(const UsKey& k) {
  if (k.make >= 2 && k.make <= 13) return S(0, k.make + 118);
  if (k.plain == ' ') return S(32, k.make);
  return S(0, k.make);
}

// The event of one of the three substitutes (Ctrl+Alt+B, P, E), or none.
std::optional<KeyEvent> substituteEvent(const KeyPress& k) {
  if (k.kind != KeyKind::character || !k.ctrl || !k.alt) return std::nullopt;
  KeyEvent e;
  e.ctrl = true;
  e.shift = k.shift;
  if (k.base == static_cast<char32_t>(substitute::kCtrlBreak)) {
    e.prefix = E0;
    e.makeCode = makecode::kScrollLock;
    e.hasKeystroke = true;
    e.keystroke = kCtrlBreak;
  } else if (k.base == static_cast<char32_t>(substitute::kPause)) {
    e.prefix = E1;
    e.makeCode = makecode::kNumLock;
  } else if (k.base == static_cast<char32_t>(substitute::kCtrlPrtSc)) {
    e.prefix = E0;
    e.makeCode = makecode::kPrtScOrKeypadStar;
    e.hasKeystroke = true;
    e.keystroke = Keystroke{0, 114};
  } else {
    return std::nullopt;
  }
  return e;
}

// The make code and keystroke of a character; false when the PC has neither for it.
bool characterEvent(const KeyPress& k, KeyEvent& e, Stroke& s) {
  const UsKey* us = k.base != 0 ? usKeyFor(k.base) : nullptr;
  e.makeCode = us != nullptr ? us->make : 0;
  if (k.alt) {
    s = us != nullptr ? altStroke(*us) : kNone;
  } else if (k.ctrl) {
    s = us != nullptr ? ctrlStroke(*us) : kNone;
  } else if (const auto code = cp437FromUnicode(k.text)) {
    s = S(*code, e.makeCode);
  }
  return s.has_value() || e.makeCode != 0;
}

Stroke namedEvent(const KeyPress& k, KeyEvent& e) {
  const PcKey& pc = kPcKeys[static_cast<std::size_t>(k.named)];
  e.prefix = pc.prefix;
  e.makeCode = pc.make;
  return k.alt ? pc.alt : k.ctrl ? pc.ctrl : k.shift ? pc.shift : pc.plain;
}

Stroke keypadEvent(const KeyPress& k, KeyEvent& e) {
  const PadKey& pad = kPadKeys[k.pad];
  e.makeCode = pad.make;
  if (k.alt) return kNone;
  if (k.ctrl) return S(0, pad.ctrlScan);
  if (k.padDigit != k.shift) return S(pad.digit, pad.make);
  return S(0, pad.make);
}

Stroke pauseEvent(const KeyPress& k, KeyEvent& e) {
  if (k.ctrl) {
    // Ctrl+Pause is the Break key.
    e.prefix = E0;
    e.makeCode = makecode::kScrollLock;
    return S(0, 0);
  }
  // The PC reports Pause as Ctrl+NumLock behind the E1 prefix.
  e.prefix = E1;
  e.makeCode = makecode::kNumLock;
  e.ctrl = true;
  return kNone;
}

}  // namespace

KeyPress characterKey(char32_t c) {
  KeyPress k = textKey(c);
  if (const UsKey* us = usKeyFor(c)) {
    k.base = static_cast<char32_t>(us->plain);
    k.shift = us->plain != us->shifted && c == static_cast<char32_t>(us->shifted);
  }
  return k;
}

char32_t usPlainCharacter(char32_t c) {
  const UsKey* us = usKeyFor(c);
  return us != nullptr ? static_cast<char32_t>(us->plain) : 0;
}

char32_t usShiftedCharacter(char32_t c) {
  const UsKey* us = usKeyFor(c);
  return us != nullptr ? static_cast<char32_t>(us->shifted) : 0;
}

std::optional<KeyEvent> pcEvent(const KeyPress& key) {
  if (auto sub = substituteEvent(key)) return sub;
  KeyEvent e;
  e.shift = key.shift;
  e.ctrl = key.ctrl;
  e.alt = key.alt;
  Stroke s;
  switch (key.kind) {
    case KeyKind::none:
      return std::nullopt;
    case KeyKind::character:
      if (!characterEvent(key, e, s)) return std::nullopt;
      break;
    case KeyKind::named:
      s = namedEvent(key, e);
      break;
    case KeyKind::keypad:
      s = keypadEvent(key, e);
      break;
    case KeyKind::pause:
      s = pauseEvent(key, e);
      break;
  }
  e.hasKeystroke = s.has_value();
  if (s) e.keystroke = *s;
  return e;
}

}  // namespace tessavox
