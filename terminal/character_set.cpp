#include "terminal/character_set.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <cctype>
#include <clocale>
#include <cstdlib>

#include "runtime/os.h"
#include "terminal/code_page_437.h"

namespace tessavox {
namespace {

// The stand-ins of the control codes' symbols 0-31: ☺ ☻ ○ as o, the blocks ◘ ◙ ▬ as #, arrows and
// triangles by their direction, ‼ ¶ § ∟ as ! P S L, the other symbols as *.
constexpr std::string_view kControlStandIns =
    " oo*****#o#*****"
    "><|!PS#|^v><L-^v";

// The stand-ins of codes 128-255, a row of 16 codes per line.
constexpr std::string_view kUpperStandIns =
    "CueaaaaceeeiiiAA"   // 80: Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    "EaAooouuyOUcLYPf"   // 90: É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    "aiounNao?--**!<>"   // A0: á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
    "###|++++++|+++++"   // B0: ░ ▒ ▓ │ ┤ ╡ ╢ ╖ ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    "++++-++++++++=++"   // C0: └ ┴ ┬ ├ ─ ┼ ╞ ╟ ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    "+++++++++++#####"   // D0: ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫ ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    "asGpSsutFOOd8fen"   // E0: α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
    "=+><||/~o..vn2# ";  // F0: ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ and the no-break blank
static_assert(kControlStandIns.size() == 32 && kUpperStandIns.size() == 128);

constexpr char kHouseStandIn = '^';  // 127, ⌂

bool isUtf8Name(std::string_view codeset) {
  std::string letters;
  for (const char c : codeset) {
    if (c != '-' && c != '_') letters += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return letters.empty() || letters == "UTF8";
}

// A byte that some terminal takes for a control instead of a character.
bool isControlByte(unsigned char b) { return b < 0x20 || (b >= 0x7F && b < 0xA0); }

// One conversion of iconv, from its state at rest; what it gives, or empty when the input has no
// character in the target set.
std::string convert(iconv_t cd, std::string_view in) {
  char out[16];
  char* inp = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  char* outp = out;
  std::size_t outLeft = sizeof out;
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (::iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) {
    return {};
  }
  if (::iconv(cd, nullptr, nullptr, &outp, &outLeft) == static_cast<std::size_t>(-1)) return {};
  return std::string(out, static_cast<std::size_t>(outp - out));
}

std::string utf32(char32_t c) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((c >> (8 * i)) & 0xFF);
  return bytes;
}

// An iconv descriptor that closes itself.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::string codesetOfLocaleName(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return "ANSI_X3.4-1968";
  const std::string_view set = name.substr(dot + 1);
  return std::string(set.substr(0, set.find('@')));
}

std::string localeCodeset() {
  if (const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    std::string codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
    return codeset;
  }
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (const std::string_view value = environmentValue(variable); !value.empty()) return codesetOfLocaleName(value);
  }
  return codesetOfLocaleName("C");
}

char asciiStandIn(std::uint8_t code) {
  if (code < 0x20) return kControlStandIns[code];
  if (code < 0x7F) return static_cast<char>(code);
  if (code == 0x7F) return kHouseStandIn;
  return kUpperStandIns[code - 0x80];
}

CharacterSet::CharacterSet() = default;

CharacterSet::CharacterSet(std::string_view codeset) : utf8_(isUtf8Name(codeset)) {
  if (utf8_) return;
  const std::string name(codeset);
  const Converter toSet(name.c_str(), "UTF-32LE");
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    single_[c] = asciiStandIn(c);
    if (!toSet.ok() || (code >= 0x20 && code < 0x7F)) continue;
    // A glyph of more than one byte could be of double width, and a C1 byte a control.
    const std::string bytes = convert(toSet.get(), utf32(cp437Glyph(c)));
    if (bytes.size() == 1 && !isControlByte(static_cast<unsigned char>(bytes[0]))) single_[c] = bytes[0];
  }
  const Converter fromSet("UTF-32LE", name.c_str());
  if (!fromSet.ok()) return;
  for (int b = 0x80; b < 0x100; ++b) {
    const std::string c = convert(fromSet.get(), std::string(1, static_cast<char>(b)));
    if (c.size() != 4) continue;
    char32_t unicode = 0;
    for (int i = 3; i >= 0; --i) unicode = (unicode << 8) | static_cast<unsigned char>(c[static_cast<std::size_t>(i)]);
    upperHalf_[static_cast<std::size_t>(b - 0x80)] = unicode;
  }
}

std::string_view CharacterSet::glyph(std::uint8_t code) const {
  if (utf8_) return cp437GlyphUtf8(code);
  return {&single_[code], 1};
}

}  // namespace tessavox
