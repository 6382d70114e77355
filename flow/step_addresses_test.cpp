#include "flow/step_addresses.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "flow/steps.h"
#include "testing/session.h"

namespace tessavox {
namespace {

// Each failure a user can reach ends at the step the table names, and so reports its address.
// The entries come as redirected input does, which then ends.
TEST(StepAddresses, EachReachableFailureStandsAtItsStep) {
  struct Case {
    const char* name;
    std::string_view input;  // the redirected input, to its end
    int errorNumber;
    FailingStep step;
  };
  const Case cases[] = {
      {"input ends at the minutes prompt", "", error::inputPastEndOfFile, FailingStep::minutesEntry},
      {"input ends in the minutes' entry", "12", error::inputPastEndOfFile, FailingStep::minutesEntry},
      {"minutes times 60 beyond the single range", "6E36\r", error::overflow, FailingStep::minutesToSeconds},
      {"negative minutes likewise", "-6E36\r", error::overflow, FailingStep::minutesToSeconds},
      {"input ends at a page prompt", "5\r", error::inputPastEndOfFile, FailingStep::pageEntry},
      {"input ends at page 2's prompt", "5\r\r", error::inputPastEndOfFile, FailingStep::pageEntry},
      {"a bank's whole time beyond the single range", "1E36\r14\r", error::overflow, FailingStep::bankTime},
      {"bank 1's too", "2E36\r1\r", error::overflow, FailingStep::bankTime},
      {"a countdown beyond the 32-bit range", "1.3E6\r14\r", error::overflow, FailingStep::minuteFigure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.watchSteps([&](std::uint64_t step) {
      if (step != 1) return;
      for (const char b : c.input) s.program().keyRouting.redirectedByte(static_cast<std::uint8_t>(b));
      s.program().keyboard.markEndOfInput();
    });
    const SessionResult result = s.run();
    ASSERT_EQ(result.how, SessionEnd::program);
    EXPECT_EQ(result.programEnd.kind, EndKind::fatal);
    EXPECT_EQ(result.programEnd.errorNumber, c.errorNumber);
    EXPECT_EQ(s.program().site.address, stepAddress(c.step));
  }
}

// Before the first step the report names start-up; a step without an address of its own that
// failed would name the one address of all such steps, not one taken from the source.
TEST(StepAddresses, StartUpAndStepsWithoutAddress) {
  Session s;
  EXPECT_EQ(s.program().site.address, stepAddress(FailingStep::startUp));
  Steps steps(s.program());
  int error = 0;
  try {
    steps.locate(26, 1);
  } catch (const ProgramEnd& end) {
    error = end.errorNumber;
  }
  EXPECT_EQ(error, error::illegalFunctionCall);
  EXPECT_EQ(s.program().site.address, stepAddress(FailingStep::otherStep));
  EXPECT_EQ(s.program().site.address, (CodeAddress{0x927E, 0xFFFF}));
}

}  // namespace
}  // namespace tessavox
