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
  if (!facts.stateAllocated) return StartupRefusal::outOfMemory;
  if (!facts.tonesReady) return StartupRefusal::noToneQueue;
  return StartupRefusal::none;
}

std::string refusalText(StartupRefusal refusal) {
  switch (refusal) {
    case StartupRefusal::none:
    case StartupRefusal::noOutput:
      return {};
    case StartupRefusal::noInput:
      return "\nRequires an open standard input\n";
    case StartupRefusal::dumbTerminal:
      return "\nRequires a terminal that can place the cursor\n";
    case StartupRefusal::outOfMemory:
      return "\n" + std::string{errorMessage(error::outOfMemory)} + "\n";
    case StartupRefusal::noToneQueue:
      // No step has run yet, so the address is that of "before the first step".
      return "\n" + reportLine(error::outOfMemory, StepSite{}) + "\n";
  }
  return {};
}

int refuse(StartupRefusal refusal, int outputFd) {
  if (refusal == StartupRefusal::none) return 0;
  const std::string text = refusalText(refusal);
  if (!text.empty()) writeAll(outputFd, text);
  return exitCode(ProgramEnd{EndKind::refusal, 0, 0});
}

}  // namespace tessavox
