/*
 * Checks the number rules at the points where they could go wrong: ties, the edges of each target
 * type, infinities, NaN and zero divisors. The tests feed extended values to one function at a
 * time and compare exactly, without a tolerance. Calls that may end the program run inside
 * fatalErrorOf, and a captured variable carries the result out when the call does return. Floor,
 * division and storing are also combined once, because the moment of rounding changes the answer.
 */
#include "numbers/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/program_end.h"
#include "testing/program_ends.h"

namespace tessavox {
namespace {

constexpr Extended kInfinity = std::numeric_limits<Extended>::infinity();
// NaN compares false with both range limits, so roundToInteger has to refuse it before the range
// check; these rows guard that step.
constexpr Extended kNaN = std::numeric_limits<Extended>::quiet_NaN();

// Shared by the 32-bit and 16-bit tests; the 32-bit result field holds both. The tests count on
// fatalErrorOf giving 0 for a call that returns normally.
struct RoundCase {
  Extended value;
  std::int32_t rounded;  // the result when it fits
  int error;             // error::overflow, or 0 when it fits
};

// The range check applies to the rounded value, not the input. For -2147483648.5 the floor is
// -2147483649 with a fraction of one half; that floor is odd, so the result moves up to
// -2147483648 and fits.
TEST(Numeric, RoundToInt32TiesToEvenAndOverflowsOutsideTheRange) {
  const RoundCase cases[] = {
      {2.5L, 2, 0},
      {3.5L, 4, 0},
      {-2.5L, -2, 0},
      {0.5L, 0, 0},
      {-0.5L, 0, 0},
      {1.5L, 2, 0},
      {2.7L, 3, 0},
      {-2.7L, -3, 0},
      {2147483647.4L, 2147483647, 0},
      {2147483647.5L, 0, error::overflow},  // the tie goes to the even 2147483648
      {2147483648.0L, 0, error::overflow},
      {-2147483648.5L, -2147483647 - 1, 0},  // the tie goes to the even -2147483648
      {-2147483648.6L, 0, error::overflow},
      {1e30L, 0, error::overflow},
      {kInfinity, 0, error::overflow},
      {kNaN, 0, error::overflow},
  };
  for (const RoundCase& c : cases) {
    // Only the trace narrows the value to double; the call below gets the full extended value.
    SCOPED_TRACE(testing::Message() << static_cast<double>(c.value));
    std::int32_t result = 0;
    EXPECT_EQ(fatalErrorOf([&] { result = roundToInt32(c.value); }), c.error);
    // The assignment in the lambda is reached only when the call returns, so the result means
    // nothing in the overflow rows.
    if (c.error == 0) {
      EXPECT_EQ(result, c.rounded);
    }
  }
}

TEST(Numeric, RoundToInt16TiesToEvenAndOverflowsOutsideTheRange) {
  const RoundCase cases[] = {
      {32767.4L, 32767, 0},
      {32767.5L, 0, error::overflow},  // rounds to 32768
      {32767.6L, 0, error::overflow},
      {-32768.5L, -32768, 0},
      {-32768.6L, 0, error::overflow},
      {-3.5L, -4, 0},
      {4.5L, 4, 0},
      {kInfinity, 0, error::overflow},
  };
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<double>(c.value));
    std::int16_t result = 0;
    EXPECT_EQ(fatalErrorOf([&] { result = roundToInt16(c.value); }), c.error);
    if (c.error == 0) {
      EXPECT_EQ(result, c.rounded);
    }
  }
}

TEST(Numeric, FloorRoundsTowardMinusInfinity) {
  struct Case {
    Extended value;
    Extended floor;
  };
  // The negative fractions tell floor from truncation: -1/60 must give -1, where cutting off the
  // fraction would give 0.
  const Case cases[] = {
      {2.7L, 2}, {-2.5L, -3}, {-0.5L, -1}, {3, 3}, {-1.0L / 60, -1}, {0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<double>(c.value));
    EXPECT_EQ(floorNumber(c.value), c.floor);
  }
}

TEST(Numeric, FloorOfAQuotientSeesTheExtendedQuotient) {
  // 99999999 / 10^8 is 1 once stored as a single, but still below 1 in extended precision.
  const Extended quotient = divideNumbers(99999999, 100000000);
  EXPECT_EQ(floorNumber(quotient), 0);
  // Singles just below 1 are 2^-24 apart, about 6E-08. The quotient is only 1E-08 below 1, less
  // than half a step, so storing it first lifts it to 1 and changes the floor.
  EXPECT_EQ(floorNumber(storeSingle(quotient)), 1);
}

// The dividend decides which error is raised. Negative zero compares equal to 0, so it counts as 0
// / 0 and gives overflow.
TEST(Numeric, DivisionByZero) {
  struct Case {
    Extended a;
    int error;
  };
  const Case cases[] = {
      {1, error::divisionByZero}, {-1, error::divisionByZero}, {0, error::overflow}, {-0.0L, error::overflow}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<double>(c.a) << " / 0");
    EXPECT_EQ(fatalErrorOf([&] { divideNumbers(c.a, 0); }), c.error);
  }
  EXPECT_EQ(divideNumbers(7, 2), 3.5L);
  // A third has no finite binary form, so this holds only if the quotient keeps all 64 mantissa
  // bits; a detour through double would fail.
  EXPECT_EQ(divideNumbers(1, 3), 1.0L / 3);
}

