#pragma once
// Code page 437, the PC's character set, and its Unicode glyphs: what the screen shows and what a
// typed character becomes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessavox {

// The Unicode glyph the PC shows for a code; control codes 1-31 and 127 as their symbols
// (1 is ☺, 127 is ⌂), 0 and 255 as blanks.
char32_t cp437Glyph(std::uint8_t code);

// The same glyph as UTF-8 bytes (1 to 3), ready to send to a terminal; never a control byte.
std::string_view cp437GlyphUtf8(std::uint8_t code);

// The code a typed Unicode character has in code page 437: printable ASCII as itself and the
// characters of codes 128-255; nothing for the rest (control-code symbols included, so that a typed
// arrow never becomes a control key).
std::optional<std::uint8_t> cp437FromUnicode(char32_t character);

}  // namespace tessavox
