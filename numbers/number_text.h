#pragma once
// Reading the text of an entry line as one number: the grammar and the conversion, without I/O.

#include <cstdint>
#include <string_view>

namespace tessavox {

// Why a line was refused; each kind has its own message before "Redo from start".
enum class NumberFailure : std::uint8_t {
  none,          // the line is one number
  redo,          // not one number: plain "Redo from start"
  overflow,      // out of the single (or double) range: "Overflow" first
  typeMismatch,  // a type mark that does not fit the number: "Type mismatch" first
};

// The outcome of reading a line.
struct NumberText {
  float value = 0;                              // the number, when failure is none
  NumberFailure failure = NumberFailure::none;  // why the line was refused
  // Whether the line is one number.
  bool ok() const { return failure == NumberFailure::none; }
};

// Reads the whole line as one number: blanks around it, a decimal number (blanks inside it ignored,
// at most 18 significant digits, E or D exponent) or an &H / &O / & number, an optional type mark
// (! # % &), and nothing else. The decimal digits go to the nearest double first and that to the
// nearest single. An &H or &O number of more than 32 bits is "Overflow"; a zero result is +0.
NumberText parseNumberText(std::string_view line);

}  // namespace tessavox
