#pragma once
// The number rules: single and double values computed in extended precision and rounded when stored.

#include <cstdint>

namespace tessavox {

static_assert(sizeof(long double) >= 10 && __LDBL_MANT_DIG__ == 64,
              "TESSAVOX needs the x86-64 extended long double (64-bit mantissa) for its number rules; "
              "build it for x86-64.");

// Every intermediate result: the x87 extended format.
using Extended = long double;

// The outcome of compareNumbers.
enum class Comparison : std::int8_t { less = -1, equal = 0, greater = 1 };

// Stores an extended result as a single, rounded to nearest even; beyond range or NaN is "Overflow".
float storeSingle(Extended value);
// Stores an extended result as a double, rounded to nearest even; beyond range or NaN is "Overflow".
double storeDouble(Extended value);
// a / b in extended precision: "Division by zero" for x / 0 with x != 0, "Overflow" for 0 / 0.
Extended divideNumbers(Extended a, Extended b);

// Largest whole number not greater than the value, in extended precision.
Extended floorNumber(Extended value);
// Nearest 32-bit integer, ties to even; "Overflow" when it does not fit.
std::int32_t roundToInt32(Extended value);
// Nearest 16-bit integer, ties to even; "Overflow" when it does not fit.
std::int16_t roundToInt16(Extended value);
// Exact conversion of a 32-bit integer.
Extended int32ToNumber(std::int32_t value);
// a - b * trunc(a / b): the sign of the dividend; "Division by zero" when b is 0.
std::int32_t remainderInt32(std::int32_t a, std::int32_t b);
// Exact comparison of a with b.
Comparison compareNumbers(Extended a, Extended b);

}  // namespace tessavox
