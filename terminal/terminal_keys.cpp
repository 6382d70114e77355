#include "terminal/terminal_keys.h"

#include <algorithm>
#include <array>

namespace tessavox {

KeyPress controlKey(std::uint8_t b, bool backspaceSendsCtrlH) {
  const auto ctrlOf = [](char plain, bool shift) {
    KeyPress k = characterKey(static_cast<char32_t>(plain));
    k.ctrl = true;
    k.shift = shift;
    return k;
  };
  switch (b) {
    // Ctrl+Space, Ctrl+2 and Ctrl+@ all send NUL; Ctrl+Space is the one most people press, and it
    // types a blank on the PC.
    case 0x00:
      return ctrlOf(' ', false);
    // Backspace where the terminal's erase character is ^H; elsewhere Ctrl+H (which some terminals
    // also send for Ctrl+Backspace). Either way the PC's Backspace code 8.
    case 0x08:
      return backspaceSendsCtrlH ? namedKey(NamedKey::backspace) : ctrlOf('h', false);
    case 0x09:
      return namedKey(NamedKey::tab);
    case 0x0A:
      return ctrlOf('j', false);
    case 0x0D:
      return namedKey(NamedKey::enter);
    case 0x1B:
      return namedKey(NamedKey::esc);
    case 0x1C:
      return ctrlOf('\\', false);
    case 0x1D:
      return ctrlOf(']', false);
    case 0x1E:
      return ctrlOf('6', true);  // Ctrl+^
    case 0x1F:
      return ctrlOf('-', true);  // Ctrl+_
    case 0x7F: {
      KeyPress k = namedKey(NamedKey::backspace);
      k.ctrl = backspaceSendsCtrlH;
      return k;
    }
    default:
      return ctrlOf(static_cast<char>('a' + b - 1), false);  // 0x01 - 0x1A
  }
}

namespace {

// A number and the key it stands for, with the Shift that the number itself implies.
struct NumberedKey {
  std::int32_t number;  // the sequence's number
  KeyPress key;         // the key
};

constexpr KeyPress shifted(KeyPress k) {
  k.shift = true;
  return k;
}

// A character that its US key types alone.
constexpr KeyPress plainKey(char c) {
  KeyPress k = textKey(static_cast<char32_t>(c));
  k.base = k.text;
  return k;
}

// The numbers of CSI n ~ (and of rxvt's n $, n ^, n @). Numbers from 25 on are the function keys
// F13 to F20 of the VT220 tradition, which rxvt and the Linux console send for Shift+F3 to
// Shift+F10; 57427 is kitty's keypad middle key.
constexpr NumberedKey kTildeKeys[] = {
    {1, namedKey(NamedKey::home)},
    {2, namedKey(NamedKey::insert)},
    {3, namedKey(NamedKey::del)},
    {4, namedKey(NamedKey::end)},
    {5, namedKey(NamedKey::pageUp)},
    {6, namedKey(NamedKey::pageDown)},
    {7, namedKey(NamedKey::home)},
    {8, namedKey(NamedKey::end)},
    {11, namedKey(NamedKey::f1)},
    {12, namedKey(NamedKey::f2)},
    {13, namedKey(NamedKey::f3)},
    {14, namedKey(NamedKey::f4)},
    {15, namedKey(NamedKey::f5)},
    {17, namedKey(NamedKey::f6)},
    {18, namedKey(NamedKey::f7)},
    {19, namedKey(NamedKey::f8)},
    {20, namedKey(NamedKey::f9)},
    {21, namedKey(NamedKey::f10)},
    {23, namedKey(NamedKey::f11)},
    {24, namedKey(NamedKey::f12)},
    {25, shifted(namedKey(NamedKey::f3))},
    {26, shifted(namedKey(NamedKey::f4))},
    {28, shifted(namedKey(NamedKey::f5))},
    {29, shifted(namedKey(NamedKey::f6))},
    {31, shifted(namedKey(NamedKey::f7))},
    {32, shifted(namedKey(NamedKey::f8))},
    {33, shifted(namedKey(NamedKey::f9))},
    {34, shifted(namedKey(NamedKey::f10))},
    {57427, keypadKey(keypad::kMiddle, false)},
};

// The kitty protocol's numbers for keys without a character (and the C0 ones it keeps).
constexpr NumberedKey kKittyKeys[] = {
    {27, namedKey(NamedKey::esc)},
    {13, namedKey(NamedKey::enter)},
    {9, namedKey(NamedKey::tab)},
    {8, namedKey(NamedKey::backspace)},
    {127, namedKey(NamedKey::backspace)},
    {57358, namedKey(NamedKey::capsLock)},
    {57359, namedKey(NamedKey::scrollLock)},
    {57360, namedKey(NamedKey::numLock)},
    {57361, namedKey(NamedKey::printScreen)},
    {57362, pauseKey()},
    {57363, namedKey(NamedKey::menu)},
    {57409, keypadKey(keypad::kDecimal, true)},
    {57410, namedKey(NamedKey::kpDivide)},
    {57411, namedKey(NamedKey::kpMultiply)},
    {57412, namedKey(NamedKey::kpSubtract)},
    {57413, namedKey(NamedKey::kpAdd)},
    {57414, namedKey(NamedKey::kpEnter)},
    {57417, keypadKey(4, false)},
    {57418, keypadKey(6, false)},
    {57419, keypadKey(8, false)},
    {57420, keypadKey(2, false)},
    {57421, keypadKey(9, false)},
    {57422, keypadKey(3, false)},
    {57423, keypadKey(7, false)},
    {57424, keypadKey(1, false)},
    {57425, keypadKey(0, false)},
    {57426, keypadKey(keypad::kDecimal, false)},
    {57427, keypadKey(keypad::kMiddle, false)},
    {57441, namedKey(NamedKey::leftShift)},
    {57442, namedKey(NamedKey::leftCtrl)},
    {57443, namedKey(NamedKey::leftAlt)},
    {57444, namedKey(NamedKey::leftSuper)},
    {57447, namedKey(NamedKey::rightShift)},
    {57448, namedKey(NamedKey::rightCtrl)},
    {57449, namedKey(NamedKey::rightAlt)},
    {57450, namedKey(NamedKey::rightSuper)},
};

// The final bytes of CSI 1;m X and SS3 X, and then of SS3 with the keypad in application mode.
struct FinalKey {
  std::uint8_t final;  // the sequence's last byte
  KeyPress key;        // the key
};
constexpr FinalKey kLetterKeys[] = {
    {'A', namedKey(NamedKey::up)},
    {'B', namedKey(NamedKey::down)},
    {'C', namedKey(NamedKey::right)},
    {'D', namedKey(NamedKey::left)},
    {'E', keypadKey(keypad::kMiddle, false)},  // the keypad's middle key without NumLock
    {'F', namedKey(NamedKey::end)},
    {'G', keypadKey(keypad::kMiddle, false)},  // the same key on the Linux console
    {'H', namedKey(NamedKey::home)},
    {'P', namedKey(NamedKey::f1)},
    {'Q', namedKey(NamedKey::f2)},
    {'R', namedKey(NamedKey::f3)},
    {'S', namedKey(NamedKey::f4)},
};
constexpr FinalKey kKeypadApplicationKeys[] = {
    {'j', namedKey(NamedKey::kpMultiply)},
    {'k', namedKey(NamedKey::kpAdd)},
    {'l', plainKey(',')},
    {'m', namedKey(NamedKey::kpSubtract)},
    {'n', keypadKey(keypad::kDecimal, true)},
    {'o', namedKey(NamedKey::kpDivide)},
    {'M', namedKey(NamedKey::kpEnter)},
    {'X', plainKey('=')},
};

template <typename Row, typename Value, std::size_t N>
KeyPress lookUp(const Row (&table)[N], Value Row::*field, Value value) {
  for (const Row& row : table) {
    if (row.*field == value) return row.key;
  }
  return KeyPress{};
}

KeyPress tildeKey(std::int32_t number) { return lookUp(kTildeKeys, &NumberedKey::number, number); }
KeyPress letterKey(std::uint8_t final) { return lookUp(kLetterKeys, &FinalKey::final, final); }

// rxvt's lower-case arrows: Shift after CSI, Ctrl after SS3.
KeyPress rxvtArrow(std::uint8_t final) { return letterKey(static_cast<std::uint8_t>(final - 'a' + 'A')); }

// SS3 with the keypad in application mode: p to y are its digits.
KeyPress keypadApplicationKey(std::uint8_t final) {
  if (final >= 'p' && final <= 'y') return keypadKey(static_cast<std::uint8_t>(final - 'p'), true);
  return lookUp(kKeypadApplicationKeys, &FinalKey::final, final);
}

KeyPress kittyKey(std::uint32_t code) {
  const KeyPress named = lookUp(kKittyKeys, &NumberedKey::number, static_cast<std::int32_t>(code));
  if (named.kind != KeyKind::none) return named;
  if (code >= 57399 && code <= 57408) {
    return keypadKey(static_cast<std::uint8_t>(code - 57399), true);  // the digits, 0 to 9
  }
  // The rest of the private use area: F13 to F35, media keys, Hyper, Meta: nothing on a PC.
  if (code >= 57344 && code <= 63743) return KeyPress{};
  if (code < 32 || code > 0x10FFFF) return KeyPress{};
  KeyPress k = textKey(code);
  k.base = code;
  return k;
}

// ---------------------------------------------------------------------------------------------
// The parameters of a CSI sequence, and the modifiers they carry.

// Up to four fields of up to three colon-separated values.
struct Params {
  static constexpr int kFields = 4;
  static constexpr int kValues = 3;
  static constexpr std::int32_t kMissing = -1;
  static constexpr std::int32_t kCap = 0x7FFFFF;  // above every key code; keeps the sums safe

