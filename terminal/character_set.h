#pragma once
// The character set the terminal is written and read in: the locale's. In UTF-8 the screen's glyphs
// go out as themselves; in a single-byte set (ISO-8859-1, KOI8-R, ...) each glyph the set has goes
// out as its byte, and every other one as an ASCII stand-in.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessavox {

// The name of the character set of the locale that LC_ALL, LC_CTYPE and LANG name ("UTF-8",
// "ISO-8859-1", "ANSI_X3.4-1968" for the C locale). A locale that is not installed still says its
// set in its name ("en_US.UTF-8"); a name without one is the C locale's ASCII.
std::string localeCodeset();

// The character set a locale's name gives when the locale itself is not to be had.
std::string codesetOfLocaleName(std::string_view name);

// The ASCII stand-in for a code page 437 code, for a character set that lacks its glyph: printable
// ASCII as itself, box and rule characters as + - = |, shades and blocks as #, arrows and triangles
// by their direction, letters with marks and Greek letters as the plain letter nearest, other
// signs by their look, and the rest as *.
char asciiStandIn(std::uint8_t code);

// How the screen's glyphs are written, and typed bytes read, in one character set.
class CharacterSet {
 public:
  // UTF-8.
  CharacterSet();
  // The set of that name (the names iconv knows); empty is UTF-8, and a set iconv does not know is
  // taken for ASCII.
  explicit CharacterSet(std::string_view codeset);

  // Whether the set is UTF-8.
  bool utf8() const { return utf8_; }
  // The bytes that show a code on the terminal: its glyph, or its ASCII stand-in. Never a control
  // byte (C0, DEL, or in a single-byte set C1).
  std::string_view glyph(std::uint8_t code) const;
  // Without UTF-8: the Unicode character of each byte 0x80-0xFF, 0 where the byte stands for none
  // (all 0 in ASCII and in sets of more than one byte a character).
  const std::array<char32_t, 128>& upperHalf() const { return upperHalf_; }

 private:
  bool utf8_ = true;                       // UTF-8: glyph() gives the glyphs themselves
  std::array<char, 256> single_{};         // otherwise each code's one byte
  std::array<char32_t, 128> upperHalf_{};  // what typed bytes 0x80-0xFF stand for
};

}  // namespace tessavox
