/*
 * Feeds a key decoder the byte strings that terminals send and checks the key events and query
 * replies that come back. Most tests are tables that put the bytes beside an expected press; both
 * sides go through describe() and are compared as text, so a mismatch prints readable fields. The
 * Decoder wrapper gathers the callbacks in vectors, and its type() follows the bytes with enough
 * elapsed time to settle a sequence left open. Each table row gets a fresh wrapper, so no state
 * leaks from one row into the next. The timing tests near the end go through raw() instead and
 * move the clock by hand.
 */
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tessavox {
namespace {

using namespace std::string_literals;

// Lies outside 0 to 255, so it can't be mistaken for character code 0, which is a real keystroke
// code here: F1 is code 0 with scan 59.
constexpr int kNoKeystroke = -1;

// What a press should look like: the PC make code with its prefix, the modifiers, the keystroke.
struct Press {
  int prefix;  // 0, 0xE0 or 0xE1
  int make;    // make code
  bool shift;  // Shift held
  bool ctrl;   // Ctrl held
  bool alt;    // Alt held
  int code;    // keystroke character code, or kNoKeystroke
  // Ignored when code is kNoKeystroke; such rows write 0.
  int scan;    // keystroke scan code
};

// Plain, Shift, Ctrl, Alt presses, for the tables.
constexpr Press P(int prefix, int make, int code, int scan) { return {prefix, make, false, false, false, code, scan}; }
constexpr Press Sh(int prefix, int make, int code, int scan) { return {prefix, make, true, false, false, code, scan}; }
constexpr Press Ct(int prefix, int make, int code, int scan) { return {prefix, make, false, true, false, code, scan}; }
constexpr Press Al(int prefix, int make, int code, int scan) { return {prefix, make, false, false, true, code, scan}; }
// For presses with several modifiers held, in the order of the fields: Ctrl+Alt is false, true,
// true.
constexpr Press Mods(int prefix, int make, bool shift, bool ctrl, bool alt, int code, int scan) {
  return {prefix, make, shift, ctrl, alt, code, scan};
}

// Names only the flags that are set, so Ctrl+A pressed reads "prefix 0 make 30 ctrl keystroke
// 1,30". The keystroke's redirected flag is not part of the text; a test that must cover it
// compares Keystroke values directly.
std::string describe(const KeyEvent& e) {
  std::string s = "prefix " + std::to_string(e.prefix) + " make " + std::to_string(e.makeCode);
  if (e.released) s += " released";
  if (e.shift) s += " shift";
  if (e.ctrl) s += " ctrl";
  if (e.alt) s += " alt";
  // Keeps a press without a keystroke apart from Ctrl+Break, whose keystroke is 0,0 and prints as
  // such.
  if (e.hasKeystroke) {
    s += " keystroke " + std::to_string(e.keystroke.code) + "," + std::to_string(e.keystroke.scan);
  }
  return s;
}

// Builds the event that the press stands for and formats it with the overload above, so expected
// and actual text can't drift apart in layout.
std::string describe(const Press& p, bool released = false) {
  KeyEvent e;
  e.released = released;
  e.prefix = static_cast<std::uint8_t>(p.prefix);
  e.makeCode = static_cast<std::uint8_t>(p.make);
  e.shift = p.shift;
  e.ctrl = p.ctrl;
  e.alt = p.alt;
  // Tested on the int before any narrowing: cast to a byte, -1 would become 255 and pass for a
  // character code.
  e.hasKeystroke = p.code != kNoKeystroke;
  if (e.hasKeystroke) {
    e.keystroke = Keystroke{static_cast<std::uint8_t>(p.code), static_cast<std::uint8_t>(p.scan)};
  }
  return describe(e);
}

// A decoder whose events and replies land in vectors.
class Decoder {
 public:
  // The callbacks hold `this`, so the wrapper has to stay at one address for as long as it is
  // used.
  explicit Decoder(KeyDecoderOptions options = {})
      : decoder_([this](const KeyEvent& e) { events.push_back(e); },
                 [this](const TerminalReply& r) { replies.push_back(r); }, options) {}

  // Feeds the bytes, then lets the timeout pass so that a lone Esc counts.
  void type(std::string_view bytes) {
    decoder_.feed(bytes);
    // Far beyond the 50 that msUntilTimeout() reports for a pending Esc with default options, so
    // one call is enough to settle it.
    decoder_.elapsed(1000);
  }
  // For tests that need bytes and elapsed time as separate steps, or that read the time left.
  KeyDecoder& raw() { return decoder_; }

  std::vector<KeyEvent> events;
  std::vector<TerminalReply> replies;

 private:
  // Declared after the vectors so that they exist before the decoder is built and are destroyed
  // after it.
  KeyDecoder decoder_;
};

// One row of a terminal's table: the key, the bytes the terminal sends, the press expected.
struct KeyCase {
  const char* key;
  // A std::string rather than a C string because the length matters: the row for byte 0 is written
  // "\0"s and would otherwise be empty.
  std::string bytes;
  Press press;
};

// Legacy terminals send no releases: every key is a press and, at once, its release.
void expectLegacyTable(const char* terminal, const std::vector<KeyCase>& table, KeyDecoderOptions options = {}) {
  for (const KeyCase& c : table) {
    // Adds the terminal and key to any failure below, since every row fails on the same source
    // lines.
    SCOPED_TRACE(std::string(terminal) + ": " + c.key);
    Decoder d(options);
    d.type(c.bytes);
    // Ends the whole table on a wrong count, because the lines below index both events.
    ASSERT_EQ(d.events.size(), 2u);
    EXPECT_EQ(describe(d.events[0]), describe(c.press));
    // The expected release is derived from the press received, so it must repeat the prefix, make
    // code and modifiers and differ only in being released and carrying no keystroke.
    KeyEvent release = d.events[0];
    release.released = true;
    release.hasKeystroke = false;
    release.keystroke = {};
    EXPECT_EQ(describe(d.events[1]), describe(release));
    // Keys and answers share their introducers ESC [ and ESC P, so a key must not also be reported
    // as an answer.
    EXPECT_TRUE(d.replies.empty());
  }
}

// Function keys have code 0 and a scan code that depends on the modifier: F10 is 68 plain, 93 with
// Shift, 103 with Ctrl and 113 with Alt. Cursor keys carry prefix 0xE0 and code 224, but code 0
// with Alt: Up is 224,72 and Alt+Up is 0,152. A character outside the plain keyboard, such as e
// acute, has make code and scan code 0 and only its code page 437 character.
TEST(KeyDecoder, XtermAndItsDescendants) {
  // In xterm's sequences the modifier number less one is a bit set: 1 Shift, 2 Alt, 4 Ctrl.
  // "ESC[21;6~" is thus F10 with 5 = 1 + 4, Shift and Ctrl, and the scan code is Ctrl's 103, not
  // Shift's 93. Some literals are split after \x1b because a hex escape swallows every hex digit
  // that follows: "\x1ba" would be one escape, not ESC and a.
  const std::vector<KeyCase> table = {
      {"a", "a", P(0, 30, 'a', 30)},
      {"Shift+A", "A", Sh(0, 30, 'A', 30)},
      {"Shift+1 (!)", "!", Sh(0, 2, '!', 2)},
      {"space", " ", P(0, 57, ' ', 57)},
      {"Enter", "\r", P(0, 28, 13, 28)},
      {"Tab", "\t", P(0, 15, 9, 15)},
      {"Shift+Tab", "\x1b[Z", Sh(0, 15, 0, 15)},
      {"Backspace (0x7f becomes 8)", "\x7f", P(0, 14, 8, 14)},
      {"Ctrl+H is Backspace (8), whatever key sent 0x08", "\x08", Ct(0, 35, 8, 35)},
      {"Esc alone", "\x1b", P(0, 1, 27, 1)},
      {"Ctrl+A", "\x01", Ct(0, 30, 1, 30)},
      {"Ctrl+C", "\x03", Ct(0, 46, 3, 46)},
      {"Ctrl+T", "\x14", Ct(0, 20, 20, 20)},
      {"Ctrl+J", "\n", Ct(0, 36, 10, 36)},
      {"Ctrl+\\", "\x1c", Ct(0, 43, 28, 43)},
      {"Ctrl+]", "\x1d", Ct(0, 27, 29, 27)},
      {"Ctrl+^", "\x1e", Mods(0, 7, true, true, false, 30, 7)},
      {"Ctrl+_", "\x1f", Mods(0, 12, true, true, false, 31, 12)},
      {"NUL is Ctrl+Space, a blank", "\0"s, Ct(0, 57, 32, 57)},
      {"F1", "\x1bOP", P(0, 59, 0, 59)},
      {"F2", "\x1bOQ", P(0, 60, 0, 60)},
      {"F3", "\x1bOR", P(0, 61, 0, 61)},
      {"F4", "\x1bOS", P(0, 62, 0, 62)},
      {"F5", "\x1b[15~", P(0, 63, 0, 63)},
      {"F6", "\x1b[17~", P(0, 64, 0, 64)},
      {"F9", "\x1b[20~", P(0, 67, 0, 67)},
      {"F10", "\x1b[21~", P(0, 68, 0, 68)},
      {"F11", "\x1b[23~", P(0, 87, 0, 133)},
      {"F12", "\x1b[24~", P(0, 88, 0, 134)},
      {"Shift+F1", "\x1b[1;2P", Sh(0, 59, 0, 84)},
      {"Ctrl+F3", "\x1b[1;5R", Ct(0, 61, 0, 96)},
      {"Alt+F4", "\x1b[1;3S", Al(0, 62, 0, 107)},
      {"Shift+F10", "\x1b[21;2~", Sh(0, 68, 0, 93)},
      {"Ctrl+F10", "\x1b[21;5~", Ct(0, 68, 0, 103)},
      {"Alt+F10", "\x1b[21;3~", Al(0, 68, 0, 113)},
      {"Ctrl+Shift+F10 (Ctrl wins)", "\x1b[21;6~", Mods(0, 68, true, true, false, 0, 103)},
      {"Shift+F11", "\x1b[23;2~", Sh(0, 87, 0, 135)},
      {"Shift+F12", "\x1b[24;2~", Sh(0, 88, 0, 136)},
      {"Ctrl+F11", "\x1b[23;5~", Ct(0, 87, 0, 137)},
      {"Ctrl+F12", "\x1b[24;5~", Ct(0, 88, 0, 138)},
      {"Alt+F11", "\x1b[23;3~", Al(0, 87, 0, 139)},
      {"Alt+F12", "\x1b[24;3~", Al(0, 88, 0, 140)},
      {"Up", "\x1b[A", P(0xE0, 72, 224, 72)},
      {"Up (cursor-key mode)", "\x1bOA", P(0xE0, 72, 224, 72)},
      {"Down", "\x1b[B", P(0xE0, 80, 224, 80)},
      {"Right", "\x1b[C", P(0xE0, 77, 224, 77)},
      {"Left", "\x1b[D", P(0xE0, 75, 224, 75)},
      {"Home", "\x1b[H", P(0xE0, 71, 224, 71)},
      {"End", "\x1b[F", P(0xE0, 79, 224, 79)},
      {"Ins", "\x1b[2~", P(0xE0, 82, 224, 82)},
      {"Del", "\x1b[3~", P(0xE0, 83, 224, 83)},
      {"PgUp", "\x1b[5~", P(0xE0, 73, 224, 73)},
      {"PgDn", "\x1b[6~", P(0xE0, 81, 224, 81)},
      {"Shift+Up", "\x1b[1;2A", Sh(0xE0, 72, 224, 72)},
      {"Ctrl+Left", "\x1b[1;5D", Ct(0xE0, 75, 224, 115)},
      {"Ctrl+Right", "\x1b[1;5C", Ct(0xE0, 77, 224, 116)},
      {"Ctrl+End", "\x1b[1;5F", Ct(0xE0, 79, 224, 117)},
      {"Ctrl+PgDn", "\x1b[6;5~", Ct(0xE0, 81, 224, 118)},
      {"Ctrl+Home", "\x1b[1;5H", Ct(0xE0, 71, 224, 119)},
      {"Ctrl+PgUp", "\x1b[5;5~", Ct(0xE0, 73, 224, 132)},
      {"Ctrl+Up", "\x1b[1;5A", Ct(0xE0, 72, 224, 141)},
      {"Alt+Up", "\x1b[1;3A", Al(0xE0, 72, 0, 152)},
      {"keypad 5", "\x1b[E", P(0, 76, 0, 76)},
      {"Alt+A",
       "\x1b"
       "a",
       Al(0, 30, 0, 30)},
      {"Alt+Shift+A",
       "\x1b"
       "A",
       Mods(0, 30, true, false, true, 0, 30)},
      {"Alt+Q", "\x1bq", Al(0, 16, 0, 16)},
      {"Alt+P", "\x1bp", Al(0, 25, 0, 25)},
      {"Alt+L", "\x1bl", Al(0, 38, 0, 38)},
      {"Alt+Z", "\x1bz", Al(0, 44, 0, 44)},
      {"Alt+M", "\x1bm", Al(0, 50, 0, 50)},
      {"Alt+1",
       "\x1b"
       "1",
       Al(0, 2, 0, 120)},
      {"Alt+0",
       "\x1b"
       "0",
       Al(0, 11, 0, 129)},
      {"Alt+minus", "\x1b-", Al(0, 12, 0, 130)},
      {"Alt+equals", "\x1b=", Al(0, 13, 0, 131)},
      {"Alt+[ (told from CSI by the timeout)", "\x1b[", Al(0, 26, 0, 26)},
      {"Alt+Shift+O (told from SS3 by the timeout)", "\x1bO", Mods(0, 24, true, false, true, 0, 24)},
      {"Alt+Shift+P (no answer follows)", "\x1bP", Mods(0, 25, true, false, true, 0, 25)},
      {"Alt+Backspace", "\x1b\x7f", Al(0, 14, 0, 14)},
      {"Alt+Enter", "\x1b\r", Al(0, 28, 0, 28)},
      {"Alt+Esc", "\x1b\x1b", Al(0, 1, 0, 1)},
      {"Ctrl+Alt+A reads as Alt+A", "\x1b\x01", Mods(0, 30, false, true, true, 0, 30)},
      {"e acute in UTF-8", "\xc3\xa9", P(0, 0, 130, 0)},
      {"one half in UTF-8", "\xc2\xbd", P(0, 0, 171, 0)},
      {"shade block in UTF-8", "\xe2\x96\x91", P(0, 0, 176, 0)},
      {"alpha arrives as code 224 with scan 0", "\xce\xb1", P(0, 0, 224, 0)},
      {"Alt+a as xterm's 8th bit is the letter a acute", "\xc3\xa1", P(0, 0, 160, 0)},
      {"modifyOtherKeys Ctrl+Enter", "\x1b[27;5;13~", Ct(0, 28, 10, 28)},
      {"formatOtherKeys Ctrl+I", "\x1b[105;5u", Ct(0, 23, 9, 23)},
      // The substitutes for the keys a terminal cannot send.
      {"Ctrl+Alt+B is Ctrl+Break", "\x1b\x02", Ct(0xE0, 70, 0, 0)},
      {"Ctrl+Alt+P is Pause (Ctrl+NumLock)", "\x1b\x10", Ct(0xE1, 69, kNoKeystroke, 0)},
      {"Ctrl+Alt+E is Ctrl+PrtSc", "\x1b\x05", Ct(0xE0, 55, 0, 114)},
  };
  // This table and the linux, rxvt and tmux ones all run with default options, so one decoder has
  // to read all four. A sequence given a new meaning for one terminal changes it for the others:
  // ESC[25~ is Shift+F3 in both the linux and the rxvt table.
  expectLegacyTable("xterm", table);
}

// F1 to F5 come as ESC [ [ and a letter, so the second bracket must not end the sequence although
// it lies in the range of final bytes. Shifted keys come as higher tilde numbers with gaps, 25,
// 26, 28, 29, 31 to 34. Numbers 23 and 24 stand for two keys each, and the decoder settles on F11
// and F12.
TEST(KeyDecoder, LinuxConsole) {
  const std::vector<KeyCase> table = {
      {"F1", "\x1b[[A", P(0, 59, 0, 59)},
      {"F2", "\x1b[[B", P(0, 60, 0, 60)},
      {"F5", "\x1b[[E", P(0, 63, 0, 63)},
      {"F6", "\x1b[17~", P(0, 64, 0, 64)},
      {"F10", "\x1b[21~", P(0, 68, 0, 68)},
      {"F11 (also Shift+F1)", "\x1b[23~", P(0, 87, 0, 133)},
      {"F12 (also Shift+F2)", "\x1b[24~", P(0, 88, 0, 134)},
      {"Shift+F3 (sent as F13)", "\x1b[25~", Sh(0, 61, 0, 86)},
      {"Shift+F4 (F14)", "\x1b[26~", Sh(0, 62, 0, 87)},
      {"Shift+F5 (F15)", "\x1b[28~", Sh(0, 63, 0, 88)},
      {"Shift+F6 (F16)", "\x1b[29~", Sh(0, 64, 0, 89)},
      {"Shift+F7 (F17)", "\x1b[31~", Sh(0, 65, 0, 90)},
      {"Shift+F8 (F18)", "\x1b[32~", Sh(0, 66, 0, 91)},
      {"Shift+F9 (F19)", "\x1b[33~", Sh(0, 67, 0, 92)},
      {"Shift+F10 (F20)", "\x1b[34~", Sh(0, 68, 0, 93)},
      {"Home", "\x1b[1~", P(0xE0, 71, 224, 71)},
      {"End", "\x1b[4~", P(0xE0, 79, 224, 79)},
      {"keypad 5", "\x1b[G", P(0, 76, 0, 76)},
      {"Backspace", "\x7f", P(0, 14, 8, 14)},
      {"Alt+X", "\x1bx", Al(0, 45, 0, 45)},
  };
  expectLegacyTable("linux", table);
}

// Here the final byte carries the modifiers: ~ none, $ Shift, ^ Ctrl, @ both. A number may bring
// its own Shift as well: 25 is already Shift+F3, so ESC[25^ is Ctrl+Shift+F3, and Ctrl picks scan
// code 96. Cursor keys use lower-case letters, after ESC [ for Shift and after ESC O for Ctrl.
TEST(KeyDecoder, RxvtUnicode) {
  const std::vector<KeyCase> table = {
      {"F1", "\x1b[11~", P(0, 59, 0, 59)},
      {"F4", "\x1b[14~", P(0, 62, 0, 62)},
      {"Shift+F3", "\x1b[25~", Sh(0, 61, 0, 86)},
      {"Shift+F10", "\x1b[34~", Sh(0, 68, 0, 93)},
      {"Shift+F11", "\x1b[23$", Sh(0, 87, 0, 135)},
      {"Shift+F12", "\x1b[24$", Sh(0, 88, 0, 136)},
      {"Ctrl+F1", "\x1b[11^", Ct(0, 59, 0, 94)},
      {"Ctrl+F10", "\x1b[21^", Ct(0, 68, 0, 103)},
      {"Ctrl+F11", "\x1b[23^", Ct(0, 87, 0, 137)},
      {"Ctrl+F12", "\x1b[24^", Ct(0, 88, 0, 138)},
      {"Ctrl+Shift+F3 reads as Ctrl+F3", "\x1b[25^", Mods(0, 61, true, true, false, 0, 96)},
      {"Ctrl+Shift+F12 reads as Ctrl+F12", "\x1b[24@", Mods(0, 88, true, true, false, 0, 138)},
      {"Home", "\x1b[7~", P(0xE0, 71, 224, 71)},
      {"End", "\x1b[8~", P(0xE0, 79, 224, 79)},
      {"Shift+Ins", "\x1b[2$", Sh(0xE0, 82, 224, 82)},
      {"Ctrl+Home", "\x1b[7^", Ct(0xE0, 71, 224, 119)},
      {"Ctrl+End", "\x1b[8^", Ct(0xE0, 79, 224, 117)},
      {"Ctrl+PgUp", "\x1b[5^", Ct(0xE0, 73, 224, 132)},
      {"Ctrl+PgDn", "\x1b[6^", Ct(0xE0, 81, 224, 118)},
      {"Shift+Up", "\x1b[a", Sh(0xE0, 72, 224, 72)},
      {"Shift+Left", "\x1b[d", Sh(0xE0, 75, 224, 75)},
      {"Ctrl+Left", "\x1bOd", Ct(0xE0, 75, 224, 115)},
      {"Ctrl+Right", "\x1bOc", Ct(0xE0, 77, 224, 116)},
      {"Alt+Up (meta as an extra ESC)", "\x1b\x1b[A", Al(0xE0, 72, 0, 152)},
      {"Alt+F1", "\x1b\x1b[11~", Al(0, 59, 0, 104)},
      {"keypad 7 in application mode", "\x1bOw", P(0, 71, '7', 71)},
      {"keypad Enter in application mode", "\x1bOM", P(0xE0, 28, 13, 224)},
  };
  expectLegacyTable("rxvt", table);
}

// A mixture of the tables above: Home and End use the console's tilde numbers, while modified keys
// use xterm's parameters. In ESC[6;3~, 3 - 1 = 2 is Alt, which turns PgDn from 224,81 into 0,161.
TEST(KeyDecoder, TmuxAndScreen) {
  const std::vector<KeyCase> table = {
      {"Home", "\x1b[1~", P(0xE0, 71, 224, 71)},
      {"End", "\x1b[4~", P(0xE0, 79, 224, 79)},
      {"F1", "\x1bOP", P(0, 59, 0, 59)},
      {"Shift+F1 (xterm-keys)", "\x1b[1;2P", Sh(0, 59, 0, 84)},
      {"Ctrl+Right (xterm-keys)", "\x1b[1;5C", Ct(0xE0, 77, 224, 116)},
      {"Alt+PgDn", "\x1b[6;3~", Al(0xE0, 81, 0, 161)},
      {"F5", "\x1b[15~", P(0, 63, 0, 63)},
  };
  expectLegacyTable("tmux", table);
}

// Alt sent as an ESC before the key, or as the 8th bit of a control byte (stock xterm: the C1
// code points U+0080-U+009F, which nobody types): the same key either way.
TEST(KeyDecoder, AltAsAnEscapeOrAsTheEighthBitIsTheSameKey) {
  struct Case {
    const char* key;
    std::string escaped;
    // The control byte with bit 7 set, then encoded as UTF-8: Ctrl+P is 0x10, with the bit 0x90,
    // which is U+0090 and travels as C2 90.
    std::string eighthBit;
    Press press;
  };
  const std::vector<Case> table = {
      {"Ctrl+Alt+P, the pause", "\x1b\x10", "\xc2\x90", Ct(0xE1, 69, kNoKeystroke, 0)},
      {"Ctrl+Alt+B, Ctrl+Break", "\x1b\x02", "\xc2\x82", Ct(0xE0, 70, 0, 0)},
      {"Ctrl+Alt+E, Ctrl+PrtSc", "\x1b\x05", "\xc2\x85", Ct(0xE0, 55, 0, 114)},
      {"Ctrl+Alt+A reads as Alt+A", "\x1b\x01", "\xc2\x81", Mods(0, 30, false, true, true, 0, 30)},
      {"Alt+Enter", "\x1b\r", "\xc2\x8d", Al(0, 28, 0, 28)},
      {"Alt+Tab", "\x1b\t", "\xc2\x89", Al(0, 15, 0, 165)},
  };
  for (const Case& c : table) {
    // Walks pointers to the two spellings, not copies, so that the trace below can tell by address
    // which one is being tried.
    for (const std::string* bytes : {&c.escaped, &c.eighthBit}) {
      SCOPED_TRACE(std::string(c.key) + (bytes == &c.escaped ? " after ESC" : " as C1"));
      Decoder d;
      d.type(*bytes);
      ASSERT_EQ(d.events.size(), 2u);
      EXPECT_EQ(describe(d.events[0]), describe(c.press));
      // Only the fact of the release is checked here; its other fields are covered by the legacy
      // tables.
      EXPECT_TRUE(d.events[1].released);
    }
  }
}

// A terminal in an 8-bit character set: each byte from 0x80 up is the locale's character.
TEST(KeyDecoder, TerminalInLatin1) {
  KeyDecoderOptions options;
  // Bytes from 0x80 up are now looked up one at a time in upperHalf instead of being joined into
  // UTF-8 characters.
  options.utf8 = false;
  // Index 0 stands for byte 0x80. Latin-1 bytes equal their code points, so the map is the
  // identity: byte 0xE9 is index 0x69 and gives U+00E9, which the table expects as code 130.
  for (std::size_t i = 0; i < options.upperHalf.size(); ++i) options.upperHalf[i] = 0x80 + i;
  const std::vector<KeyCase> table = {
      {"a", "a", P(0, 30, 'a', 30)},
      {"e acute", "\xe9", P(0, 0, 130, 0)},
      {"one half", "\xbd", P(0, 0, 171, 0)},
      {"Alt+a as the 8th bit is a acute", "\xe1", P(0, 0, 160, 0)},
      {"Ctrl+Alt+P as the C1 byte", "\x90", Ct(0xE1, 69, kNoKeystroke, 0)},
      {"Ctrl+Alt+B as the C1 byte", "\x82", Ct(0xE0, 70, 0, 0)},
      {"Ctrl+Alt+A after ESC", "\x1b\x01", Mods(0, 30, false, true, true, 0, 30)},
      {"F10", "\x1b[21~", P(0, 68, 0, 68)},
  };
  expectLegacyTable("latin-1", table, options);

  // UTF-8 bytes are two characters there; a byte the character set leaves out is nothing.
  options.upperHalf[0xFF - 0x80] = 0;
  // Built only now because the wrapper takes its options by value; a decoder made before the entry
  // was cleared would still map 0xFF.
  Decoder d(options);
  // 0xC4 would open a two-byte character in UTF-8. Here it is A with diaeresis, code 142, then
  // 0xE9 is e acute, code 130, and 0xFF has no character.
  d.type("\xc4\xe9\xff");
  std::vector<int> typed;
  for (const KeyEvent& e : d.events) {
    // Each character also brings a release, which has no keystroke to collect.
    if (!e.released) typed.push_back(e.keystroke.code);
  }
  EXPECT_EQ(typed, (std::vector<int>{142, 130}));
}

TEST(KeyDecoder, TerminalWhoseBackspaceSendsCtrlH) {
  KeyDecoderOptions options;
  // Exchanges the roles of the two bytes: by default 0x7f is Backspace with code 8 and 0x08 is
  // Ctrl+H on make code 35. With the option both belong to make code 14, and 0x7f becomes
  // Ctrl+Backspace with code 127.
  options.backspaceSendsCtrlH = true;
  const std::vector<KeyCase> table = {
      {"Backspace", "\x08", P(0, 14, 8, 14)},
      {"Ctrl+Backspace", "\x7f", Ct(0, 14, 127, 14)},
  };
  expectLegacyTable("erase ^H", table, options);
}

// With the kitty protocol's event types every sequence is one event: presses and releases come
// as the terminal sends them, and none is made up.
TEST(KeyDecoder, KittyKeyboardProtocol) {
  struct Case {
    const char* key;
    std::string bytes;
    // Whether the sequence reports a release; the press beside it then has no keystroke.
    bool released;
    Press press;
  };
  // The form is ESC[ key:shifted:base ; modifiers:event ; text u, with parts left out at will.
  // Event 2 is a repeat and 3 a release. The modifiers, less one, add 64 for Caps Lock and 128 for
  // NumLock to xterm's bits, so 65 is Caps Lock alone and types 'A' without Shift. In 1089::99;5
  // the key is a Cyrillic letter and the shifted part is empty; base key 99, 'c', gives make code
  // 46 and, with Ctrl, code 3. Pause by itself is expected with Ctrl set, and with Ctrl held it
  // becomes Ctrl+Break.
  const std::vector<Case> table = {
      {"a", "\x1b[97u", false, P(0, 30, 'a', 30)},
      {"a released", "\x1b[97;1:3u", true, P(0, 30, kNoKeystroke, 0)},
      {"a repeated counts as a press", "\x1b[97;1:2u", false, P(0, 30, 'a', 30)},
      {"Shift+a with its text", "\x1b[97;2;65u", false, Sh(0, 30, 'A', 30)},
      {"Shift+a with its shifted key", "\x1b[97:65;2u", false, Sh(0, 30, 'A', 30)},
      {"Shift+a alone", "\x1b[97;2u", false, Sh(0, 30, 'A', 30)},
      {"Shift+1 alone", "\x1b[49;2u", false, Sh(0, 2, '!', 2)},
      {"a with Caps Lock", "\x1b[97;65u", false, P(0, 30, 'A', 30)},
      {"Ctrl+a", "\x1b[97;5u", false, Ct(0, 30, 1, 30)},
      {"Ctrl+Shift+a", "\x1b[97;6u", false, Mods(0, 30, true, true, false, 1, 30)},
      {"Ctrl+C on a Cyrillic layout", "\x1b[1089::99;5u", false, Ct(0, 46, 3, 46)},
      {"Alt+f", "\x1b[102;3u", false, Al(0, 33, 0, 33)},
      {"e acute key of another layout", "\x1b[233u", false, P(0, 0, 130, 0)},
      {"text with no key", "\x1b[0;;233u", false, P(0, 0, 130, 0)},
      {"Esc", "\x1b[27u", false, P(0, 1, 27, 1)},
      {"Enter", "\x1b[13u", false, P(0, 28, 13, 28)},
      {"Ctrl+Enter", "\x1b[13;5u", false, Ct(0, 28, 10, 28)},
      {"Backspace", "\x1b[127u", false, P(0, 14, 8, 14)},
      {"Ctrl+Backspace", "\x1b[127;5u", false, Ct(0, 14, 127, 14)},
      {"Tab", "\x1b[9u", false, P(0, 15, 9, 15)},
      {"Shift+Tab", "\x1b[9;2u", false, Sh(0, 15, 0, 15)},
      {"Up", "\x1b[A", false, P(0xE0, 72, 224, 72)},
      {"Up released", "\x1b[1;1:3A", true, P(0xE0, 72, kNoKeystroke, 0)},
      {"F3", "\x1b[13~", false, P(0, 61, 0, 61)},
      {"F10 released", "\x1b[21;1:3~", true, P(0, 68, kNoKeystroke, 0)},
      {"Shift+F10", "\x1b[21;2~", false, Sh(0, 68, 0, 93)},
      {"Pause", "\x1b[57362u", false, Ct(0xE1, 69, kNoKeystroke, 0)},
      {"Pause released", "\x1b[57362;1:3u", true, Ct(0xE1, 69, kNoKeystroke, 0)},
      {"Ctrl+Pause is Ctrl+Break", "\x1b[57362;5u", false, Ct(0xE0, 70, 0, 0)},
      {"Ctrl+NumLock", "\x1b[57360;5u", false, Ct(0, 69, kNoKeystroke, 0)},
      {"NumLock", "\x1b[57360u", false, P(0, 69, kNoKeystroke, 0)},
      {"PrtSc", "\x1b[57361u", false, P(0xE0, 55, kNoKeystroke, 0)},
      {"Ctrl+PrtSc", "\x1b[57361;5u", false, Ct(0xE0, 55, 0, 114)},
      {"Caps Lock", "\x1b[57358u", false, P(0, 58, kNoKeystroke, 0)},
      {"Scroll Lock", "\x1b[57359u", false, P(0, 70, kNoKeystroke, 0)},
      {"left Shift", "\x1b[57441;2u", false, Sh(0, 42, kNoKeystroke, 0)},
      {"left Shift released", "\x1b[57441;1:3u", true, P(0, 42, kNoKeystroke, 0)},
      {"right Shift", "\x1b[57447;2u", false, Sh(0, 54, kNoKeystroke, 0)},
      {"left Ctrl", "\x1b[57442;5u", false, Ct(0, 29, kNoKeystroke, 0)},
      {"right Ctrl", "\x1b[57448;5u", false, Ct(0xE0, 29, kNoKeystroke, 0)},
      {"left Alt", "\x1b[57443;3u", false, Al(0, 56, kNoKeystroke, 0)},
      {"right Alt", "\x1b[57449;3u", false, Al(0xE0, 56, kNoKeystroke, 0)},
      {"keypad 1 with NumLock", "\x1b[57400;129u", false, P(0, 79, '1', 79)},
      {"keypad End", "\x1b[57424u", false, P(0, 79, 0, 79)},
      {"keypad Enter", "\x1b[57414u", false, P(0xE0, 28, 13, 224)},
      {"Ctrl+keypad star", "\x1b[57411;5u", false, Ct(0, 55, 0, 150)},
      {"Ctrl+Alt+B is Ctrl+Break here too", "\x1b[98;7u", false, Ct(0xE0, 70, 0, 0)},
  };
  KeyDecoderOptions options;
  // Stops the decoder from adding a release after each key sequence, as the terminal reports its
  // own.
  options.releasesReported = true;
  for (const Case& c : table) {
    SCOPED_TRACE(std::string("kitty: ") + c.key);
    Decoder d(options);
    d.type(c.bytes);
    // Also catches a made-up release, which would show as a second event after a press.
    ASSERT_EQ(d.events.size(), 1u);
    EXPECT_EQ(describe(d.events[0]), describe(c.press, c.released));
  }
}

// A bare character has no event field and no release will follow it from the terminal, so the
// decoder still supplies one even with releasesReported set. Without it the key would seem held
// down.
TEST(KeyDecoder, PlainTextOnAKittyTerminalStillGetsItsRelease) {
  KeyDecoderOptions options;
  options.releasesReported = true;
  Decoder d(options);
  d.type("x");
  ASSERT_EQ(d.events.size(), 2u);
  EXPECT_FALSE(d.events[0].released);
  EXPECT_TRUE(d.events[1].released);
}

TEST(KeyDecoder, AnswersToQueriesAreRepliesNotKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    TerminalReply::Kind kind;
    // The number taken from the answer: the flags, the first device attribute (62 out of 62;22),
    // the cursor style, or the state of the mode. A refused style request, marked by 0 before $r,
    // gives -1.
    int value;
    // Stays 0 for answers that name no mode, so only the privateMode rows set it: ESC[?1036;2$y is
    // mode 1036 with value 2.
    int mode = 0;
  };
  const std::vector<Case> table = {
      {"keyboard flags", "\x1b[?31u", TerminalReply::Kind::keyboardFlags, 31},
      {"no flags yet", "\x1b[?0u", TerminalReply::Kind::keyboardFlags, 0},
      {"device attributes", "\x1b[?62;22c", TerminalReply::Kind::deviceAttributes, 62},
      {"cursor style", "\x1bP1$r2 q\x1b\\", TerminalReply::Kind::cursorStyle, 2},
      {"cursor style blinking underline", "\x1bP1$r3 q\x1b\\", TerminalReply::Kind::cursorStyle, 3},
      {"cursor style refused", "\x1bP0$r\x1b\\", TerminalReply::Kind::cursorStyle, -1},
      {"xterm's Alt as ESC, off", "\x1b[?1036;2$y", TerminalReply::Kind::privateMode, 2, 1036},
      {"a mode not known", "\x1b[?1036;0$y", TerminalReply::Kind::privateMode, 0, 1036},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    Decoder d;
    d.type(c.bytes);
    // The question mark after ESC [ is what tells ESC[?31u from a kitty key, which ends in u too;
    // nothing of an answer may come out as typing.
    EXPECT_TRUE(d.events.empty());
    ASSERT_EQ(d.replies.size(), 1u);
    EXPECT_EQ(d.replies[0].kind, c.kind);
    EXPECT_EQ(d.replies[0].value, c.value);
    EXPECT_EQ(d.replies[0].mode, c.mode);
  }
}

// Keys typed around a late answer all arrive, in order.
TEST(KeyDecoder, LateAnswersAmongKeysLoseNoKey) {
  Decoder d;
  // All of it goes in with one feed, so no timeout separates keys from answers: the decoder must
  // find the end of each answer from the bytes alone.
  d.type(
      "1\x1b[?1;2c"
      "2\x1bP1$r0 q\x1b\\"
      "3\x1b[?1036;2$y"
      "4");
  std::string typed;
  for (const KeyEvent& e : d.events) {
    if (!e.released) typed += static_cast<char>(e.keystroke.code);
  }
  EXPECT_EQ(typed, "1234");
  EXPECT_EQ(d.replies.size(), 3u);
}

// What has no PC key gives nothing at all, and the next key comes through.
TEST(KeyDecoder, UnknownAndInvalidInputIsDropped) {
  // Covers sequences with no key here, malformed UTF-8, input cut short, and sequences too long to
  // hold. ESC[1;5 gives nothing when the time runs out, unlike a bare ESC[, which becomes Alt+[.
  // An over-long sequence must be swallowed up to and including its final byte; if the decoder
  // gave up midway, the rest, such as '1' or '~', would be typed as text.
  const std::vector<std::pair<const char*, std::string>> table = {
      {"unknown tilde number", "\x1b[999~"},
      {"unknown final", "\x1b[1;5X"},
      {"intermediate byte", "\x1b[2 q"},
      {"F13 of the kitty protocol", "\x1b[57376u"},
      {"media key", "\x1b[57428u"},
      {"euro sign (not in code page 437)", "\xe2\x82\xac"},
      {"smiley (only shown, never typed)", "\xe2\x98\xba"},
      {"lone continuation byte", "\x80"},
      {"invalid lead byte", "\xff"},
      {"overlong slash", "\xc0\xaf"},
      {"overlong three-byte", "\xe0\x80\xaf"},
      {"surrogate", "\xed\xa0\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80"},
      {"truncated CSI", "\x1b[1;5"},
      {"truncated character", "\xe2\x82"},
      {"truncated DCS answer", "\x1bP1$r2 "},
      {"other private answer", "\x1b[>1;2c"},
      {"bracketed paste marks", "\x1b[200~\x1b[201~"},
      {"over-long CSI", "\x1b[" + std::string(70, '1') + "~"},
      {"over-long CSI with a letter final", "\x1b[" + std::string(100, '1') + "A"},
      {"over-long CSI of separators", "\x1b[" + std::string(70, ';') + "u"},
      {"over-long SS3", "\x1bO" + std::string(70, '1') + "P"},
      {"over-long DCS answer", "\x1bP1$r" + std::string(300, '2') + " q\x1b\\"},
  };
  for (const auto& [name, bytes] : table) {
    SCOPED_TRACE(name);
    Decoder d;
    d.type(bytes);
    EXPECT_TRUE(d.events.empty());
    // Uses the same decoder on purpose: if the dropped input had left it inside a sequence, this
    // letter would be swallowed or misread.
    d.type("z");
    ASSERT_EQ(d.events.size(), 2u);
    EXPECT_EQ(d.events[0].keystroke.code, 'z');
  }
}

// 0xC3 promises a continuation byte from 0x80 to 0xBF, and '(' is 0x28. The lead byte is dropped
// without an event, while '(' is read again as a character of its own.
TEST(KeyDecoder, AnInvalidByteInsideACharacterStartsAfresh) {
  Decoder d;
  d.type("\xc3(");
  ASSERT_EQ(d.events.size(), 2u);
  EXPECT_EQ(d.events[0].keystroke.code, '(');
}

TEST(KeyDecoder, ABrokenSequenceGivesWayToTheNextOne) {
  Decoder d;
  // An ESC inside an unfinished sequence abandons it and opens a new one, so only Down is reported
  // and none of "[1;" is typed.
  d.type("\x1b[1;\x1b[B");
  ASSERT_EQ(d.events.size(), 2u);
  // Comparing Keystroke values also requires the redirected flag to be false, which describe()
  // would not show.
  EXPECT_EQ(d.events[0].keystroke, (Keystroke{224, 80}));
}

TEST(KeyDecoder, AltShiftPFollowedByTypingIsNotTakenForAnAnswer) {
  Decoder d;
  // ESC P opens an answer, but the answers listed above go on with a digit and $r. The x rules
  // that out, so the held bytes turn into Alt+Shift+P and x is typed normally.
  d.type("\x1bPx");
  ASSERT_EQ(d.events.size(), 4u);
  EXPECT_EQ(d.events[0].keystroke, (Keystroke{0, 25}));
  // Presses sit at even indexes, as each is followed at once by its release.
  EXPECT_EQ(d.events[2].keystroke, (Keystroke{'x', 45}));
}

TEST(KeyDecoder, LoneEscWaitsForItsTimeout) {
  Decoder d;
  KeyDecoder& raw = d.raw();
  // With nothing pending there is no timeout, so a caller can tell that it has no deadline to wait
  // for.
  EXPECT_EQ(raw.msUntilTimeout(), std::nullopt);
  raw.feed("\x1b");
  EXPECT_EQ(raw.msUntilTimeout(), 50u);
  raw.elapsed(20);
  EXPECT_EQ(raw.msUntilTimeout(), 30u);
  // 20 + 29 = 49, one short of the 50, so the Esc must still be held back; the next step reaches
  // the limit exactly and releases it.
  raw.elapsed(29);
  EXPECT_TRUE(d.events.empty());
  raw.elapsed(1);
  ASSERT_EQ(d.events.size(), 2u);
  EXPECT_EQ(d.events[0].keystroke, (Keystroke{27, 1}));
  EXPECT_EQ(raw.msUntilTimeout(), std::nullopt);
}

// 60 pass in total, more than the 50 allowed, yet the key stays whole because the arrival of "["
// starts the timeout anew. Both waits of 30 are within it.
TEST(KeyDecoder, SequenceSplitAcrossReadsWithinTheTimeoutIsOneKey) {
  Decoder d;
  KeyDecoder& raw = d.raw();
  raw.feed("\x1b");
  raw.elapsed(30);
  raw.feed("[");
  raw.elapsed(30);
  raw.feed("21~");
  // No time passes after the last byte: a complete sequence is reported at once, without waiting
  // for the timeout.
  ASSERT_EQ(d.events.size(), 2u);
  EXPECT_EQ(d.events[0].keystroke, (Keystroke{0, 68}));
}

TEST(KeyDecoder, EscAfterTheTimeoutThenTextIsEscAndText) {
  Decoder d;
  KeyDecoder& raw = d.raw();
  raw.feed("\x1b");
  // Reaching exactly 50 is enough to make the Esc a key, so the bytes that follow are plain text
  // and not the sequence for Up.
  raw.elapsed(50);
  raw.feed("[A");
  // Three keys, each a press and a release: Esc, '[' and 'A'.
  ASSERT_EQ(d.events.size(), 6u);
  EXPECT_EQ(d.events[0].keystroke, (Keystroke{27, 1}));
  EXPECT_EQ(d.events[2].keystroke, (Keystroke{'[', 26}));
  EXPECT_EQ(d.events[4].keystroke, (Keystroke{'A', 30}));
}

// Garbage of every kind, a megabyte of it, and the decoder still reads the next key right.
TEST(KeyDecoder, AMegabyteOfGarbageLeavesItWorking) {
  // A fixed seed makes the generator give the same bytes on each run, so a failure can be
  // repeated.
  std::mt19937 random(12345);
  std::string garbage(1 << 20, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  // Sprinkle introducers so that every state is visited often.
  for (std::size_t i = 0; i < garbage.size(); i += 97) garbage[i] = '\x1b';
  Decoder d;
  d.raw().feed(garbage);
  // The garbage may end inside a sequence; this lets it lapse so that it can't absorb the key
  // below.
  d.raw().elapsed(1000);
  // Drops whatever the garbage typed, so that the count below covers only F10.
  d.events.clear();
  d.type("\x1b[21~");
  ASSERT_EQ(d.events.size(), 2u);
  EXPECT_EQ(d.events[0].keystroke, (Keystroke{0, 68}));
}

TEST(KeyDecoder, PastedTextArrivesInOrder) {
  Decoder d;
  // Holds only characters whose keystroke code equals the byte sent, with Enter as 13, so the
  // codes can be joined and compared with the input. A 0x7f would come back as 8.
  const std::string text = "12345 Hello\r";
  d.type(text);
  std::string typed;
  for (const KeyEvent& e : d.events) {
    if (!e.released) typed += static_cast<char>(e.keystroke.code);
  }
  EXPECT_EQ(typed, text);
}

}  // namespace
}  // namespace tessavox
