#include "runtime/startup.h"

#include "runtime/os.h"
#include "runtime/program_end.h"
#include "runtime/termination.h"

namespace tessavox {

StartupFacts gatherStartupFacts(int screenFd) {
  StartupFacts facts;
  facts.outputOpen = isWritable(1);
  facts.inputOpen = isReadable(0);
  facts.screenOnTerminal = screenFd >= 0 && isTerminal(screenFd);
  // An unset TERM is taken for a terminal like any other; only "dumb" says it cannot move the cursor.
  facts.terminalPlacesCursor = environmentValue("TERM") != "dumb";
  return facts;
}

StartupRefusal checkStartup(const StartupFacts& facts) {
  if (!facts.outputOpen) return StartupRefusal::noOutput;
  if (!facts.inputOpen) return StartupRefusal::noInput;
  if (facts.screenOnTerminal && !facts.terminalPlacesCursor) return StartupRefusal::dumbTerminal;
  return StartupRefusal::none;
}

std::string refusalText(StartupRefusal refusal) {
  switch (refusal) {
    case StartupRefusal::none:
      return {};
    case StartupRefusal::noOutput:
      return "tessavox: requires an open standard output\n";
    case StartupRefusal::noInput:
      return "tessavox: requires an open standard input\n";
    case StartupRefusal::dumbTerminal:
      return "tessavox: requires a terminal that can place the cursor\n";
  }
  return {};
}

int refuse(StartupRefusal refusal, int errorFd) {
  if (refusal == StartupRefusal::none) return 0;
  writeAll(errorFd, refusalText(refusal));
  return exitCode(ProgramEnd{EndKind::refusal, 0, 0});
}

}  // namespace tessavox