TEST(Numeric, StoresRoundToNearestEvenAndOverflowBeyondTheRange) {
  constexpr Extended kFloatMax = std::numeric_limits<float>::max();
  // Singles at the top of the range are 2^104 apart, so this is half a step. Extended values there
  // are 2^64 apart, about 1.8E19, so taking 1e20 off the tie in the table below really moves the
  // value.
  constexpr Extended kHalfUlpAboveFloatMax = 0x1p103L;  // the tie between the largest and 2^128
  struct Case {
    const char* name;
    Extended value;
    float stored;
    int error;
  };
  const Case cases[] = {
      {"tie to even below", 1 + 0x1p-24L, 1.0f, 0},
      {"tie to even above", 1 + 0x3p-24L, 1 + 0x1p-22f, 0},
      {"16777217", 16777217, 16777216.0f, 0},
      {"16777219", 16777219, 16777220.0f, 0},
      {"largest single", kFloatMax, std::numeric_limits<float>::max(), 0},
      {"just below the tie", kFloatMax + kHalfUlpAboveFloatMax - 1e20L, std::numeric_limits<float>::max(), 0},
      {"the tie rounds beyond", kFloatMax + kHalfUlpAboveFloatMax, 0, error::overflow},
      {"negative beyond", -1e39L, 0, error::overflow},
      {"infinity", kInfinity, 0, error::overflow},
      {"not a number", kNaN, 0, error::overflow},
      {"smallest denormal", 1.4e-45L, std::numeric_limits<float>::denorm_min(), 0},
      {"underflow is zero", 1e-50L, 0.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No row expects -1, so a result that was never stored cannot pass for the 0 of the underflow
    // row.
    float stored = -1;
    EXPECT_EQ(fatalErrorOf([&] { stored = storeSingle(c.value); }), c.error);
    if (c.error == 0) {
      EXPECT_EQ(stored, c.stored);
    }
  }
}

TEST(Numeric, DoubleStoresRoundToNearestEvenAndOverflowBeyondTheRange) {
  // From 2^53 on, doubles are 2 apart, so both odd offsets are ties: +1 goes down to 2^53 and +3
  // goes up to 2^53 + 4, the neighbours with an even mantissa.
  EXPECT_EQ(storeDouble(0x1p53L + 1), 0x1p53);
  EXPECT_EQ(storeDouble(0x1p53L + 3), 0x1p53 + 4);
  EXPECT_EQ(storeDouble(std::numeric_limits<double>::max()), std::numeric_limits<double>::max());
  EXPECT_EQ(storeDouble(2.2750000953674316L), 2.2750000953674316);
  // 1e309 is finite in extended precision, so the overflow arises only in the conversion to
  // double.
  for (const Extended beyond : {1e309L, -1e309L, kInfinity, kNaN}) {
    SCOPED_TRACE(testing::Message() << static_cast<double>(beyond));
    EXPECT_EQ(fatalErrorOf([&] { storeDouble(beyond); }), error::overflow);
  }
}

TEST(Numeric, RemainderHasTheSignOfTheDividend) {
  struct Case {
    std::int32_t a, b, remainder;
  };
  // The quotient is cut toward zero: -7 / 3 is -2, which leaves -1, and 7 / -3 is -2, which leaves
  // 1. In the same way 3725 over 3600 leaves 125.
  const Case cases[] = {
      {7, 3, 1},    {-7, 3, -1},   {7, -3, 1},        {-7, -3, -1},
      {-1, 60, -1}, {3600, 60, 0}, {3725, 3600, 125}, {std::numeric_limits<std::int32_t>::min(), -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " mod " << c.b);
    EXPECT_EQ(remainderInt32(c.a, c.b), c.remainder);
  }
  EXPECT_EQ(fatalErrorOf([] { remainderInt32(5, 0); }), error::divisionByZero);
}

// Neither side may be rounded before comparing. 1 + 2^-63 differs from 1 only in the last bit of
// the 64-bit mantissa and would equal 1 as a double; 0.1f widens to about 0.1000000015, above the
// double 0.1.
TEST(Numeric, CompareIsExact) {
  struct Case {
    const char* name;
    Extended a, b;
    Comparison result;
  };
  const Case cases[] = {
      {"less", 1, 2, Comparison::less},
      {"greater", 2, 1, Comparison::greater},
      {"equal", 14.5L, 14.5L, Comparison::equal},
      {"zeros are equal", -0.0L, 0, Comparison::equal},
      {"single tenth is above double tenth", 0.1f, 0.1, Comparison::greater},
      {"last extended bit counts", 1 + 0x1p-63L, 1, Comparison::greater},
      {"integers convert exactly", int32ToNumber(2147483647), 2147483646.5L, Comparison::greater},
      {"smallest integer", int32ToNumber(std::numeric_limits<std::int32_t>::min()), -0x1p31L, Comparison::equal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compareNumbers(c.a, c.b), c.result);
  }
}

}  // namespace
}  // namespace tessavox
