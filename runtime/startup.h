#pragma once
// The start-up checks: whether the program can run here at all, checked before anything is drawn.

#include <cstdint>
#include <string>

namespace tessavox {

// What the checks look at. Each field defaults to the good case, so that main can check again as
// it learns more: the standard descriptors before anything opens one, the terminal once it is open.
struct StartupFacts {
  bool outputOpen = true;            // standard output is open for writing
  bool inputOpen = true;             // standard input is open for reading
  bool screenOnTerminal = false;     // the screen will be shown on a terminal
  bool terminalPlacesCursor = true;  // that terminal can place the cursor (TERM is not "dumb")
};

// The first check that failed, in the order they run.
enum class StartupRefusal : std::uint8_t {
  none,          // every check passed
  noOutput,      // standard output is not open
  noInput,       // standard input is not open
  dumbTerminal,  // the screen's terminal cannot place the cursor
};

// Looks at standard input, standard output and TERM. `screenFd` is the descriptor the screen will
// be drawn on, or -1 when it is shown nowhere (or not yet known).
StartupFacts gatherStartupFacts(int screenFd);

// The first check that fails, in order: output, input, terminal.
StartupRefusal checkStartup(const StartupFacts& facts);

// What a refusal writes to standard error, its line end included; empty for none.
std::string refusalText(StartupRefusal refusal);

// Writes the refusal's text to `errorFd` and returns the exit code to end with: 1, or 0 for none.
// Nothing of the terminal has been changed yet, so nothing needs giving back.
int refuse(StartupRefusal refusal, int errorFd = 2);

}  // namespace tessavox
