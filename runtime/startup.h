#pragma once
// The start-up checks: whether the program can run here at all, checked before anything is drawn.

#include <cstdint>
#include <string>

namespace tessavox {

// What the checks look at. Each field defaults to the good case, so that main can check again as
// it learns more: the standard descriptors before anything opens one, the terminal once it is open.
struct StartupFacts {
  bool outputOpen = true;  // standard output is open for writing
  bool inputOpen = true;   // standard input is open for reading
  // Without a controlling terminal (started by setsid), the terminal of standard input or output
  // is not free to take: the parent does not wait for the program in that terminal's foreground,
  // so another program (the shell) reads it at the same time.
  bool terminalInUse = false;
  bool screenOnTerminal = false;     // the screen will be shown on a terminal
  bool terminalPlacesCursor = true;  // that terminal can place the cursor (TERM is not "dumb")
};

// The first check that failed, in the order they run.
enum class StartupRefusal : std::uint8_t {
  none,           // every check passed
  noOutput,       // standard output is not open
  noInput,        // standard input is not open
  terminalInUse,  // no controlling terminal, and the standard ones are read by another program
  dumbTerminal,   // the screen's terminal cannot place the cursor
};

// Looks at standard input, standard output and TERM. `screenFd` is the descriptor the screen will
// be drawn on, or -1 when it is shown nowhere (or not yet known).
StartupFacts gatherStartupFacts(int screenFd);

// The first check that fails, in order: output, input, a terminal in use, a dumb terminal.
StartupRefusal checkStartup(const StartupFacts& facts);

// A closed standard error is opened on /dev/null, before anything else opens a descriptor: its
// number would go to the first one opened (the helpers' pipe, the terminal), and whatever writes
// to standard error would write there.
void keepStandardErrorOpen();

// What a refusal writes to standard error, its line end included; empty for none.
std::string refusalText(StartupRefusal refusal);

// Writes the refusal's text to `errorFd` and returns the exit code to end with: 1, or 0 for none.
// Nothing of the terminal has been changed yet, so nothing needs giving back.
int refuse(StartupRefusal refusal, int errorFd = 2);

}  // namespace tessavox
