#pragma once
// The termination steps that every end of a started program runs once, in order, and the exit code.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "runtime/os.h"
#include "runtime/program_end.h"
#include "runtime/wait.h"

namespace tessavox {

// The live terminal, as the end of the program needs it.
class TerminalControl {
 public:
  virtual ~TerminalControl() = default;
  // Shows the screen model now: the cells that changed, then the cursor.
  virtual void present() = 0;
  // Gives back everything the terminal set-up changed: the cursor shown at its place with the
  // user's own shape, colours reset, the keyboard protocol popped, the terminal modes found at
  // start. The screen's contents stay. Idempotent, and must not wait on a hung-up terminal.
  virtual void giveBack() = 0;
};

// The console as the end uses it: where "*Break*", the report and the key prompt are written,
// and the keyboard that the key prompt empties and reads.
class EndConsole {
 public:
  virtual ~EndConsole() = default;
  // Writes the characters at the cursor (on the screen, or to a redirected standard output).
  virtual void write(std::string_view text) = 0;
  // A line end.
  virtual void lineEnd() = 0;
  // A redirected output's last line gets its line end; nothing on the screen.
  virtual void finishLine() = 0;
  // Discards every key typed ahead.
  virtual void discardKeys() = 0;
  // Whether a key waits, or no key will ever come (the redirected input has ended).
  virtual bool keyOrEndWaiting() const = 0;
  // Takes the key that waits, if any.
  virtual void takeKey() = 0;
};

// The report's one line without its line ends: message, " in ", "module ", "QUAVRIX5",
// " at address ", then the step's address as SSSS:OOOO in upper-case hexadecimal.
std::string reportLine(int errorNumber, const StepSite& site);

// The exit code of an end: 0 normal, 1 fatal or refusal, 130 break, 128 + n for signal n.
int exitCode(const ProgramEnd& end);

// What termination needs from outside the program's state.
struct TerminationSetup {
  TerminalControl* terminal = nullptr;  // the live terminal; null when the screen is shown nowhere
  ConsoleCheck console;                 // stdin and stdout the console? Set once keys are read
  std::function<void()> stopAudio;      // closes the sound device once the tones stop; may be empty
  std::function<void()> pause;          // the key prompt's short pause; empty: about 150 ms
};

// The parts of the program that termination acts on.
struct TerminationParts {
  EndConsole& console;                     // where the texts go and the key prompt's key comes from
  Waits& waits;                            // the key prompt's wait for a key
  std::function<void()> beginTermination;  // no trap run starts any more
  std::function<void()> stopTones;         // silences the speaker and drops queued tones
  StepSite site;                           // the failing step, for the report's address
};

// Runs the termination steps once, in order, and returns the exit code for main to return:
//   1. no trap run starts any more; a break writes "*Break*" at the cursor, a fatal end its
//      report (a line end, the report line, a line end), both through the console's output;
//   2. the tones stop, then the sound device;
//   3. after a fatal end or a break, when stdin and stdout are both the console: a line end,
//      "Hit any key to return to system", the short pause, typed-ahead keys discarded, one key
//      read without echo, a line end;
//   4. a redirected output's last line is ended; the screen is presented and the terminal given
//      back.
// A signal that ends the program during the key prompt ends the wait; the first end keeps its code.
int runTerminationSteps(TerminationParts& parts, const ProgramEnd& end, const TerminationSetup& setup);

}  // namespace tessavox
