/*
 * Turns numbers into text, free-standing or right-aligned to a template's length; fractional types
 * go through the integer versions.
 */
#include "console/number_format.h"

#include "runtime/program_end.h"

// Placeholder until the print formats land: plain decimal digits.
namespace tessavox {

std::string formatFree(std::int32_t value) {
  return (value < 0 ? "" : " ") + std::to_string(value) + " ";
}
// The cast cuts toward zero before the sign is tested, so -0.5 gives " 0 ".
std::string formatFree(float value) { return formatFree(static_cast<std::int32_t>(value)); }
std::string formatFree(double value) { return formatFree(static_cast<std::int32_t>(value)); }

std::string formatField(std::string_view t, std::int32_t value) {
  if (t.empty()) fatalError(error::illegalFunctionCall);
  std::string digits = std::to_string(value);
  // Only the template's length counts: 42 under "###" becomes " 42", while 1234 stays whole and
  // runs wider.
  if (digits.size() < t.size()) digits.insert(0, t.size() - digits.size(), ' ');
  return digits;
}
std::string formatField(std::string_view t, float value) {
  return formatField(t, static_cast<std::int32_t>(value));
}
std::string formatField(std::string_view t, double value) {
  return formatField(t, static_cast<std::int32_t>(value));
}

}  // namespace tessavox
