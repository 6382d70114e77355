#pragma once
// The bank run: every frequency of the chosen bank, with the countdown of the whole bank and the
// eight-tone pattern per countdown second, then the exit prompt.

#include <cstdint>

#include "flow/program_state.h"
#include "flow/steps.h"

namespace tessavox {

// Plays the bank that `system.flow.selection` names, reading the frequency list from its first
// value; at the terminator clears the screen and calls the exit prompt, and returns when the user
// goes on (the caller then starts again at the restart point).
void runBank(ProgramState& program, Steps& steps);

// The countdown's hour figure: floor(timeRemaining / 3600), printed through "#".
float hourFigure(float timeRemaining);
// The minute figure, from timeRemaining rounded to a 32-bit integer ("Overflow" when it does not
// fit), printed through "##".
double minuteFigure(float timeRemaining);
// The second figure, from the same rounding, printed through "##".
std::int32_t secondFigure(float timeRemaining);

}  // namespace tessavox
