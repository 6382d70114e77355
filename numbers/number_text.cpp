#include "numbers/number_text.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace tessavox {
namespace {

// Digits beyond this many only scale the value.
constexpr int kSignificantDigits = 18;
// Past this the exponent cannot matter any more: 18 digits times 10^±100000 is 0 or infinite.
constexpr long kExponentLimit = 100000;
// Half way between the largest single and 2^128: from here on the single rounds to infinity.
constexpr double kSingleOverflow = 0x1.ffffffp127;

// Blanks around a number and inside an &H / &O number's surroundings.
bool isOuterBlank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n'; }
// Blanks ignored anywhere inside a decimal number.
bool isInnerBlank(std::uint8_t c) { return isOuterBlank(c) || c == '\r'; }
bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
std::uint8_t upper(std::uint8_t c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// Value of c as a digit of the base, or -1.
int digitValue(std::uint8_t c, int base) {
  int v = -1;
  if (isDigit(c)) {
    v = c - '0';
  } else if (upper(c) >= 'A' && upper(c) <= 'F') {
    v = upper(c) - 'A' + 10;
  }
  return v < base ? v : -1;
}

long saturate(long v) {
  if (v > kExponentLimit) return kExponentLimit;
  if (v < -kExponentLimit) return -kExponentLimit;
  return v;
}

// The line with a read position; the end reads as 0, which no rule accepts.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  std::uint8_t peek() const { return pos_ < text_.size() ? static_cast<std::uint8_t>(text_[pos_]) : 0; }
  bool atEnd() const { return pos_ >= text_.size(); }
  void advance() { ++pos_; }
  void skipOuterBlanks() {
    while (!atEnd() && isOuterBlank(peek())) ++pos_;
  }
  void skipInnerBlanks() {
    while (!atEnd() && isInnerBlank(peek())) ++pos_;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// What a type mark asks of the number it follows.
enum class Mark : std::uint8_t { none, single, integer16, integer32 };

Mark readMark(Scanner& s) {
  Mark mark = Mark::none;
  switch (s.peek()) {
    case '!':
    case '#':
      mark = Mark::single;
      break;
    case '%':
      mark = Mark::integer16;
      break;
    case '&':
      mark = Mark::integer32;
      break;
    default:
      return Mark::none;
  }
  s.advance();
  return mark;
}

// Whether a whole number without point and exponent suits the mark.
bool fitsMark(Mark mark, double value) {
  switch (mark) {
    case Mark::integer16:
      return value >= -32768.0 && value <= 32767.0;
    case Mark::integer32:
      return value >= -2147483648.0 && value <= 2147483647.0;
    default:
      return true;
  }
}

// After the number and its mark only blanks may follow.
bool onlyBlanksLeft(Scanner& s) {
  s.skipOuterBlanks();
  return s.atEnd();
}

NumberText single(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= kSingleOverflow) {
    return {0, NumberFailure::overflow};
  }
  const float rounded = static_cast<float>(value);
  // No negative zero: "-0" and "-1E-50" read as 0.
  return {rounded == 0 ? 0.0f : rounded, NumberFailure::none};
}

// &H, &O and & numbers; the scanner stands after the ampersand.
NumberText readOtherBase(Scanner& s) {
  int base = 8;
  if (upper(s.peek()) == 'H') {
    base = 16;
    s.advance();
  } else if (upper(s.peek()) == 'O') {
    s.advance();
  }
  std::uint64_t value = 0;
  bool tooWide = false;
  for (int d = digitValue(s.peek(), base); d >= 0; d = digitValue(s.peek(), base)) {
    if (!tooWide) {
      value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
      tooWide = value > 0xFFFFFFFFu;
    }
    s.advance();
  }
  const Mark mark = readMark(s);
  if (!onlyBlanksLeft(s)) return {0, NumberFailure::redo};
  if (tooWide) return {0, NumberFailure::overflow};

  double number = 0;
  if (value <= 0xFFFFu) {
    // 16-bit values are signed, except that the & mark keeps them as typed.
    number = mark == Mark::integer32 ? static_cast<double>(value)
                                     : static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  } else {
    number = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }
  if (!fitsMark(mark, number)) return {0, NumberFailure::typeMismatch};
  return single(number);
}

// The significant digits and the power of ten that scales them.
struct Decimal {
  std::array<char, kSignificantDigits> digits{};  // without leading zeros
  int count = 0;                                  // significant digits kept
  long scale = 0;                                 // power of ten of the last kept digit
};

// The nearest double of a decimal; the C library's conversion is correctly rounded.
double nearestDouble(const Decimal& d) {
  if (d.count == 0) return 0;
  // Up to 18 digits, "e", a sign, six exponent digits and the terminator.
  std::array<char, kSignificantDigits + 10> text{};
  int n = 0;
  for (int i = 0; i < d.count; ++i) text[n++] = d.digits[i];
  std::snprintf(text.data() + n, text.size() - n, "e%ld", saturate(d.scale));
  return std::strtod(text.data(), nullptr);
}

// The power of ten after an E or a D: a sign, then digits, with blanks allowed between them; its
// magnitude saturated. None when no exponent letter follows.
std::optional<long> readExponent(Scanner& s) {
  const std::uint8_t e = upper(s.peek());
  if (e != 'E' && e != 'D') return std::nullopt;
  s.advance();
  s.skipInnerBlanks();
  bool negative = false;
  if (s.peek() == '+' || s.peek() == '-') {
    negative = s.peek() == '-';
    s.advance();
  }
  long power = 0;
  for (;;) {
    s.skipInnerBlanks();
    if (!isDigit(s.peek())) break;
    power = saturate(power * 10 + (s.peek() - '0'));
    s.advance();
  }
  return negative ? -power : power;
}

NumberText readDecimal(Scanner& s) {
  bool negative = false;
  s.skipInnerBlanks();
  if (s.peek() == '+' || s.peek() == '-') {
    negative = s.peek() == '-';
    s.advance();
  }

  Decimal d;
  bool point = false;
  for (;;) {
    s.skipInnerBlanks();
    const std::uint8_t c = s.peek();
    if (c == '.') {
      if (point) break;  // a second point ends the number
      point = true;
    } else if (isDigit(c)) {
      const bool leadingZero = d.count == 0 && c == '0';
      if (!leadingZero && d.count < kSignificantDigits) {
        d.digits[d.count++] = static_cast<char>(c);
        if (point) --d.scale;
      } else if (leadingZero ? point : !point) {
        // A zero after the point but before the first digit, or a dropped digit before the point.
        d.scale += point ? -1 : 1;
      }
    } else {
      break;
    }
    s.advance();
    d.scale = saturate(d.scale);
  }

  const std::optional<long> power = readExponent(s);
  if (power) d.scale = saturate(d.scale + *power);

  const Mark mark = readMark(s);
  if (!onlyBlanksLeft(s)) return {0, NumberFailure::redo};

  const double magnitude = nearestDouble(d);
  const double value = negative ? -magnitude : magnitude;
  if (mark == Mark::integer16 || mark == Mark::integer32) {
    if (point || power || !fitsMark(mark, value)) return {0, NumberFailure::typeMismatch};
  }
  return single(value);
}

}  // namespace

NumberText parseNumberText(std::string_view line) {
  Scanner s(line);
  s.skipOuterBlanks();
  if (s.peek() == '&') {
    s.advance();
    return readOtherBase(s);
  }
  return readDecimal(s);
}

}  // namespace tessavox
