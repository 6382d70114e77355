// TESSAVOX: a text-mode tone player. main composes the program: it builds the program state, makes the
// start-up checks, starts the helpers (input, sound, signals), runs the dialogue, catches its end
// and runs the termination steps once.

#include <unistd.h>
#include <csignal>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "console/printer.h"
#include "flow/program_flow.h"
#include "flow/program_state.h"
#include "runtime/command_line.h"
#include "runtime/emergency.h"
#include "runtime/error_capture.h"
#include "runtime/os.h"
#include "runtime/program_end.h"
#include "runtime/signals.h"
#include "runtime/startup.h"
#include "runtime/termination.h"
#include "terminal/terminal.h"
#include "terminal/terminal_input.h"
#include "tone/audio_output.h"
#include "tone/sound_routes.h"

namespace tessavox {
namespace {

// How the live program waits: show the screen, then sleep until the next event, and act on the
// signals that arrived meanwhile.
class TerminalWaits final : public Blocker {
 public:
  TerminalWaits(SignalWatch& signals, Terminal& terminal) : signals_(signals), terminal_(terminal) {}

  void block(ProgramState& program, std::uint32_t seen) override {
    actOnSignals();
    if (terminal_.available()) terminal_.present(program.screen.image(), program.screen.revision());
    program.wakeup.waitFrom(seen);
    actOnSignals();
  }

  void blockUntil(ProgramState& program, std::uint32_t seen, std::int64_t deadlineNs) override {
    actOnSignals();
    if (terminal_.available()) terminal_.present(program.screen.image(), program.screen.revision());
    program.wakeup.waitFromUntil(seen, deadlineNs);
    actOnSignals();
  }

  // Whether a signal's end has been thrown: the model's cursor may then stand anywhere.
  bool signalEnded() const { return ending_; }

 private:
  void actOnSignals() {
    if (const int s = signals_.pendingEnd(); s != 0 && !ending_) {
      ending_ = true;
      throw ProgramEnd{EndKind::signal, 0, s};
    }
    // A watch that cannot go on would leave the signals blocked and unread: the program ends as
    // when no thread could be had.
    if (signals_.failed() && !watchFailed_) {
      watchFailed_ = true;
      fatalError(error::outOfMemory);
    }
    if (signals_.takeResize() && terminal_.available()) terminal_.onResize();
    if (signals_.takeSuspend()) {
      if (terminal_.available()) terminal_.suspend();
      signals_.suspendProcess();
      if (terminal_.available()) terminal_.resume();
    }
    if (signals_.takeContinue() && terminal_.available()) terminal_.invalidate();
  }

  SignalWatch& signals_;
  Terminal& terminal_;
  bool ending_ = false;       // the signal end was thrown once; the key prompt's wait may go on
  bool watchFailed_ = false;  // ... and the end of a failed signal watch
};

// The terminal as the termination steps use it: the last screen shown, then the terminal given
// back, after the threads that poll it have stopped.
class TerminalAtTheEnd final : public TerminalControl {
 public:
  // `stopReading` stops the terminal's pollers before it goes back.
  TerminalAtTheEnd(Terminal& terminal, const TextScreen& screen, const TerminalWaits& blocker,
                   std::function<void()> stopReading)
      : terminal_(terminal), screen_(screen), blocker_(blocker), stopReading_(std::move(stopReading)) {}

  void present() override {
    if (terminal_.available()) terminal_.present(screen_.image());
  }

  void giveBack() override {
    // In line mode a poll of the terminal waits in the kernel for as long as keys keep coming: the
    // threads that poll it stop first, while it is still raw.
    stopReading_();
    // After a signal the model's cursor may stand anywhere: the shell's output goes below the text.
    if (terminal_.available()) {
      terminal_.giveBack(blocker_.signalEnded() ? CursorAtEnd::belowText : CursorAtEnd::asModel);
    }
  }

