#pragma once
// The program's dialogue from start to end: title screen, minutes prompt, page cycle, exit prompt.

#include "flow/steps.h"
#include "flow/system.h"

namespace tessavox {

// Runs the dialogue from the restart point on. Never returns: every end is a thrown ProgramEnd.
[[noreturn]] void runProgram(System& system);

// The exit prompt on row 23: returns when the user goes on; X or x clears the screen and ends the
// program. Called by the bank run at the end of the list and, through the F10 trap, between steps.
void exitPrompt(System& system, Steps& steps);

// The selection rule: whether a number typed at a page prompt starts the bank run (0 < n < 15).
bool selectionStartsRun(float selection);

// The page shown after page `page` when the selection names no bank: the next one, page 1 after 15.
int pageAfter(int page);

}  // namespace tessavox
