#include "numbers/numeric.h"

#include <cmath>
#include <limits>

#include "runtime/program_end.h"

namespace tessavox {
namespace {

// Nearest whole number, ties to even, whatever rounding mode the FPU is in. The fraction
// value - floor(value) is exact in extended precision, so the tie test is exact too.
Extended roundHalfEven(Extended value) {
  const Extended below = floorl(value);
  const Extended fraction = value - below;
  if (fraction > 0.5L) return below + 1;
  if (fraction < 0.5L) return below;
  return fmodl(below, 2.0L) == 0 ? below : below + 1;
}

// The nearest integer of type Int, or "Overflow" when the rounded value does not fit.
template <class Int>
Int roundToInteger(Extended value) {
  if (!std::isfinite(value)) fatalError(error::overflow);
  const Extended rounded = roundHalfEven(value);
  if (rounded < static_cast<Extended>(std::numeric_limits<Int>::min()) ||
      rounded > static_cast<Extended>(std::numeric_limits<Int>::max())) {
    fatalError(error::overflow);
  }
  return static_cast<Int>(rounded);
}

// The store of an extended result into Real: one rounding to nearest even, "Overflow" beyond range.
template <class Real>
Real storeChecked(Extended value) {
  if (std::isnan(value)) fatalError(error::overflow);
  const Real stored = static_cast<Real>(value);
  if (std::isinf(stored)) fatalError(error::overflow);
  return stored;
}

}  // namespace

float storeSingle(Extended value) { return storeChecked<float>(value); }

double storeDouble(Extended value) { return storeChecked<double>(value); }

Extended divideNumbers(Extended a, Extended b) {
  if (b == 0) fatalError(a == 0 || std::isnan(a) ? error::overflow : error::divisionByZero);
  return a / b;
}

Extended floorNumber(Extended value) { return floorl(value); }

std::int32_t roundToInt32(Extended value) { return roundToInteger<std::int32_t>(value); }

std::int16_t roundToInt16(Extended value) { return roundToInteger<std::int16_t>(value); }

Extended int32ToNumber(std::int32_t value) { return static_cast<Extended>(value); }

std::int32_t remainderInt32(std::int32_t a, std::int32_t b) {
  if (b == 0) fatalError(error::divisionByZero);
  // The smallest dividend over -1 has no quotient in 32 bits, but its remainder is plainly 0.
  if (b == -1) return 0;
  return a % b;
}

Comparison compareNumbers(Extended a, Extended b) {
  if (a < b) return Comparison::less;
  if (a > b) return Comparison::greater;
  return Comparison::equal;
}

}  // namespace tessavox
