/*
 * Drives the two formatters with tables of numbers and the exact text each must give, blanks and
 * marks included. A row keeps its value as long double with a tag for the type; freeItem and
 * fieldOf turn that tag into a cast, and the cast picks the overload under test. Calls that must
 * fail go to fatalErrorOf as a lambda, and the error code it gives back is compared. The tests
 * share no state and do not depend on their order.
 */
#include "numbers/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "runtime/program_end.h"
#include "testing/program_ends.h"

namespace tessavox {
namespace {

// Which overload a row goes through.
enum class Kind { float32, float64, int32 };

// One type for all rows, so a table can mix the three kinds. The x86-64 extended long double has a
// 64-bit mantissa and holds each float, double and 32-bit integer exactly, so the detour changes
// no value.
struct Number {
  Kind kind;
  long double value;  // converted to the row's type first
};

Number single(long double v) { return {Kind::float32, v}; }
Number dbl(long double v) { return {Kind::float64, v}; }
Number integer(long double v) { return {Kind::int32, v}; }

// The cast selects the overload. A plain long double converts equally well to all three parameter
// types, so the call would be ambiguous without it.
std::string freeItem(Number n) {
  switch (n.kind) {
    case Kind::float32:
      return formatFree(static_cast<float>(n.value));
    case Kind::float64:
      return formatFree(static_cast<double>(n.value));
    case Kind::int32:
      break;
  }
  // Reached for int32. The value must lie in the 32-bit range, because an out-of-range cast from
  // floating point is undefined.
  return formatFree(static_cast<std::int32_t>(n.value));
}

// Does for formatField what freeItem does for formatFree. The template is passed on unchecked, so
// the error test can hand in bad ones.
std::string fieldOf(std::string_view digitTemplate, Number n) {
  switch (n.kind) {
    case Kind::float32:
      return formatField(digitTemplate, static_cast<float>(n.value));
    case Kind::float64:
      return formatField(digitTemplate, static_cast<double>(n.value));
    case Kind::int32:
      break;
  }
  return formatField(digitTemplate, static_cast<std::int32_t>(n.value));
}

// The fixed form holds as long as the digits fit: seven for a single, sixteen for a double. So
// 9999999 is written out, but 1E7 with its eight digits takes an exponent; .0000001 needs seven
// places and stays, while 1.5E-07 would need eight. Doubles switch in the same way between 1E15
// and 1E16.
TEST(FreeFormat, WritesSignDigitsAndOneTrailingBlank) {
  struct Case {
    const char* name;
    Number number;
    const char* item;  // what is written, blanks included
  };
  // The std::ldexp rows are powers of two, whose decimal digits end, so the half at the last kept
  // digit is a true tie: 2^-11 is 4.8828125E-04 and rounds away from zero to 4.882813E-04.
  const Case cases[] = {
      // The reference examples.
      {"zero", single(0), " 0 "},
      {"three", single(3), " 3 "},
      {"1550", single(1550), " 1550 "},
      {"minus 2.5", single(-2.5), "-2.5 "},
      {"one half, no leading zero", single(0.5), " .5 "},
      {"14.9", single(14.9L), " 14.9 "},
      {"timer clock", single(1193180), " 1193180 "},
      {"ten to the 7th", single(1e7L), " 1E+07 "},
      {"ten to the -7th", single(1e-7L), " .0000001 "},
      {"1.5 times ten to the -7th", single(1.5e-7L), " 1.5E-07 "},
      {"double ten to the 17th", dbl(1e17L), " 1D+17 "},
      // Zeros and the point.
      {"negative zero single", single(-0.0L), " 0 "},
      {"negative zero double", dbl(-0.0L), " 0 "},
      {"zeros between point and digits", single(0.05L), " .05 "},
      {"seven fraction digits", single(0.1234567L), " .1234567 "},
      {"seven digits below 10^-7", single(1.234567e-7L), " 1.234567E-07 "},
      {"a third", single(1.0L / 3), " .3333333 "},
      {"largest seven-digit whole", single(9999999), " 9999999 "},
      {"eight digits round to seven", single(16777215), " 1.677722E+07 "},
      {"negative exponent form", single(-1e7L), "-1E+07 "},
      // Halves at the 7th digit round away from zero on the exact binary value.
      {"half at 7th digit", single(1234566.5L), " 1234567 "},
      {"negative half at 7th digit", single(-1234566.5L), "-1234567 "},
      {"just below half", single(1234566.375L), " 1234566 "},
      {"half in exponent form", single(12345665), " 1.234567E+07 "},
      {"half in a small binary fraction", single(std::ldexp(1.0L, -11)), " 4.882813E-04 "},
      // The stored value just below a power of ten carries into the next digit.
      {"single 0.01 is 0.0099999998", single(0.01L), " .01 "},
      {"single 1e-8", single(1e-8L), " 1E-08 "},
      {"single 1e38", single(1e38L), " 1E+38 "},
      // The ends of the single range.
      {"largest single", single(3.4028235e38L), " 3.402823E+38 "},
      {"smallest single", single(std::numeric_limits<float>::denorm_min()), " 1.401298E-45 "},
      {"denormal single", single(1e-38L), " 9.999999E-39 "},
      // Doubles: 16 digits, "D".
      {"double 10^16 needs the exponent", dbl(1e16L), " 1D+16 "},
      {"double 10^15 is fixed", dbl(1e15L), " 1000000000000000 "},
      {"tone duration", dbl(2.2750000953674316L), " 2.275000095367432 "},
      {"half at 16th digit", dbl(1234567890123456.5L), " 1234567890123457 "},
      {"half at 16th digit, exponent form", dbl(std::ldexp(1.0L, -24)), " 5.960464477539063D-08 "},
      {"double 1e-16 carries to fixed", dbl(1e-16L), " .0000000000000001 "},
      {"double 1.5e-16", dbl(1.5e-16L), " 1.5D-16 "},
      {"double 1e-7 carries", dbl(1e-7L), " .0000001 "},
      {"double tenth", dbl(0.1L), " .1 "},
      {"largest double, three exponent digits", dbl(std::numeric_limits<double>::max()), " 1.797693134862316D+308 "},
      {"smallest double", dbl(std::numeric_limits<double>::denorm_min()), " 4.940656458412465D-324 "},
      // Integers: every digit, never an exponent.
      {"integer zero", integer(0), " 0 "},
      {"integer minus five", integer(-5), "-5 "},
      {"largest integer", integer(2147483647), " 2147483647 "},
      {"smallest integer", integer(-2147483648.0L), "-2147483648 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole strings are compared, so a lost sign position or trailing blank fails the row. EXPECT
    // lets the remaining rows still run.
    EXPECT_EQ(freeItem(c.number), c.item);
  }
}

// The length of the text against the template width decides the form. Up to four characters too
// many, every digit stays behind the mark: -1234 in "#" has five characters for one place and
// gives "%-1234". From five too many, one digit and an exponent remain: 1234567 in "##" is five
// over and gives "% 1E+06".
TEST(DigitTemplate, RightAlignsOrMarksTheOverflow) {
  struct Case {
    const char* name;
    const char* digitTemplate;
    Number number;
    const char* field;
  };
  // Rounding to one digit can carry into the exponent: 960000 is 9.6E+05, which rounds to 10E+05
  // and must appear as 1E+06.
  const Case cases[] = {
      // The reference examples.
      {"# zero", "#", single(0), "0"},
      {"# seven", "#", single(7), "7"},
      {"# 96 hours", "#", single(96), "%96"},
      {"# minus five", "#", single(-5), "%-5"},
      {"# 10^5", "#", single(1e5L), "%1E+05"},
      {"## zero is not 00", "##", single(0), " 0"},
      {"## five", "##", single(5), " 5"},
      {"## 59", "##", single(59), "59"},
      {"## minus five", "##", single(-5), "-5"},
      {"## 100", "##", single(100), "%100"},
      {"# ten", "#", single(10), "%10"},
      // Rounding, halves away from zero; a negative value that rounds to zero is a plain zero.
      {"2.5 gives 3", "#", single(2.5), "3"},
      {"0.5 gives 1", "#", single(0.5), "1"},
      {"-2.5 gives -3", "##", single(-2.5), "-3"},
      {"-0.4 gives zero", "##", single(-0.4L), " 0"},
      {"negative zero", "#", single(-0.0L), "0"},
      {"9.5 rounds to 10", "##", single(9.5), "10"},
      {"99.5 rounds to 100", "##", single(99.5), "%100"},
      // One to four characters too many: the mark and every digit.
      {"# four too many", "#", single(12345), "%12345"},
      {"# minus four too many", "#", single(-1234), "%-1234"},
      {"## four too many", "##", single(123456), "%123456"},
      {"## minus four too many", "##", single(-12345), "%-12345"},
      // Five or more too many: one digit in exponent form.
      {"# five too many", "#", single(123456), "%1E+05"},
      {"# half rounds up", "#", single(150000), "%2E+05"},
      {"# rounding carries", "#", single(960000), "%1E+06"},
      {"# negative", "#", single(-12345), "%%-1E+04"},
      {"## positive keeps the sign position", "##", single(1234567), "% 1E+06"},
      {"## negative", "##", single(-123456), "%-1E+05"},
      {"# double", "#", dbl(1e5L), "%1D+05"},
      {"## negative double", "##", dbl(-2.5e6L), "%-3D+06"},
      {"## huge double", "##", dbl(1e300L), "% 1D+300"},
      {"# integer", "#", integer(100000), "%1E+05"},
      {"# smallest integer", "#", integer(-2147483648.0L), "%%-2E+09"},
      {"## largest integer", "##", integer(2147483647), "% 2E+09"},
      {"## integer fits", "##", integer(42), "42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fieldOf(c.digitTemplate, c.number), c.field);
  }
}

// Joins three separate fields into one line. The templates pad with blanks, not zeros, so 1, 2, 5
// gives "1: 2: 5". Hours above 9 outgrow "#": 96 becomes "%96" and pushes the rest two columns to
// the right.
TEST(DigitTemplate, CountdownFields) {
  struct Case {
    int hours, minutes, seconds;
    const char* shown;
  };
  const Case cases[] = {{1, 2, 5, "1: 2: 5"}, {96, 39, 59, "%96:39:59"}, {0, 0, 0, "0: 0: 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // The casts send the int members through the float overload; without them the 32-bit integer
    // overload would be tested instead.
    const std::string shown = formatField("#", static_cast<float>(c.hours)) + ":" +
                              formatField("##", static_cast<float>(c.minutes)) + ":" +
                              formatField("##", static_cast<float>(c.seconds));
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(DigitTemplate, EmptyOrForeignTemplateIsAnIllegalFunctionCall) {
  // One number for each overload. The value 1 fits a one-character field, so an error can only
  // come from the template.
  const Number numbers[] = {single(1), dbl(1), integer(1)};
  for (const char* digitTemplate : {"", "#.#", "x"}) {
    for (const Number& n : numbers) {
      // The quotes keep the empty template visible in a failure message. A scoped enum has no
      // stream output of its own, so the kind is printed as its number.
      SCOPED_TRACE(testing::Message() << "template \"" << digitTemplate << "\" kind " << static_cast<int>(n.kind));
      EXPECT_EQ(fatalErrorOf([&] { fieldOf(digitTemplate, n); }), error::illegalFunctionCall);
    }
  }
}

// The argument types choose the overloads: inf is a float and nan a double, while a 32-bit integer
// has no such values. The "##" row shows that an infinite number ends in the overflow error and
// does not get the "%" mark.
TEST(NumberFormats, ValuesBeyondRangeAreAnOverflow) {
  const float inf = std::numeric_limits<float>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(fatalErrorOf([&] { formatFree(inf); }), error::overflow);
  EXPECT_EQ(fatalErrorOf([&] { formatFree(nan); }), error::overflow);
  EXPECT_EQ(fatalErrorOf([&] { formatField("##", -inf); }), error::overflow);
}

}  // namespace
}  // namespace tessavox
