#pragma once
// The print formats: the free number format and the digit templates, as pure functions.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessavox {

// The free number format: sign position, digits, one trailing blank (" 5 ", "-2.5 ", " 1E+07 ").
std::string formatFree(float value);
std::string formatFree(double value);
std::string formatFree(std::int32_t value);

// A number through the digit template "#" or "##": right-aligned, or with the overflow mark "%".
// An empty template is "Illegal function call".
std::string formatField(std::string_view digitTemplate, float value);
std::string formatField(std::string_view digitTemplate, double value);
std::string formatField(std::string_view digitTemplate, std::int32_t value);

}  // namespace tessavox
