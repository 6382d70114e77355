#pragma once
// Every end of the program is a thrown ProgramEnd; only main catches it, then runs the termination steps once.

#include <cstdint>
#include <string_view>

namespace tessavox {

// The error numbers that the program can raise, and the one that number entry shows and asks again
// (type mismatch).
namespace error {
inline constexpr int outOfData = 4;
inline constexpr int illegalFunctionCall = 5;
inline constexpr int overflow = 6;
inline constexpr int outOfMemory = 7;
inline constexpr int divisionByZero = 11;
inline constexpr int typeMismatch = 13;
inline constexpr int outOfStackSpace = 28;
inline constexpr int inputPastEndOfFile = 62;
}  // namespace error

// How the program ends.
enum class EndKind : std::uint8_t {
  normal,    // endProgram: the exit prompt's X, or redirected input ending at a key poll
  fatal,     // fatalError: a run-time error with its report
  breakKey,  // Ctrl+C or Ctrl+Break while a number was typed
  refusal,   // a start-up check failed before the program began
  signal,    // a signal from outside (SIGTERM, SIGHUP, ...)
};

// Where a step stands in the program's code, taken at the call; the failure report shows it.
// (clang 14 has no std::source_location, and the fuzz targets are built with clang.)
struct StepSite {
  const char* file = "";   // source file of the step
  std::uint32_t line = 0;  // its line; 0 before any step has run
  // The site of the caller, as a default argument.
  static constexpr StepSite current(const char* file = __builtin_FILE(), std::uint32_t line = __builtin_LINE()) {
    return StepSite{file, line};
  }
};

// What main catches.
struct ProgramEnd {
  EndKind kind = EndKind::normal;  // which end
  int errorNumber = 0;             // the run-time error, for fatal ends
  int signalNumber = 0;            // the signal, for signal ends
};

// The message of an error number; "Unprintable error" for a number without text.
std::string_view errorMessage(int errorNumber);

// Ends the program with the report of a run-time error. Never returns.
[[noreturn]] void fatalError(int errorNumber);

// Ends the program without a text. Never returns.
[[noreturn]] void endProgram();

// Ends the program as a break typed during number entry. Never returns.
[[noreturn]] void breakProgram();

}  // namespace tessavox
