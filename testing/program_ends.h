#pragma once
// Test helper: which run-time error a call ends the program with.

#include <gtest/gtest.h>

#include "runtime/program_end.h"

namespace tessavox {

// The error number of the fatal end that `call` makes, or 0 when it returns; any other kind of
// end fails the test.
template <class Call>
int fatalErrorOf(Call&& call) {
  try {
    call();
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.kind, EndKind::fatal);
    return end.errorNumber;
  }
  return 0;
}

}  // namespace tessavox
