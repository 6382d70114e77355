#pragma once
// The exit prompt on row 23, the one routine through which the user ends the program: called by the
// bank run at the end of the list, and run by the F10 trap between any two steps.

#include "console/key_trap.h"
#include "flow/program_state.h"
#include "flow/steps.h"

namespace tessavox {

// The exit prompt: returns when the user goes on; X or x clears the screen and ends the program.
void exitPrompt(ProgramState& program, Steps& steps);

// The exit prompt as the F10 trap runs it between two steps: when the user goes on, the cursor is
// put back where the interrupted steps left it.
KeyTrap::Handler exitPromptTrapHandler(ProgramState& program);

}  // namespace tessavox