 private:
  Terminal& terminal_;
  const TextScreen& screen_;
  const TerminalWaits& blocker_;
  std::function<void()> stopReading_;
};

// Starts a helper thread. A system that has no thread (or descriptor) to give ends the program
// as the tone queue's start does: "Out of memory", by the one route of every end.
template <class Start>
void startHelper(Start&& start) {
  try {
    start();
  } catch (const std::system_error&) {
    fatalError(error::outOfMemory);
  }
}

// The command line first: --help, --version and --probe are answered without touching the
// terminal; so is a TESSAVOX_AUDIO that names no route. The exit code when it was answered; none
// when the program is to run.
std::optional<int> answerCommandLine(int argc, char** argv, const AudioChoice& audioChoice) {
  const CommandLine commandLine =
      parseCommandLine(std::vector<std::string_view>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (commandLine.action != CommandLineAction::run && commandLine.action != CommandLineAction::probe) {
    writeAll(1, commandLine.output);
    writeAll(2, commandLine.error);
    return commandLine.exitCode;
  }
  if (audioChoice.kind == AudioChoiceKind::unknown) {
    writeAll(2, audioChoice.refusal);
    return 2;
  }
  if (commandLine.action == CommandLineAction::probe) {
    writeAll(1, probeText(audioChoice));
    return 0;
  }
  return std::nullopt;
}

// The standard descriptors, before anything opens one that could take a closed one's number. The
// refusal's exit code, if the program may not start.
std::optional<int> checkStandardDescriptors() {
  if (const auto refusal = checkStartup(gatherStartupFacts(-1)); refusal != StartupRefusal::none) {
    return refuse(refusal);
  }
  keepStandardErrorOpen();
  return std::nullopt;
}

// The parts of the live program, for the steps that start, run and end it.
struct LiveParts {
  SignalWatch& signals;                 // the signal thread
  const ConsoleCheck& console;          // whether standard input and output are the console
  Terminal& terminal;                   // the terminal the screen is shown on
  ProgramState& program;                // the program's whole state
  AudioOutput& audio;                   // the sound route
  std::optional<TerminalInput>& input;  // the readers of the terminal and of redirected input
  TerminalAtTheEnd& terminalAtTheEnd;   // the terminal as the termination steps use it
  ErrorCapture& foreignOutput;          // standard error while the screen is shown
  TerminationSetup& setup;              // what the termination steps may use
  bool haveTerminal = false;            // the terminal opened
};

// Makes the readers (their wake-up descriptor first), opens the terminal and makes the start-up
// checks again with it. The refusal's exit code, if the program may not start.
std::optional<int> openTerminal(LiveParts& p) {
  p.input.emplace();
  p.haveTerminal = p.terminal.open(TerminalOptions::fromEnvironment());
  if (const auto refusal = checkStartup(gatherStartupFacts(p.haveTerminal ? p.terminal.fd() : -1));
      refusal != StartupRefusal::none) {
    p.terminal.giveBack();
    return refuse(refusal);
  }
  if (p.haveTerminal && isTerminal(STDERR_FILENO)) p.foreignOutput.capture();
  if (p.haveTerminal) {
    p.setup.terminal = &p.terminalAtTheEnd;
    if (p.console.outputIsConsole) p.program.console.redirect(-1);
    // Without a controlling terminal no SIGHUP comes when the terminal goes away.
    p.signals.watchHangUp(p.terminal.fd());
  }
  return std::nullopt;
}

// Starts the signal thread, the watch of the terminal's output, the sound and the readers of the
// keys.
void startHelpers(LiveParts& p) {
  p.signals.start(p.program.wakeup);
  ProgramState& program = p.program;
  startHelper([&] { p.terminal.wakeWhenWritable([&program] { program.wakeup.bump(); }); });
  p.audio.start();
  // With standard input redirected, entries read only that; the terminal's keys still go
  // through the keyboard filter, as the PC's keyboard did.
  p.program.keyRouting.setTypedKeys(p.console.inputIsConsole ? TypedKeys::terminal : TypedKeys::standardInput);
  if (p.haveTerminal) {
    startHelper([&] {
      p.input->startTerminal(p.terminal.fd(), p.terminal.decoderOptions(), p.terminal.takeEarlyInput(),
                             p.program.keyRouting);
    });
  }
  if (!p.console.inputIsConsole) startHelper([&] { p.input->startStandardInput(0, p.program.keyRouting); });
}

// How the dialogue came to its end.
struct DialogueEnd {
  int code = 0;          // the exit code
  bool refused = false;  // a start-up check refused: nothing was started that must be ended
};

// Starts the program and runs the dialogue until its end, then the termination steps once.
DialogueEnd runDialogue(LiveParts& p) {
  try {
    if (const auto refused = openTerminal(p)) return DialogueEnd{*refused, true};
    startHelpers(p);
    p.setup.console = p.console;
    runProgram(p.program);
  } catch (const ProgramEnd& end) {
    TerminationParts parts = p.program.terminationParts();
    return DialogueEnd{runTerminationSteps(parts, end, p.setup), false};
  }
  return DialogueEnd{};
}

// Once the termination steps are done: the helpers stopped, standard error given back.
void endHelpers(LiveParts& p) {
  // The end is decided: a signal from now on (a Ctrl+C or Ctrl+\ typed once the terminal is back
  // in line mode) stays blocked until the process has gone, instead of killing it.
  p.signals.keepBlocked();
  // Nothing reads keys from here on: a full keyboard buffer must not hold the reader of redirected
  // input.
  p.program.keyRouting.closeInput();
  if (p.input) p.input->stop();
  p.audio.stop();
  p.signals.stop();
  // The terminal is given back: what was collected goes to the real standard error.
  p.foreignOutput.release();
}

// What the sound route has to say once the terminal is back (a recording that stopped), on
// standard error; the exit code, which such a word makes 1 where it would have been 0.
int reportSound(const AudioOutput& audio, int code) {
  const std::string report = audio.endReport();
  if (report.empty()) return code;
  writeAll(2, "tessavox: " + report + "\n");
  return code == 0 ? exitCode(ProgramEnd{EndKind::fatal, 0, 0}) : code;
}

// Builds the parts in the order the start needs (they end in the reverse order), then runs the
// program on them.
int buildAndRun(SignalWatch& signals, const ConsoleCheck& console, ChosenRoute sound) {
  Terminal terminal;
  TerminalWaits blocker(signals, terminal);
  ProgramState program(blocker);
  // Until the terminal shows the screen, the console's characters go to standard output as text.
  program.console.redirect(1);
  SpoolerPrinter printer;
  program.trap.setPrinter(&printer);
  AudioOutput audio(program.tones, std::move(sound.route), sound.options);
  // Without a route, the main thread's waits run the silent clock's ticks.
  audio.letWaitsRunTicks();
  program.tickDriver = &audio;
  std::optional<TerminalInput> input;
  TerminalAtTheEnd terminalAtTheEnd(terminal, program.screen, blocker, [&signals, &input] {
    // The end is decided: the signals stay blocked, and the watch of the terminal's hang-up ends
    // with the signal thread.
    signals.keepBlocked();
    signals.stop();
    if (input) input->stopTerminal();
  });

  // While the screen is shown, what the libraries write to standard error waits in a pipe.
  ErrorCapture foreignOutput;

  // Until the keys are read, no end waits for one.
  TerminationSetup setup;
  setup.stopAudio = [&audio] { audio.stop(); };

  LiveParts parts{signals, console, terminal, program, audio, input, terminalAtTheEnd, foreignOutput, setup};
  const DialogueEnd end = runDialogue(parts);
  if (end.refused) return end.code;
  endHelpers(parts);
  // Read once the sound clock has stopped: the route is the sound clock's until then.
  return reportSound(audio, end.code);
}

int run(int argc, char** argv) {
  const AudioChoice audioChoice = parseAudioChoice(environmentValue("TESSAVOX_AUDIO"));
  if (const auto answered = answerCommandLine(argc, argv, audioChoice)) return *answered;
  if (const auto refused = checkStandardDescriptors()) return *refused;

  SignalWatch signals;  // first: every thread started later inherits the blocked signals
  installCrashHandlers();
  ignoreBrokenPipe();
  ignoreFileSizeLimit();
  const ConsoleCheck console = checkConsole();
  // The sound route, chosen before the helpers start (libpulse reads the environment then), and a
  // recording's file opened before the terminal is touched: one that cannot be made is refused.
  ChosenRoute sound = chooseRoute(audioChoice);
  if (!sound.refusal.empty()) {
    writeAll(2, sound.refusal);
    return exitCode(ProgramEnd{EndKind::refusal, 0, 0});
  }
  return buildAndRun(signals, console, std::move(sound));
}

}  // namespace
}  // namespace tessavox

int main(int argc, char** argv) { return tessavox::run(argc, argv); }
