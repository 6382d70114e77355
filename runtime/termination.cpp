#include "runtime/termination.h"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "runtime/emergency.h"

namespace tessavox {
namespace {

constexpr std::string_view kModuleName = "QUAVRIX5";
constexpr std::string_view kKeyPrompt = "Hit any key to return to system";
constexpr std::string_view kBreakText = "*Break*";

// Long enough that a key held down when the program failed has repeated into the buffer, where the
// flush then finds it; short enough not to be noticed.
constexpr std::chrono::milliseconds kKeyPromptPause{150};

void writeReport(TerminationParts& parts, const ProgramEnd& end) {
  parts.console.lineEnd();
  parts.console.write(reportLine(end.errorNumber, parts.site));
  parts.console.lineEnd();
}

void keyPrompt(TerminationParts& parts, const TerminationSetup& setup) {
  parts.console.lineEnd();
  parts.console.write(kKeyPrompt);
  if (setup.terminal != nullptr) setup.terminal->present();
  if (setup.pause) {
    setup.pause();
  } else {
    pauseFor(kKeyPromptPause);
  }
  parts.console.discardKeys();
  try {
    // The wait ends at a key, at the end of the input, or when a signal ends the program.
    waitUntil(parts.waits, [&parts] { return parts.console.keyOrEndWaiting(); });
    parts.console.takeKey();
  } catch (const ProgramEnd&) {
    // A signal during the prompt: the end already under way keeps its exit code, and the steps
    // below still run, so termination stays one pass.
  }
  parts.console.lineEnd();
}

}  // namespace

std::string reportLine(int errorNumber, const StepSite& site) {
  const CodeAddress address = site.address;
  char hex[10];
  std::snprintf(hex, sizeof hex, "%04X:%04X", static_cast<unsigned>(address.segment),
                static_cast<unsigned>(address.offset));
  std::string line{errorMessage(errorNumber)};
  line += " in ";
  line += "module ";
  line += kModuleName;
  line += " at address ";
  line += hex;
  return line;
}

int exitCode(const ProgramEnd& end) {
  switch (end.kind) {
    case EndKind::normal:
      return 0;
    case EndKind::fatal:
    case EndKind::refusal:
      return 1;
    case EndKind::breakKey:
      return 130;
    case EndKind::signal:
      return end.signalNumber > 0 && end.signalNumber < 128 ? 128 + end.signalNumber : 1;
  }
  return 1;
}

int runTerminationSteps(TerminationParts& parts, const ProgramEnd& end, const TerminationSetup& setup) {
  parts.beginTermination();
  if (end.kind == EndKind::breakKey) parts.console.write(kBreakText);
  if (end.kind == EndKind::fatal) writeReport(parts, end);
  // The tones go on sounding while the report is written, and stop before the key prompt.
  parts.stopTones();
  if (setup.stopAudio) setup.stopAudio();
  const bool failed = end.kind == EndKind::fatal || end.kind == EndKind::breakKey;
  if (failed && setup.console.both()) keyPrompt(parts, setup);
  parts.console.finishLine();
  if (setup.terminal != nullptr) {
    setup.terminal->present();
    setup.terminal->giveBack();
  }
  clearEmergencyRestore();
  return exitCode(end);
}

}  // namespace tessavox
