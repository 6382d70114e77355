#include "console/key_decoder.h"

#include <algorithm>
#include <cstring>

#include "console/code_page_437.h"

namespace tessavox {
namespace {

// ---------------------------------------------------------------------------------------------
// The PC side: which make code a key has and which keystroke the BIOS puts into the buffer.
// ---------------------------------------------------------------------------------------------

// A keystroke, or none when the BIOS puts nothing into the buffer for the combination.
struct Stroke {
  bool present = false;   // whether there is a keystroke
  std::uint8_t code = 0;  // character code
  std::uint8_t scan = 0;  // scan code
};
constexpr Stroke S(int code, int scan) {
  return {true, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(scan)};
}
constexpr Stroke kNone{};

constexpr std::uint8_t E0 = 0xE0;  // prefix of the keys added by the 101-key keyboard
constexpr std::uint8_t E1 = 0xE1;  // prefix of the Pause key

// The keys without a character, by name.
enum class Named : std::uint8_t {
  esc, backspace, tab, enter,
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
  home, up, pageUp, left, right, end, down, pageDown, insert, del,
  kpEnter, kpDivide, kpMultiply, kpSubtract, kpAdd,
  printScreen, numLock, capsLock, scrollLock, menu,
  leftShift, rightShift, leftCtrl, rightCtrl, leftAlt, rightAlt, leftSuper, rightSuper,
  count
};

// A key of the PC keyboard: its make code and the keystroke it gives alone and with each modifier.
// The BIOS looks at Alt first, then Ctrl, then Shift.
struct PcKey {
  Named name;           // which key (the row's index, checked below)
  std::uint8_t prefix;  // 0, or the E0 prefix of the grey keys
  std::uint8_t make;    // make code
  Stroke plain;         // alone
  Stroke shift;         // with Shift
  Stroke ctrl;          // with Ctrl
  Stroke alt;           // with Alt
};

// The grey cursor keys give code 224 (the extended keystroke service marks them), with Alt code 0.
constexpr PcKey kPcKeys[] = {
    //                       prefix make  plain       shift       ctrl        alt
    {Named::esc,             0,     1,    S(27, 1),   S(27, 1),   S(27, 1),   S(0, 1)},
    {Named::backspace,       0,     14,   S(8, 14),   S(8, 14),   S(127, 14), S(0, 14)},
    {Named::tab,             0,     15,   S(9, 15),   S(0, 15),   S(0, 148),  S(0, 165)},
    {Named::enter,           0,     28,   S(13, 28),  S(13, 28),  S(10, 28),  S(0, 28)},
    {Named::f1,              0,     59,   S(0, 59),   S(0, 84),   S(0, 94),   S(0, 104)},
    {Named::f2,              0,     60,   S(0, 60),   S(0, 85),   S(0, 95),   S(0, 105)},
    {Named::f3,              0,     61,   S(0, 61),   S(0, 86),   S(0, 96),   S(0, 106)},
    {Named::f4,              0,     62,   S(0, 62),   S(0, 87),   S(0, 97),   S(0, 107)},
    {Named::f5,              0,     63,   S(0, 63),   S(0, 88),   S(0, 98),   S(0, 108)},
    {Named::f6,              0,     64,   S(0, 64),   S(0, 89),   S(0, 99),   S(0, 109)},
    {Named::f7,              0,     65,   S(0, 65),   S(0, 90),   S(0, 100),  S(0, 110)},
    {Named::f8,              0,     66,   S(0, 66),   S(0, 91),   S(0, 101),  S(0, 111)},
    {Named::f9,              0,     67,   S(0, 67),   S(0, 92),   S(0, 102),  S(0, 112)},
    {Named::f10,             0,     68,   S(0, 68),   S(0, 93),   S(0, 103),  S(0, 113)},
    {Named::f11,             0,     87,   S(0, 133),  S(0, 135),  S(0, 137),  S(0, 139)},
    {Named::f12,             0,     88,   S(0, 134),  S(0, 136),  S(0, 138),  S(0, 140)},
    {Named::home,            E0,    71,   S(224, 71), S(224, 71), S(224, 119), S(0, 151)},
    {Named::up,              E0,    72,   S(224, 72), S(224, 72), S(224, 141), S(0, 152)},
    {Named::pageUp,          E0,    73,   S(224, 73), S(224, 73), S(224, 132), S(0, 153)},
    {Named::left,            E0,    75,   S(224, 75), S(224, 75), S(224, 115), S(0, 155)},
    {Named::right,           E0,    77,   S(224, 77), S(224, 77), S(224, 116), S(0, 157)},
    {Named::end,             E0,    79,   S(224, 79), S(224, 79), S(224, 117), S(0, 159)},
    {Named::down,            E0,    80,   S(224, 80), S(224, 80), S(224, 145), S(0, 160)},
    {Named::pageDown,        E0,    81,   S(224, 81), S(224, 81), S(224, 118), S(0, 161)},
    {Named::insert,          E0,    82,   S(224, 82), S(224, 82), S(224, 146), S(0, 162)},
    {Named::del,             E0,    83,   S(224, 83), S(224, 83), S(224, 147), S(0, 163)},
    {Named::kpEnter,         E0,    28,   S(13, 224), S(13, 224), S(10, 224), S(0, 166)},
    {Named::kpDivide,        E0,    53,   S('/', 224), S('/', 224), S(0, 149), S(0, 164)},
    {Named::kpMultiply,      0,     55,   S('*', 55), S('*', 55), S(0, 150),  kNone},
    {Named::kpSubtract,      0,     74,   S('-', 74), S('-', 74), S(0, 142),  S(0, 74)},
    {Named::kpAdd,           0,     78,   S('+', 78), S('+', 78), S(0, 144),  S(0, 78)},
    {Named::printScreen,     E0,    55,   kNone,      kNone,      S(0, 114),  kNone},
    {Named::numLock,         0,     69,   kNone,      kNone,      kNone,      kNone},
    {Named::capsLock,        0,     58,   kNone,      kNone,      kNone,      kNone},
    {Named::scrollLock,      0,     70,   kNone,      kNone,      kNone,      kNone},
    {Named::menu,            E0,    93,   kNone,      kNone,      kNone,      kNone},
    {Named::leftShift,       0,     42,   kNone,      kNone,      kNone,      kNone},
    {Named::rightShift,      0,     54,   kNone,      kNone,      kNone,      kNone},
    {Named::leftCtrl,        0,     29,   kNone,      kNone,      kNone,      kNone},
    {Named::rightCtrl,       E0,    29,   kNone,      kNone,      kNone,      kNone},
    {Named::leftAlt,         0,     56,   kNone,      kNone,      kNone,      kNone},
    {Named::rightAlt,        E0,    56,   kNone,      kNone,      kNone,      kNone},
    {Named::leftSuper,       E0,    91,   kNone,      kNone,      kNone,      kNone},
    {Named::rightSuper,      E0,    92,   kNone,      kNone,      kNone,      kNone},
};

constexpr bool pcKeysInOrder() {
  if (std::size(kPcKeys) != static_cast<std::size_t>(Named::count)) return false;
  for (std::size_t i = 0; i < std::size(kPcKeys); ++i) {
    if (static_cast<std::size_t>(kPcKeys[i].name) != i) return false;
  }
  return true;
}
static_assert(pcKeysInOrder(), "kPcKeys must list every Named key in order");

// The digit keys of the numeric keypad: a digit with NumLock (or Shift), a cursor key without.
struct PadKey {
  std::uint8_t make;      // make code
  char digit;             // the character with NumLock on
  std::uint8_t ctrlScan;  // the extended key with Ctrl
};
constexpr PadKey kPadKeys[] = {
    {82, '0', 146}, {79, '1', 117}, {80, '2', 145}, {81, '3', 118}, {75, '4', 115}, {76, '5', 143},
    {77, '6', 116}, {71, '7', 119}, {72, '8', 141}, {73, '9', 132}, {83, '.', 147},
};
constexpr std::uint8_t kPadDecimal = 10;  // index of the keypad's point

// The character keys of the US layout: make code, character alone and with Shift.
struct UsKey {
  std::uint8_t make;  // make code
  char plain;         // the character alone
  char shifted;       // the character with Shift
};
constexpr UsKey kUsKeys[] = {
    {2, '1', '!'},   {3, '2', '@'},   {4, '3', '#'},   {5, '4', '$'},   {6, '5', '%'},
    {7, '6', '^'},   {8, '7', '&'},   {9, '8', '*'},   {10, '9', '('},  {11, '0', ')'},
    {12, '-', '_'},  {13, '=', '+'},  {16, 'q', 'Q'},  {17, 'w', 'W'},  {18, 'e', 'E'},
    {19, 'r', 'R'},  {20, 't', 'T'},  {21, 'y', 'Y'},  {22, 'u', 'U'},  {23, 'i', 'I'},
    {24, 'o', 'O'},  {25, 'p', 'P'},  {26, '[', '{'},  {27, ']', '}'},  {30, 'a', 'A'},
    {31, 's', 'S'},  {32, 'd', 'D'},  {33, 'f', 'F'},  {34, 'g', 'G'},  {35, 'h', 'H'},
    {36, 'j', 'J'},  {37, 'k', 'K'},  {38, 'l', 'L'},  {39, ';', ':'},  {40, '\'', '"'},
    {41, '`', '~'},  {43, '\\', '|'}, {44, 'z', 'Z'},  {45, 'x', 'X'},  {46, 'c', 'C'},
    {47, 'v', 'V'},  {48, 'b', 'B'},  {49, 'n', 'N'},  {50, 'm', 'M'},  {51, ',', '<'},
    {52, '.', '>'},  {53, '/', '?'},  {57, ' ', ' '},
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
    case '[': return S(27, k.make);
    case '\\': return S(28, k.make);
    case ']': return S(29, k.make);
    case '6': return S(30, k.make);
    case '-': return S(31, k.make);
    case '2': return S(0, 3);  // Ctrl+2, the NUL key
    case ' ': return S(32, k.make);
    default: return kNone;
  }
}

// Alt with a character key: the extended keys named by the key, Alt+1 to Alt+= from 120 on.
Stroke altStroke(const UsKey& k) {
  if (k.make >= 2 && k.make <= 13) return S(0, k.make + 118);
  if (k.plain == ' ') return S(32, k.make);
  return S(0, k.make);
}

// ---------------------------------------------------------------------------------------------
// The terminal side: a key as the bytes name it, before it becomes a PC event.
// ---------------------------------------------------------------------------------------------

enum class Kind : std::uint8_t { character, named, keypad, pause, ignored };
enum class Action : std::uint8_t { press, repeat, release };

// One key as decoded from the terminal.
struct Key {
  Kind kind = Kind::ignored;   // what sort of key
  Named named = Named::esc;    // for named keys
  std::uint8_t pad = 0;        // for keypad keys: index into kPadKeys
  bool padDigit = false;       // for keypad keys: the key means its digit (NumLock on)
  char32_t base = 0;           // for character keys: the key's plain character (US layout), or 0
  char32_t text = 0;           // for character keys: the character it types
  bool shift = false;          // Shift held
  bool ctrl = false;           // Ctrl held
  bool alt = false;            // Alt held
  Action action = Action::press;  // press, repeat or release
};

Key namedKey(Named n) {
  Key k;
  k.kind = Kind::named;
  k.named = n;
  return k;
}

Key padKey(std::uint8_t index, bool digit) {
  Key k;
  k.kind = Kind::keypad;
  k.pad = index;
  k.padDigit = digit;
  return k;
}

// A character as a terminal sends it without modifiers other than those it implies.
Key characterKey(char32_t c) {
  Key k;
  k.kind = Kind::character;
  k.text = c;
  if (const UsKey* us = usKeyFor(c)) {
    k.base = static_cast<char32_t>(us->plain);
    k.shift = us->plain != us->shifted && c == static_cast<char32_t>(us->shifted);
  }
  return k;
}

// A C0 control byte or DEL, as the terminal's keyboard makes it.
Key controlKey(std::uint8_t b, const KeyDecoderOptions& options) {
  const auto ctrlOf = [](char plain, bool shift) {
    Key k = characterKey(static_cast<char32_t>(plain));
    k.ctrl = true;
    k.shift = shift;
    return k;
  };
  switch (b) {
    case 0x00: return ctrlOf('2', false);  // Ctrl+2 and Ctrl+Space send NUL
    case 0x08: {
      Key k = namedKey(Named::backspace);
      k.ctrl = !options.backspaceSendsCtrlH;  // Ctrl+Backspace (and Ctrl+H) on most terminals
      return k;
    }
    case 0x09: return namedKey(Named::tab);
    case 0x0A: return ctrlOf('j', false);
    case 0x0D: return namedKey(Named::enter);
    case 0x1B: return namedKey(Named::esc);
    case 0x1C: return ctrlOf('\\', false);
    case 0x1D: return ctrlOf(']', false);
    case 0x1E: return ctrlOf('6', true);  // Ctrl+^
    case 0x1F: return ctrlOf('-', true);  // Ctrl+_
    case 0x7F: {
      Key k = namedKey(Named::backspace);
      k.ctrl = options.backspaceSendsCtrlH;
      return k;
    }
    default: return ctrlOf(static_cast<char>('a' + b - 1), false);  // 0x01 - 0x1A
  }
}

// The numbers of CSI n ~ (and of rxvt's n $, n ^, n @). Numbers from 25 on are the function keys
// F13 to F20 of the VT220 tradition, which rxvt and the Linux console send for Shift+F3 to
// Shift+F10.
struct TildeKey {
  int number;      // the sequence's number
  Named name;      // the key
  bool shifted;    // the number itself implies Shift
};
constexpr TildeKey kTildeKeys[] = {
    {1, Named::home, false},   {2, Named::insert, false}, {3, Named::del, false},
    {4, Named::end, false},    {5, Named::pageUp, false}, {6, Named::pageDown, false},
    {7, Named::home, false},   {8, Named::end, false},    {11, Named::f1, false},
    {12, Named::f2, false},    {13, Named::f3, false},    {14, Named::f4, false},
    {15, Named::f5, false},    {17, Named::f6, false},    {18, Named::f7, false},
    {19, Named::f8, false},    {20, Named::f9, false},    {21, Named::f10, false},
    {23, Named::f11, false},   {24, Named::f12, false},   {25, Named::f3, true},
    {26, Named::f4, true},     {28, Named::f5, true},     {29, Named::f6, true},
    {31, Named::f7, true},     {32, Named::f8, true},     {33, Named::f9, true},
    {34, Named::f10, true},
};

Key tildeKey(std::int32_t number) {
  for (const TildeKey& t : kTildeKeys) {
    if (t.number == number) {
      Key k = namedKey(t.name);
      k.shift = t.shifted;
      return k;
    }
  }
  if (number == 57427) return padKey(5, false);  // kitty's keypad middle key
  return Key{};  // bracketed-paste marks and numbers of no key
}

// The final letters of CSI 1;m X and SS3 X.
Key letterKey(std::uint8_t final) {
  switch (final) {
    case 'A': return namedKey(Named::up);
    case 'B': return namedKey(Named::down);
    case 'C': return namedKey(Named::right);
    case 'D': return namedKey(Named::left);
    case 'E': return padKey(5, false);  // the keypad's middle key without NumLock
    case 'F': return namedKey(Named::end);
    case 'G': return padKey(5, false);  // the same key on the Linux console
    case 'H': return namedKey(Named::home);
    case 'P': return namedKey(Named::f1);
    case 'Q': return namedKey(Named::f2);
    case 'R': return namedKey(Named::f3);
    case 'S': return namedKey(Named::f4);
    default: return Key{};
  }
}

// rxvt's lower-case arrows: Shift after CSI, Ctrl after SS3.
Key rxvtArrow(std::uint8_t final) {
  return letterKey(static_cast<std::uint8_t>(final - 'a' + 'A'));
}

// SS3 with the keypad in application mode.
Key keypadApplicationKey(std::uint8_t final) {
  if (final >= 'p' && final <= 'y') return padKey(static_cast<std::uint8_t>(final - 'p'), true);
  switch (final) {
    case 'j': return namedKey(Named::kpMultiply);
    case 'k': return namedKey(Named::kpAdd);
    case 'l': return characterKey(',');
    case 'm': return namedKey(Named::kpSubtract);
    case 'n': return padKey(kPadDecimal, true);
    case 'o': return namedKey(Named::kpDivide);
    case 'M': return namedKey(Named::kpEnter);
    case 'X': return characterKey('=');
    default: return Key{};
  }
}

// The kitty protocol's numbers for keys without a character (and the C0 ones it keeps).
Key kittyKey(std::uint32_t code) {
  switch (code) {
    case 27: return namedKey(Named::esc);
    case 13: return namedKey(Named::enter);
    case 9: return namedKey(Named::tab);
    case 8:
    case 127: return namedKey(Named::backspace);
    case 57358: return namedKey(Named::capsLock);
    case 57359: return namedKey(Named::scrollLock);
    case 57360: return namedKey(Named::numLock);
    case 57361: return namedKey(Named::printScreen);
    case 57362: { Key k; k.kind = Kind::pause; return k; }
    case 57363: return namedKey(Named::menu);
    case 57409: return padKey(kPadDecimal, true);
    case 57410: return namedKey(Named::kpDivide);
    case 57411: return namedKey(Named::kpMultiply);
    case 57412: return namedKey(Named::kpSubtract);
    case 57413: return namedKey(Named::kpAdd);
    case 57414: return namedKey(Named::kpEnter);
    case 57417: return padKey(4, false);
    case 57418: return padKey(6, false);
    case 57419: return padKey(8, false);
    case 57420: return padKey(2, false);
    case 57421: return padKey(9, false);
    case 57422: return padKey(3, false);
    case 57423: return padKey(7, false);
    case 57424: return padKey(1, false);
    case 57425: return padKey(0, false);
    case 57426: return padKey(kPadDecimal, false);
    case 57427: return padKey(5, false);
    case 57441: return namedKey(Named::leftShift);
    case 57442: return namedKey(Named::leftCtrl);
    case 57443: return namedKey(Named::leftAlt);
    case 57444: return namedKey(Named::leftSuper);
    case 57447: return namedKey(Named::rightShift);
    case 57448: return namedKey(Named::rightCtrl);
    case 57449: return namedKey(Named::rightAlt);
    case 57450: return namedKey(Named::rightSuper);
    default: break;
  }
  if (code >= 57399 && code <= 57408) return padKey(static_cast<std::uint8_t>(code - 57399), true);
  // The rest of the private use area: F13 to F35, media keys, Hyper, Meta: nothing on a PC.
  if (code >= 57344 && code <= 63743) return Key{};
  if (code < 32 || code > 0x10FFFF) return Key{};
  Key k;
  k.kind = Kind::character;
  k.base = code;
  k.text = code;
  return k;
}

// The parameters of a CSI sequence: up to four fields of up to three colon-separated values.
struct Params {
  static constexpr int kFields = 4;
  static constexpr int kValues = 3;
  static constexpr std::int32_t kMissing = -1;
  static constexpr std::int32_t kCap = 0x7FFFFF;  // above every key code; keeps the sums safe

