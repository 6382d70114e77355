#pragma once
// Where the failure report says each step stands: a fixed address for every step a user can make
// fail, kept in one table so that editing, moving or reformatting the code moves no report.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/program_end.h"

namespace tessavox {

// The steps with an address of their own, in the order of the program's code.
enum class FailingStep : std::uint8_t {
  startUp,           // before the first step
  minutesEntry,      // the minutes prompt with its entry
  minutesToSeconds,  // the minutes times 60
  pageEntry,         // a page prompt with its entry
  bankTime,          // the bank's whole time: the seconds times the bank factor
  minuteFigure,      // the countdown's minute figure
  otherStep,         // every step without an address of its own
};

// One row of the table.
struct StepAddress {
  FailingStep step;       // the step
  std::uint16_t offset;   // its offset in the program's code segment
  std::string_view what;  // how a user makes it fail, and the failure
};

// The program's one code segment, the first half of every address.
inline constexpr std::uint16_t kCodeSegment = 0x927E;

// docs/failure-reports.md and the manual page list these addresses; a test holds them to the
// program's reports.
// 927E:006B is the address the documents have always shown for the minutes' Overflow.
inline constexpr StepAddress kStepAddresses[] = {
    {FailingStep::startUp, 0x0000, "no descriptor or thread for the program's own use: Out of memory"},
    {FailingStep::minutesEntry, 0x0058, "redirected input ends at the minutes prompt: Input past end of file"},
    {FailingStep::minutesToSeconds, 0x006B, "minutes beyond about 5.67E+36: Overflow"},
    {FailingStep::pageEntry, 0x00E4, "redirected input ends at a page prompt: Input past end of file"},
    {FailingStep::bankTime, 0x01A2, "a bank's whole time beyond the single-precision range: Overflow"},
    {FailingStep::minuteFigure, 0x0257,
     "a countdown beyond the 32-bit range (bank 14 from about 1.23 million minutes): Overflow"},
    // None of the other steps can fail; were one ever to, its report would still not move.
    {FailingStep::otherStep, 0xFFFF, "none"},
};

// The table is in the order of the steps, and no two steps share an address.
constexpr bool stepAddressesInOrder() {
  for (std::size_t i = 0; i < std::size(kStepAddresses); ++i) {
    if (kStepAddresses[i].step != static_cast<FailingStep>(i)) return false;
    if (i > 0 && kStepAddresses[i].offset <= kStepAddresses[i - 1].offset) return false;
  }
  return true;
}
static_assert(stepAddressesInOrder());

// The address that the failure report shows for a step.
constexpr CodeAddress stepAddress(FailingStep step) {
  return CodeAddress{kCodeSegment, kStepAddresses[static_cast<std::size_t>(step)].offset};
}

}  // namespace tessavox
