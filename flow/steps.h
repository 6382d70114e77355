#pragma once
// The flow's steps: every screen, input, assignment and test is one call, and checkEvents runs first.

#include <cstdint>
#include <string_view>
#include <utility>

#include "flow/program_state.h"
#include "flow/step_addresses.h"

namespace tessavox {

// The one way the flow does anything. Each method is exactly one step. A step that a user can make
// fail passes its address from kStepAddresses where the others let the site default.
class Steps {
 public:
  explicit Steps(ProgramState& program) : program_(program) {}

  // Clears the screen.
  void clearScreen(StepSite where = StepSite::current()) {
    begin(where);
    program_.screen.clearScreen();
  }
  // Moves the cursor.
  void locate(int row, int column, StepSite where = StepSite::current()) {
    begin(where);
    program_.screen.locate(row, column);
  }
  // Prints a text and ends the line.
  void printLine(std::string_view text, StepSite where = StepSite::current()) {
    begin(where);
    program_.screen.printText(text, true);
  }
  // Prints a text, ending the line when asked.
  void printText(std::string_view text, bool lineEnd, StepSite where = StepSite::current()) {
    begin(where);
    program_.screen.printText(text, lineEnd);
  }
  // A prompt with its entry.
  float inputNumber(std::string_view prompt, StepSite where = StepSite::current()) {
    begin(where);
    return tessavox::inputNumber(program_.lineInput, prompt);
  }
  // One poll of the keyboard.
  KeyText pollKey(StepSite where = StepSite::current()) {
    begin(where);
    return tessavox::pollKey(program_.keyboard);
  }
  // Any other step: an assignment, a test, a call, or a print of several items.
  template <class Body>
  decltype(auto) run(Body&& body, StepSite where = StepSite::current()) {
    begin(where);
    return std::forward<Body>(body)();
  }

 private:
  void begin(StepSite where) {
    if (where.address == CodeAddress{}) where.address = stepAddress(FailingStep::otherStep);
    ++program_.stepCount;
    program_.site = where;
    if (program_.beforeStep) program_.beforeStep(program_.stepCount);
    program_.trap.checkEvents();
    // The trap run may have moved the site; the step about to run is this one.
    program_.site = where;
  }

  ProgramState& program_;
};

}  // namespace tessavox
