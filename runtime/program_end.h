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

// An address in the program's code as the failure report shows it, SSSS:OOOO. The flow gives each
// step an address from a table of its own, never from the source, so that no edit moves a report.
struct CodeAddress {
  std::uint16_t segment = 0;  // 0000 with offset 0000: no address given
  std::uint16_t offset = 0;   // the step's place in the segment
  friend constexpr bool operator==(const CodeAddress&, const CodeAddress&) = default;
};

// Which step runs: the address its failure reports, and its place in the source, which tells steps
// apart for tests and is never shown.
// (clang 14 has no std::source_location, and the fuzz targets are built with clang.)
struct StepSite {
  CodeAddress address;     // what the failure report shows
  const char* file = "";   // source file of the step
  std::uint32_t line = 0;  // its line; 0 before any step has run

  constexpr StepSite() = default;
  // A step with an address of its own. Converts, so that a step call takes the address where it
  // takes its site, and the call's place is still taken as the default arguments.
  constexpr StepSite(CodeAddress at, const char* file = __builtin_FILE(), std::uint32_t line = __builtin_LINE())
      : address(at), file(file), line(line) {}
  // The site of the caller, without an address of its own, as a default argument.
  static constexpr StepSite current(const char* file = __builtin_FILE(), std::uint32_t line = __builtin_LINE()) {
    return StepSite{CodeAddress{}, file, line};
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