  std::array<std::array<std::int32_t, kValues>, kFields> value{};  // kMissing where not given
  int fields = 0;                // fields given
  std::uint8_t marker = 0;       // a private marker '?', '>', '<' or '=' before the numbers
  bool other = false;            // an intermediate or a stray byte: no sequence of ours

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
  bool shift = false;     // Shift held
  bool alt = false;       // Alt held
  bool ctrl = false;      // Ctrl held
  bool capsLock = false;  // Caps Lock on (kitty only)
  Action action = Action::press;  // event type (kitty only)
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
    case 2: m.action = Action::repeat; break;
    case 3: m.action = Action::release; break;
    default: m.action = Action::press; break;
  }
  return m;
}

void apply(Key& k, const Modifiers& m) {
  k.shift = k.shift || m.shift;
  k.alt = k.alt || m.alt;
  k.ctrl = k.ctrl || m.ctrl;
  k.action = m.action;
}

// The character a kitty key types when the terminal sends no text: the key shifted as the terminal
// said, or by the US layout, and Caps Lock on letters.
char32_t kittyText(const Key& k, std::int32_t shiftedKey, bool capsLock) {
  char32_t c = k.text;
  if (k.shift) {
    if (shiftedKey > 0) {
      c = static_cast<char32_t>(shiftedKey);
    } else if (const UsKey* us = usKeyFor(c); us != nullptr && c < 0x80) {
      c = static_cast<char32_t>(us->shifted);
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
Key kittyCharacterOrFunctional(const Params& p, int codeField, int modField, int textField) {
  const std::int32_t code = p.get(codeField, 0, 0);
  const Modifiers m = modifiersOf(p, modField);
  const std::int32_t text = textField >= 0 ? p.get(textField, 0, 0) : 0;
  Key k;
  if (code == 0) {
    // Text with no key behind it.
    if (text <= 0) return Key{};
    k.kind = Kind::character;
    k.text = static_cast<char32_t>(text);
  } else {
    k = kittyKey(static_cast<std::uint32_t>(code));
  }
  apply(k, m);
  if (k.kind != Kind::character) return k;
  if (codeField == 0) {
    // The base layout key names the physical key even on another layout.
    const std::int32_t baseLayout = p.get(0, 2, 0);
    if (baseLayout > 0) k.base = static_cast<char32_t>(baseLayout);
  }
  if (const UsKey* us = usKeyFor(k.base); us != nullptr) {
    k.base = static_cast<char32_t>(us->plain);
  } else if (k.base >= 0x80 || k.base < 0x20) {
    k.base = 0;
  }
  k.text = text > 0 ? static_cast<char32_t>(text)
                    : kittyText(k, codeField == 0 ? p.get(0, 1, 0) : 0, m.capsLock);
  return k;
}

// The PC event for one of the three substitutes (Ctrl+Alt+B, P, E), or none.
std::optional<KeyEvent> substituteEvent(const Key& k) {
  if (k.kind != Kind::character || !k.ctrl || !k.alt) return std::nullopt;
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

// The PC event for a decoded key (a press; the caller makes releases of it). None when the key
// has no PC counterpart.
std::optional<KeyEvent> pcEvent(const Key& k) {
  if (auto sub = substituteEvent(k)) return sub;
  KeyEvent e;
  e.shift = k.shift;
  e.ctrl = k.ctrl;
  e.alt = k.alt;
  Stroke s;
  switch (k.kind) {
    case Kind::ignored:
      return std::nullopt;
    case Kind::character: {
      const UsKey* us = k.base != 0 ? usKeyFor(k.base) : nullptr;
      e.makeCode = us != nullptr ? us->make : 0;
      if (k.alt) {
        s = us != nullptr ? altStroke(*us) : kNone;
      } else if (k.ctrl) {
        s = us != nullptr ? ctrlStroke(*us) : kNone;
      } else if (const auto code = cp437FromUnicode(k.text)) {
        s = S(*code, e.makeCode);
      }
      if (!s.present && e.makeCode == 0) return std::nullopt;
      break;
    }
    case Kind::named: {
      const PcKey& pc = kPcKeys[static_cast<std::size_t>(k.named)];
      e.prefix = pc.prefix;
      e.makeCode = pc.make;
      s = k.alt ? pc.alt : k.ctrl ? pc.ctrl : k.shift ? pc.shift : pc.plain;
      break;
    }
    case Kind::keypad: {
      const PadKey& pad = kPadKeys[k.pad];
      e.makeCode = pad.make;
      if (k.alt) {
        s = kNone;
      } else if (k.ctrl) {
        s = S(0, pad.ctrlScan);
      } else if (k.padDigit != k.shift) {
        s = S(pad.digit, pad.make);
      } else {
        s = S(0, pad.make);
      }
      break;
    }
    case Kind::pause:
      if (k.ctrl) {
        // Ctrl+Pause is the Break key.
        e.prefix = E0;
        e.makeCode = makecode::kScrollLock;
        s = S(0, 0);
      } else {
        // The PC reports Pause as Ctrl+NumLock behind the E1 prefix.
        e.prefix = E1;
        e.makeCode = makecode::kNumLock;
        e.ctrl = true;
      }
      break;
  }
  e.hasKeystroke = s.present;
  if (s.present) e.keystroke = Keystroke{s.code, s.scan};
  return e;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The parser
// ---------------------------------------------------------------------------------------------

namespace {

// Sends the events of one key: the press (or repeat, or release), and for a terminal that reports
// no releases a release at once.
void emit(const KeyDecoder::KeySink& sink, const Key& key, bool makeRelease) {
  if (!sink) return;
  std::optional<KeyEvent> event = pcEvent(key);
  if (!event) return;
  if (key.action == Action::release) makeRelease = true;
  else sink(*event);
  if (makeRelease) {
    event->released = true;
    event->hasKeystroke = false;
    event->keystroke = Keystroke{};
    sink(*event);
  }
}

}  // namespace

KeyDecoder::KeyDecoder(KeySink keys, ReplySink replies, KeyDecoderOptions options)
    : keys_(std::move(keys)), replies_(std::move(replies)), options_(options) {}

void KeyDecoder::feed(std::string_view bytes) {
  for (const char c : bytes) {
    idleMs_ = 0;
    byte(static_cast<std::uint8_t>(c));
  }
}

void KeyDecoder::elapsed(std::uint32_t ms) {
  if (state_ == State::ground) return;
  idleMs_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      std::uint64_t{idleMs_} + ms, options_.escapeTimeoutMs));
  // Bytes given back by a resolved sequence arrived just as long ago, so they time out as well.
  while (state_ != State::ground && idleMs_ >= options_.escapeTimeoutMs) {
    resolveTimeout();
    if (state_ != State::ground) idleMs_ = options_.escapeTimeoutMs;
  }
}

std::optional<std::uint32_t> KeyDecoder::msUntilTimeout() const {
  if (state_ == State::ground) return std::nullopt;
  return options_.escapeTimeoutMs - std::min(idleMs_, options_.escapeTimeoutMs);
}

void KeyDecoder::toGround() {
  state_ = State::ground;
  altPrefix_ = false;
  seqLength_ = 0;
  swallowed_ = 0;
  idleMs_ = 0;
}

void KeyDecoder::resolveTimeout() {
  const bool alt = altPrefix_;
  const auto altChar = [&](char c) {
    Key k = characterKey(static_cast<char32_t>(c));
    k.alt = true;
    return k;
  };
  switch (state_) {
    case State::escape: {
      Key k = namedKey(Named::esc);
      k.alt = alt;
      toGround();
      emit(keys_, k, true);
      return;
    }
    case State::csi:
    case State::ss3:
      // ESC [ or ESC O and then silence: Alt with that character, not the start of a sequence.
      if (seqLength_ == 0) {
        const char introducer = state_ == State::csi ? '[' : 'O';
        toGround();
        emit(keys_, altChar(introducer), true);
        return;
      }
      break;
    case State::dcsStart:
      abandonDcsStart(0, false);
      return;
    default:
      break;
  }
  // A truncated sequence or character: dropped.
  toGround();
}

void KeyDecoder::abandonDcsStart(std::uint8_t next, bool haveNext) {
  // Not an answer of the terminal after all: ESC P was Alt+Shift+P, and what followed is typed.
  std::array<std::uint8_t, 4> rest{};
  std::size_t restLength = 0;
  for (std::size_t i = 0; i < seqLength_ && restLength < rest.size(); ++i) {
    rest[restLength++] = seq_[i];
  }
  if (haveNext && restLength < rest.size()) rest[restLength++] = next;
  toGround();
  Key k = characterKey('P');
  k.alt = true;
  emit(keys_, k, true);
  for (std::size_t i = 0; i < restLength; ++i) byte(rest[i]);
}

void KeyDecoder::dispatchCsi(std::uint8_t final) {
  // DECRQM's answer, CSI ? mode ; state $ y: the one intermediate that an answer of ours has.
  if (final == 'y' && seqLength_ > 1 && seq_[0] == '?' && seq_[seqLength_ - 1] == '$') {
    const Params m = parseParams(seq_.data(), seqLength_ - 1);
    toGround();
    if (!m.other && replies_) {
      replies_({TerminalReply::Kind::privateMode, m.get(1, 0, 0), m.get(0, 0, 0)});
    }
    return;
  }
  const Params p = parseParams(seq_.data(), seqLength_);
  const bool alt = altPrefix_;
  toGround();
  if (p.other) return;
  if (p.marker != 0) {
    if (p.marker == '?' && replies_) {
      if (final == 'u') replies_({TerminalReply::Kind::keyboardFlags, p.get(0, 0, 0)});
      if (final == 'c') replies_({TerminalReply::Kind::deviceAttributes, p.get(0, 0, 0)});
    }
    return;
  }
  Key k;
  switch (final) {
    case 'u':
      k = kittyCharacterOrFunctional(p, 0, 1, 2);
      break;
    case '~':
      if (p.get(0, 0, 0) == 27) {
        // xterm's modifyOtherKeys: CSI 27 ; modifiers ; code ~
        k = kittyCharacterOrFunctional(p, 2, 1, -1);
      } else {
        k = tildeKey(p.get(0, 0, 0));
        apply(k, modifiersOf(p, 1));
      }
      break;
    case '$':
    case '^':
    case '@':
      // rxvt: $ Shift, ^ Ctrl, @ both.
      k = tildeKey(p.get(0, 0, 0));
      k.shift = k.shift || final != '^';
      k.ctrl = final != '$';
      break;
    case 'Z':
      k = namedKey(Named::tab);
      apply(k, modifiersOf(p, 1));
      k.shift = true;
      break;
    case 'a':
    case 'b':
    case 'c':
    case 'd':
      k = rxvtArrow(final);
      k.shift = true;
      break;
    default:
      k = letterKey(final);
      apply(k, modifiersOf(p, 1));
      break;
  }
  k.alt = k.alt || alt;
  emit(keys_, k, !options_.releasesReported);
}

void KeyDecoder::dispatchSs3(std::uint8_t final) {
  const Params p = parseParams(seq_.data(), seqLength_);
  const bool alt = altPrefix_;
  toGround();
  Key k;
  if (final >= 'a' && final <= 'd') {
    k = rxvtArrow(final);
    k.ctrl = true;
  } else {
    k = letterKey(final);
    if (k.kind == Kind::ignored) k = keypadApplicationKey(final);
  }
  // Some terminals put the modifier number straight after SS3 (ESC O 5 P), others as CSI does.
  apply(k, modifiersOf(p, p.fields >= 2 ? 1 : 0));
  k.alt = k.alt || alt;
  emit(keys_, k, !options_.releasesReported);
}

void KeyDecoder::dispatchDcs() {
  // seq_ holds "1$r" or "0$r" and then the body, e.g. "2 q".
  const bool valid = seq_[0] == '1';
  std::array<std::uint8_t, kMaxSequence> body{};
  const std::size_t length = seqLength_ - 3;
  std::copy_n(seq_.begin() + 3, length, body.begin());
  toGround();
  if (!replies_) return;
  if (!valid) {
    replies_({TerminalReply::Kind::cursorStyle, -1});
    return;
  }
  if (length < 2 || body[length - 2] != ' ' || body[length - 1] != 'q') return;
  int style = 0;
  for (std::size_t i = 0; i + 2 < length; ++i) {
    if (body[i] < '0' || body[i] > '9') return;
    style = std::min(style * 10 + (body[i] - '0'), 9999);
  }
  replies_({TerminalReply::Kind::cursorStyle, style});
}

void KeyDecoder::byte(std::uint8_t b) {
  switch (state_) {
    case State::ground:
      if (b == 0x1B) {
        state_ = State::escape;
        altPrefix_ = false;
      } else if (b < 0x20 || b == 0x7F) {
        emit(keys_, controlKey(b, options_), true);
      } else if (b < 0x80) {
        emit(keys_, characterKey(b), true);
      } else if (b >= 0xC2 && b <= 0xF4) {
        state_ = State::utf8;
        utf8Alt_ = false;
        utf8Left_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        utf8Min_ = b >= 0xF0 ? 0x10000 : b >= 0xE0 ? 0x800 : 0x80;
        utf8Code_ = b & (b >= 0xF0 ? 0x07 : b >= 0xE0 ? 0x0F : 0x1F);
      }
      // Other bytes of 0x80 and above start no valid character: dropped.
      return;

    case State::escape:
      if (b == '[') {
        state_ = State::csi;
        seqLength_ = 0;
      } else if (b == 'O') {
        state_ = State::ss3;
        seqLength_ = 0;
      } else if (b == 'P') {
        state_ = State::dcsStart;
        seqLength_ = 0;
      } else if (b == 0x1B) {
        if (altPrefix_) {
          // Three escapes: the first two were Alt+Esc, the third starts afresh.
          Key k = namedKey(Named::esc);
          k.alt = true;
          emit(keys_, k, true);
          altPrefix_ = false;
        } else {
          altPrefix_ = true;
        }
      } else if (b < 0x20 || b == 0x7F) {
        Key k = controlKey(b, options_);
        k.alt = true;
        toGround();
        emit(keys_, k, true);
      } else if (b < 0x80) {
        Key k = characterKey(b);
        k.alt = true;
        toGround();
        emit(keys_, k, true);
      } else {
        toGround();
        byte(b);
        if (state_ == State::utf8) utf8Alt_ = true;
      }
      return;

    case State::csi:
      if (seqLength_ == 0 && b == '[') {
        state_ = State::linuxKey;
      } else if (b >= 0x30 && b <= 0x3F) {
        if (seqLength_ == kMaxSequence) {
          toGround();
          return;
        }
        seq_[seqLength_++] = b;
      } else if ((b == '$' && !(seqLength_ > 0 && seq_[0] >= '<' && seq_[0] <= '?')) ||
                 (b >= 0x40 && b <= 0x7E)) {
        // rxvt's $ ends a key's sequence; after a private marker it is an answer's intermediate.
        dispatchCsi(b);
      } else if (b >= 0x20 && b <= 0x2F) {
        // Intermediates belong to no key sequence; keep them so the dispatch refuses the sequence.
        if (seqLength_ < kMaxSequence) seq_[seqLength_++] = b;
      } else if (b == 0x1B) {
        toGround();
        state_ = State::escape;
      } else {
        toGround();
        byte(b);
      }
      return;

    case State::ss3:
      if ((b >= '0' && b <= '9') || b == ';') {
        if (seqLength_ == kMaxSequence) {
          toGround();
          return;
        }
        seq_[seqLength_++] = b;
      } else if (b >= 0x40 && b <= 0x7E) {
        dispatchSs3(b);
      } else if (b == 0x1B) {
        toGround();
        state_ = State::escape;
      } else {
        toGround();
        byte(b);
      }
      return;

    case State::linuxKey:
      if (b >= 'A' && b <= 'E') {
        Key k = namedKey(static_cast<Named>(static_cast<int>(Named::f1) + (b - 'A')));
        k.alt = altPrefix_;
        toGround();
        emit(keys_, k, true);
      } else if (b == 0x1B) {
        toGround();
        state_ = State::escape;
      } else if (b < 0x20 || b >= 0x7F) {
        toGround();
        byte(b);
      } else {
        toGround();
      }
      return;

    case State::dcsStart: {
      // Only the answer to the cursor-style query is expected: DCS 1 $ r ... ST or DCS 0 $ r ST.
      const bool fits = (seqLength_ == 0 && (b == '0' || b == '1')) ||
                        (seqLength_ == 1 && b == '$') || (seqLength_ == 2 && b == 'r');
      if (!fits) {
        abandonDcsStart(b, true);
        return;
      }
      seq_[seqLength_++] = b;
      if (seqLength_ == 3) {
        state_ = State::dcs;
        swallowed_ = 0;
      }
      return;
    }

    case State::dcs:
      if (b == 0x1B) {
        state_ = State::dcsEscape;
      } else if (++swallowed_ > 256) {
        toGround();
      } else if (seqLength_ < kMaxSequence) {
        seq_[seqLength_++] = b;
      }
      return;

    case State::dcsEscape:
      if (b == '\\') {
        dispatchDcs();
      } else {
        toGround();
        state_ = State::escape;
        byte(b);
      }
      return;

    case State::utf8:
      if ((b & 0xC0) != 0x80) {
        toGround();
        byte(b);
        return;
      }
      utf8Code_ = (utf8Code_ << 6) | (b & 0x3F);
      if (--utf8Left_ > 0) return;
      {
        const char32_t c = utf8Code_;
        const bool alt = utf8Alt_;
        const bool valid = c >= utf8Min_ && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        toGround();
        if (!valid) return;
        Key k;
        k.kind = Kind::character;
        k.text = c;
        k.alt = alt;
        emit(keys_, k, true);
      }
      return;
  }
}

}  // namespace tessavox