  std::array<std::array<std::int32_t, kValues>, kFields> value{};  // kMissing where not given
  int fields = 0;                                                  // fields given
  std::uint8_t marker = 0;  // a private marker '?', '>', '<' or '=' before the numbers
  bool other = false;       // an intermediate or a stray byte: no sequence of ours

  std::int32_t get(int field, int index, std::int32_t fallback) const {
    if (field >= fields) return fallback;
    const std::int32_t v = value[field][index];
    return v == kMissing ? fallback : v;
  }
};

Params parseParams(const std::uint8_t* s, std::size_t n) {
  Params p;
  for (auto& field : p.value) field.fill(Params::kMissing);
  std::size_t i = 0;
  if (n > 0 && s[0] >= '<' && s[0] <= '?') p.marker = s[i++];
  int field = 0;
  int index = 0;
  p.fields = (i < n) ? 1 : 0;
  for (; i < n; ++i) {
    const std::uint8_t c = s[i];
    if (c >= '0' && c <= '9') {
      if (field < Params::kFields && index < Params::kValues) {
        std::int32_t& v = p.value[field][index];
        v = std::min<std::int32_t>((v == Params::kMissing ? 0 : v) * 10 + (c - '0'), Params::kCap);
      }
    } else if (c == ';') {
      ++field;
      index = 0;
      if (field < Params::kFields) p.fields = field + 1;
    } else if (c == ':') {
      ++index;
    } else {
      p.other = true;
    }
  }
  return p;
}

// Shift, Alt, Ctrl (and the lock states) from an xterm or kitty modifier number: 1 + bits.
struct Modifiers {
  bool shift = false;                   // Shift held
  bool alt = false;                     // Alt held
  bool ctrl = false;                    // Ctrl held
  bool capsLock = false;                // Caps Lock on (kitty only)
  KeyAction action = KeyAction::press;  // event type (kitty only)
};

Modifiers modifiersOf(const Params& p, int field) {
  Modifiers m;
  const std::int32_t number = p.get(field, 0, 1);
  const std::int32_t bits = number >= 1 ? number - 1 : 0;
  m.shift = (bits & 1) != 0;
  m.alt = (bits & 2) != 0;
  m.ctrl = (bits & 4) != 0;
  m.capsLock = (bits & 64) != 0;
  switch (p.get(field, 1, 1)) {
    case 2:
      m.action = KeyAction::repeat;
      break;
    case 3:
      m.action = KeyAction::release;
      break;
    default:
      m.action = KeyAction::press;
      break;
  }
  return m;
}

KeyPress with(KeyPress k, const Modifiers& m) {
  k.shift = k.shift || m.shift;
  k.alt = k.alt || m.alt;
  k.ctrl = k.ctrl || m.ctrl;
  k.action = m.action;
  return k;
}

// The character a kitty key types when the terminal sends no text: the key shifted as the terminal
// said, or by the US layout, and Caps Lock on letters.
char32_t kittyText(const KeyPress& k, std::int32_t shiftedKey, bool capsLock) {
  char32_t c = k.text;
  if (k.shift) {
    if (shiftedKey > 0) {
      c = static_cast<char32_t>(shiftedKey);
    } else if (c < 0x80 && usShiftedCharacter(c) != 0) {
      c = usShiftedCharacter(c);
    }
  }
  if (capsLock && c < 0x80) {
    if (c >= 'a' && c <= 'z') {
      c = c - 'a' + 'A';
    } else if (c >= 'A' && c <= 'Z') {
      c = c - 'A' + 'a';
    }
  }
  return c;
}

// A kitty CSI u key (also xterm's CSI 27;m;code ~ and CSI code;m u): the key's number with its
// alternates, the modifiers with the event type, and the text it types.
KeyPress kittyCharacterOrFunctional(const Params& p, int codeField, int modField, int textField) {
  const std::int32_t code = p.get(codeField, 0, 0);
  const Modifiers m = modifiersOf(p, modField);
  const std::int32_t text = textField >= 0 ? p.get(textField, 0, 0) : 0;
  if (code == 0 && text <= 0) return KeyPress{};  // neither a key nor text
  KeyPress k = with(code == 0 ? textKey(static_cast<char32_t>(text)) : kittyKey(static_cast<std::uint32_t>(code)), m);
  if (k.kind != KeyKind::character) return k;
  // The base layout key names the physical key even on another layout.
  if (codeField == 0 && p.get(0, 2, 0) > 0) k.base = static_cast<char32_t>(p.get(0, 2, 0));
  k.base = usPlainCharacter(k.base);
  k.text = text > 0 ? static_cast<char32_t>(text) : kittyText(k, codeField == 0 ? p.get(0, 1, 0) : 0, m.capsLock);
  return k;
}

// The key of a CSI sequence with its final byte, from the parameters.
KeyPress csiKey(const Params& p, std::uint8_t final) {
  switch (final) {
    case 'u':
      return kittyCharacterOrFunctional(p, 0, 1, 2);
    case '~':
      // xterm's modifyOtherKeys: CSI 27 ; modifiers ; code ~
      if (p.get(0, 0, 0) == 27) return kittyCharacterOrFunctional(p, 2, 1, -1);
      return with(tildeKey(p.get(0, 0, 0)), modifiersOf(p, 1));
    case '$':
    case '^':
    case '@': {
      // rxvt: $ Shift, ^ Ctrl, @ both.
      KeyPress k = tildeKey(p.get(0, 0, 0));
      k.shift = k.shift || final != '^';
      k.ctrl = final != '$';
      return k;
    }
    case 'Z':
      return shifted(with(namedKey(NamedKey::tab), modifiersOf(p, 1)));
    case 'a':
    case 'b':
    case 'c':
    case 'd':
      return shifted(rxvtArrow(final));
    default:
      return with(letterKey(final), modifiersOf(p, 1));
  }
}

}  // namespace

CsiMeaning csiMeaning(std::span<const std::uint8_t> params, std::uint8_t final) {
  // DECRQM's answer, CSI ? mode ; state $ y: the one intermediate that an answer of ours has.
  if (final == 'y' && params.size() > 1 && params.front() == '?' && params.back() == '$') {
    const Params m = parseParams(params.data(), params.size() - 1);
    if (m.other) return {};
    const TerminalReply mode{TerminalReply::Kind::privateMode, m.get(1, 0, 0), m.get(0, 0, 0)};
    return {.reply = mode};
  }
  const Params p = parseParams(params.data(), params.size());
  if (p.other) return {};
  if (p.marker == '?' && final == 'u') {
    return {.reply = TerminalReply{TerminalReply::Kind::keyboardFlags, p.get(0, 0, 0)}};
  }
  if (p.marker == '?' && final == 'c') {
    return {.reply = TerminalReply{TerminalReply::Kind::deviceAttributes, p.get(0, 0, 0)}};
  }
  if (p.marker != 0) return {};
  return {.key = csiKey(p, final), .reply = std::nullopt};
}

KeyPress ss3Key(std::span<const std::uint8_t> params, std::uint8_t final) {
  const Params p = parseParams(params.data(), params.size());
  KeyPress k;
  if (final >= 'a' && final <= 'd') {
    k = rxvtArrow(final);
    k.ctrl = true;
  } else {
    k = letterKey(final);
    if (k.kind == KeyKind::none) k = keypadApplicationKey(final);
  }
  // Some terminals put the modifier number straight after SS3 (ESC O 5 P), others as CSI does.
  return with(k, modifiersOf(p, p.fields >= 2 ? 1 : 0));
}

}  // namespace tessavox
