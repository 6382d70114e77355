#include "terminal/character_set.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tessavox {
namespace {

TEST(CharacterSet, GlyphsAreWrittenInTheSetWhereItHasThemAndAsStandInsElsewhere) {
  struct Case {
    const char* codeset;
    std::uint8_t code;
    std::string bytes;
  };
  const Case table[] = {
      {"UTF-8", 0x01, "\u263A"},  // ☺
      {"utf8", 0xC4, "\u2500"},   // ─, the name spelt as some systems do
      {"", 0x82, "\u00E9"},       // é: no name is UTF-8
      {"ISO-8859-1", 'A', "A"},
      {"ISO-8859-1", 0x82, "\xE9"},   // é
      {"ISO-8859-1", 0xE1, "\xDF"},   // ß
      {"ISO-8859-1", 0xFF, "\xA0"},   // the no-break blank
      {"ISO-8859-1", 0x01, "o"},      // ☺ is not in Latin-1
      {"ISO-8859-1", 0x04, "*"},      // ♦
      {"ISO-8859-1", 0x1B, "<"},      // ←
      {"ISO-8859-1", 0xC4, "-"},      // ─
      {"ISO-8859-1", 0xCD, "="},      // ═
      {"ISO-8859-1", 0xBA, "|"},      // ║
      {"ISO-8859-1", 0xC9, "+"},      // ╔
      {"ISO-8859-1", 0xB1, "#"},      // ▒
      {"ISO-8859-1", 0xE0, "a"},      // α
      {"ISO-8859-1", 0x7F, "^"},      // ⌂
      {"ANSI_X3.4-1968", 0x82, "e"},  // the C locale's ASCII: é as e
      {"ANSI_X3.4-1968", 0x00, " "},
      {"ANSI_X3.4-1968", 0xFF, " "},
      {"KOI8-R", 0xC4, "-"},                // KOI8-R has ─, but at 0x80, where C1 controls are
      {"KOI8-R", 0xB3, "|"},                // │ is 0x81 there: a stand-in too
      {"TESSAVOX-NO-SUCH-SET", 0x82, "e"},  // a set iconv does not know: ASCII
  };
  for (const Case& c : table) {
    SCOPED_TRACE(std::string(c.codeset) + " code " + std::to_string(c.code));
    const CharacterSet set(c.codeset);
    EXPECT_EQ(set.glyph(c.code), c.bytes);
  }
}

// No glyph of any set, stand-ins included, is a byte that a terminal acts on.
TEST(CharacterSet, NoGlyphIsAControlByte) {
  for (const char* codeset : {"UTF-8", "ISO-8859-1", "ISO-8859-15", "CP1252", "KOI8-R", "ANSI_X3.4-1968", "EUC-JP"}) {
    SCOPED_TRACE(codeset);
    const CharacterSet set(codeset);
    for (int code = 0; code < 256; ++code) {
      const std::string_view glyph = set.glyph(static_cast<std::uint8_t>(code));
      ASSERT_FALSE(glyph.empty()) << code;
      if (set.utf8()) continue;
      ASSERT_EQ(glyph.size(), 1u) << code;
      const auto b = static_cast<unsigned char>(glyph[0]);
      EXPECT_FALSE(b < 0x20 || (b >= 0x7F && b < 0xA0)) << "code " << code << " gives " << int{b};
    }
  }
}

TEST(CharacterSet, TypedBytesAreReadInTheSet) {
  struct Case {
    const char* codeset;
    unsigned char byte;
    char32_t character;
  };
  const Case table[] = {
      {"ISO-8859-1", 0xE9, U'\u00E9'},   // é
      {"ISO-8859-1", 0x90, U'\u0090'},   // a C1 control, as xterm's 8-bit Ctrl+Alt+P sends it
      {"ISO-8859-15", 0xA4, U'\u20AC'},  // €
      {"KOI8-R", 0xC1, U'\u0430'},       // а
      {"ANSI_X3.4-1968", 0xE9, 0},       // ASCII has no upper half
      {"EUC-JP", 0xA4, 0},               // a byte of a two-byte character is none on its own
  };
  for (const Case& c : table) {
    SCOPED_TRACE(std::string(c.codeset) + " byte " + std::to_string(c.byte));
    const CharacterSet set(c.codeset);
    EXPECT_FALSE(set.utf8());
    EXPECT_EQ(set.upperHalf()[c.byte - 0x80], c.character);
  }
  EXPECT_TRUE(CharacterSet("UTF-8").utf8());
}

TEST(CharacterSet, ALocaleNameSaysItsSet) {
  const std::pair<const char*, const char*> table[] = {
      {"en_US.UTF-8", "UTF-8"},    {"de_DE.ISO-8859-15@euro", "ISO-8859-15"},
      {"C", "ANSI_X3.4-1968"},     {"POSIX", "ANSI_X3.4-1968"},
      {"fr_FR", "ANSI_X3.4-1968"},
  };
  for (const auto& [name, codeset] : table) {
    SCOPED_TRACE(name);
    EXPECT_EQ(codesetOfLocaleName(name), codeset);
  }
}

// The stand-ins of the code page's upper half as docs/terminals.md lists them, row by row.
TEST(CharacterSet, StandInsOfTheLettersAreThePlainLetters) {
  const std::pair<std::uint8_t, char> table[] = {
      {0x80, 'C'}, {0x81, 'u'}, {0x8E, 'A'}, {0x90, 'E'}, {0x99, 'O'}, {0x9A, 'U'},
      {0xA4, 'n'}, {0xA5, 'N'}, {0xE1, 's'}, {0xE4, 'S'}, {0xEA, 'O'},
  };
  for (const auto& [code, standIn] : table) {
    SCOPED_TRACE(int{code});
    EXPECT_EQ(asciiStandIn(code), standIn);
  }
  for (int code = 0x20; code < 0x7F; ++code) EXPECT_EQ(asciiStandIn(static_cast<std::uint8_t>(code)), code);
}

}  // namespace
}  // namespace tessavox
