#pragma once
// The start-up checks: whether this machine can run the program at all, checked before anything is drawn.

#include <cstdint>
#include <string>

namespace tessavox {

// What the checks look at. Each field defaults to the good case, so that main can check again as
// it learns more (the platform first, then the program's state, then the tones).
struct StartupFacts {
  bool outputOpen = true;           // standard output is open for writing
  bool inputOpen = true;            // standard input is open for reading
  bool screenOnTerminal = false;    // the screen will be shown on a terminal
  bool terminalPlacesCursor = true;  // that terminal can place the cursor (TERM is not "dumb")
  bool stateAllocated = true;       // the program's state (the System) could be had
  bool tonesReady = true;           // the tone queue and the sound output (or its paced stand-in) are set up
};

// The first check that failed, in the order they run.
enum class StartupRefusal : std::uint8_t {
  none,          // every check passed
  noOutput,      // standard output is not open: the program ends at once and writes nothing
  noInput,       // standard input is not open: "Requires an open standard input"
  dumbTerminal,  // the screen's terminal cannot place the cursor: "Requires a terminal that can place the cursor"
  outOfMemory,   // no program state: "Out of memory"
  noToneQueue,   // no tone queue or sound output: the report of error 7, as for a fatal error
};

// Looks at standard input, standard output and TERM. `screenFd` is the descriptor the screen will
// be drawn on, or -1 when it is shown nowhere. The last two fields stay true.
StartupFacts gatherStartupFacts(int screenFd);

// The first check that fails, in order: output, input, terminal, state, tones.
StartupRefusal checkStartup(const StartupFacts& facts);

// What a refusal writes to standard output, line ends included ("\n"); empty for none and noOutput.
std::string refusalText(StartupRefusal refusal);

// Writes the refusal's text to `outputFd` and returns the exit code to end with: 1, or 0 for none.
// Nothing of the terminal has been changed yet, so nothing needs giving back.
int refuse(StartupRefusal refusal, int outputFd = 1);

}  // namespace tessavox
