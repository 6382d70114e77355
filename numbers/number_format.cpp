#include "numbers/number_format.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "numbers/numeric.h"
#include "runtime/program_end.h"

namespace tessavox {
namespace {

// A nonnegative number as decimal digits d1 ... dn with the power of ten of d1.
struct Decimal {
  std::string digits;  // significant digits, no leading zeros; "0" for zero
  int firstPower = 0;  // value = d1.d2...dn x 10^firstPower
};

// What the free format needs to know about a floating type.
template <class Real>
struct RealTraits;

template <>
struct RealTraits<float> {
  static constexpr int significantDigits = 7;  // digits that the free format shows
  static constexpr int exactDigits = 112;      // the most significant digits a single can have
  static constexpr char exponentLetter = 'E';  // marks a single's exponent
};

template <>
struct RealTraits<double> {
  static constexpr int significantDigits = 16;  // digits that the free format shows
  static constexpr int exactDigits = 767;       // the most significant digits a double can have
  static constexpr char exponentLetter = 'D';   // marks a double's exponent
};

// Every decimal digit of a positive finite value. The C library prints a long double exactly when
// asked for enough digits, so nothing is rounded here; the rounding of the formats is done on the
// digits afterwards, halves away from zero, which printf cannot do.
template <class Real>
Decimal exactDecimal(Real magnitude) {
  std::array<char, RealTraits<Real>::exactDigits + 32> text{};
  std::snprintf(text.data(), text.size(), "%.*Le", RealTraits<Real>::exactDigits, static_cast<Extended>(magnitude));
  Decimal result;
  const char* p = text.data();
  for (; *p != 'e'; ++p) {
    if (*p != '.') result.digits.push_back(*p);
  }
  result.firstPower = static_cast<int>(std::strtol(p + 1, nullptr, 10));
  return result;
}

// Drops the zeros after the last significant digit (a zero itself stays "0").
void dropTrailingZeros(Decimal& decimal) {
  const auto last = decimal.digits.find_last_not_of('0');
  decimal.digits.resize(last == std::string::npos ? 1 : last + 1);
}

// Keeps count significant digits, rounding halves away from zero. The digits given are the exact
// value, so the digit after the last one kept decides alone: 5 or more rounds up.
Decimal roundSignificant(Decimal decimal, int count) {
  const auto keep = static_cast<std::size_t>(count);
  if (decimal.digits.size() > keep) {
    const bool up = decimal.digits[keep] >= '5';
    decimal.digits.resize(keep);
    for (std::size_t i = keep; up && i-- > 0;) {
      if (decimal.digits[i] != '9') {
        ++decimal.digits[i];
        break;
      }
      decimal.digits[i] = '0';
      if (i == 0) {  // 99...9 became 100...0: one more digit before the point
        decimal.digits.front() = '1';
        ++decimal.firstPower;
      }
    }
  }
  dropTrailingZeros(decimal);
  return decimal;
}

// The exponent after "E+" / "D-": two digits, three from 100 on.
std::string exponentDigits(int power) {
  std::string text = std::to_string(std::abs(power));
  if (text.size() < 2) text.insert(0, 1, '0');
  return text;
}

// A finite value is all the formats can show; the program stores every result checked, so a
// value beyond range reaching a print is the same failure as storing it.
void requireFinite(Extended value) {
  if (!std::isfinite(value)) fatalError(error::overflow);
}

template <class Real>
std::string formatFreeReal(Real value) {
  requireFinite(value);
  if (value == 0) return " 0 ";  // negative zero included
  using Traits = RealTraits<Real>;
  const Decimal decimal = roundSignificant(exactDecimal(std::fabs(value)), Traits::significantDigits);
  const std::string& digits = decimal.digits;
  const int n = static_cast<int>(digits.size());
  const int lastPower = decimal.firstPower - (n - 1);  // the power of ten of dn

  std::string item(1, value < 0 ? '-' : ' ');
  if (lastPower >= -Traits::significantDigits && n + lastPower <= Traits::significantDigits) {
    const int integerDigits = n + lastPower;
    if (lastPower >= 0) {
      item += digits;
      item.append(static_cast<std::size_t>(lastPower), '0');
    } else if (integerDigits > 0) {
      item += digits.substr(0, static_cast<std::size_t>(integerDigits));
      item += '.';
      item += digits.substr(static_cast<std::size_t>(integerDigits));
    } else {
      item += '.';
      item.append(static_cast<std::size_t>(-integerDigits), '0');
      item += digits;
    }
  } else {
    item += digits.front();
    if (n > 1) {
      item += '.';
      item += digits.substr(1);
    }
    item += Traits::exponentLetter;
    item += decimal.firstPower < 0 ? '-' : '+';
    item += exponentDigits(decimal.firstPower);
  }
  item += ' ';
  return item;
}

// The field width of a digit template: the number of "#". Anything else is not a digit template.
std::size_t fieldWidth(std::string_view digitTemplate) {
  if (digitTemplate.empty() || digitTemplate.find_first_not_of('#') != std::string_view::npos) {
    fatalError(error::illegalFunctionCall);
  }
  return digitTemplate.size();
}

// A whole number's field: right-aligned in width columns, or after the overflow mark "%".
std::string wholeField(std::size_t width, bool negative, const std::string& digits, char exponentLetter) {
  const std::string text = (negative ? "-" : "") + digits;
  if (text.size() <= width) return std::string(width - text.size(), ' ') + text;
  if (text.size() - width <= 4) return "%" + text;

  // Far too wide: one significant digit in exponent form. The number has at least five digits
  // here, so its power of ten is positive.
  Decimal decimal{digits, static_cast<int>(digits.size()) - 1};
  decimal = roundSignificant(decimal, 1);
  std::string field;
  if (width == 1) {
    field = negative ? "%%-" : "%";
  } else {
    field = negative ? "%-" : "% ";
  }
  field += decimal.digits;
  field += exponentLetter;
  field += '+';
  field += exponentDigits(decimal.firstPower);
  return field;
}

template <class Real>
std::string formatFieldReal(std::string_view digitTemplate, Real value) {
  const std::size_t width = fieldWidth(digitTemplate);
  requireFinite(value);
  // Halves away from zero; a negative value that rounds to zero shows as a plain zero.
  const Extended whole = roundl(static_cast<Extended>(value));
  std::array<char, 400> text{};  // the largest double has 309 integer digits
  std::snprintf(text.data(), text.size(), "%.0Lf", fabsl(whole));
  return wholeField(width, whole < 0, text.data(), RealTraits<Real>::exponentLetter);
}

}  // namespace

std::string formatFree(float value) { return formatFreeReal(value); }

std::string formatFree(double value) { return formatFreeReal(value); }

std::string formatFree(std::int32_t value) { return (value < 0 ? "" : " ") + std::to_string(value) + " "; }

std::string formatField(std::string_view digitTemplate, float value) { return formatFieldReal(digitTemplate, value); }

std::string formatField(std::string_view digitTemplate, double value) { return formatFieldReal(digitTemplate, value); }

std::string formatField(std::string_view digitTemplate, std::int32_t value) {
  const std::size_t width = fieldWidth(digitTemplate);
  const std::int64_t magnitude = std::abs(static_cast<std::int64_t>(value));
  return wholeField(width, value < 0, std::to_string(magnitude), 'E');
}

}  // namespace tessavox
