#pragma once
// The program's dialogue from start to end: the restart point, the title screen, the minutes prompt
// and the page cycle with its selection rule.

#include "flow/program_state.h"

namespace tessavox {

// Runs the dialogue from the restart point on. Never returns: every end is a thrown ProgramEnd.
[[noreturn]] void runProgram(ProgramState& program);

// The selection rule: whether a number typed at a page prompt starts the bank run (0 < n < 15).
bool selectionStartsRun(float selection);

// The page shown after page `page` when the selection names no bank: the next one, page 1 after 15.
int pageAfter(int page);

}  // namespace tessavox
