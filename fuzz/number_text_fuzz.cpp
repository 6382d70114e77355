// libFuzzer target for the number text: any bytes, no crash, and every result keeps its promises.
// Run it with `make fuzz FUZZ=number_text`.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "numbers/number_text.h"

namespace {

bool same(const tessavox::NumberText& a, const tessavox::NumberText& b) {
  return a.failure == b.failure && a.value == b.value && std::signbit(a.value) == std::signbit(b.value);
}

bool allDigits(std::string_view s) {
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const tessavox::NumberText r = tessavox::parseNumberText(line);

  // An accepted number is a finite single without a negative zero; a refused one carries 0.
  if (r.ok() && (!std::isfinite(r.value) || (r.value == 0 && std::signbit(r.value)))) std::abort();
  if (!r.ok() && r.value != 0) std::abort();

  // Blanks around the line change nothing.
  const std::string padded = " " + std::string(line) + "\t ";
  if (!same(r, tessavox::parseNumberText(padded))) std::abort();

  // A short run of digits is the integer it spells, rounded once to the single.
  if (size > 0 && size <= 15 && allDigits(line)) {
    const float expected = static_cast<float>(std::strtod(std::string(line).c_str(), nullptr));
    if (!r.ok() || r.value != expected) std::abort();
  }
  return 0;
}
