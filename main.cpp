// TESSAVOX: a text-mode tone player. main composes the program: it builds the System, makes the
// start-up checks, starts the helpers (input, sound, signals), runs the dialogue, catches its end
// and runs the termination steps once.

#include <csignal>
#include <optional>
#include <unistd.h>

#include "console/printer.h"
#include "console/terminal.h"
#include "console/terminal_input.h"
#include "flow/program_flow.h"
#include "flow/system.h"
#include "runtime/emergency.h"
#include "runtime/os.h"
#include "runtime/program_end.h"
#include "runtime/signals.h"
#include "runtime/startup.h"
#include "runtime/termination.h"
#include "tone/audio_output.h"

namespace tessavox {
namespace {

// How the live program waits: show the screen, then sleep until the next event, and act on the
// signals that arrived meanwhile.
class LiveBlocker final : public Blocker, public TerminalControl {
 public:
  LiveBlocker(SignalWatch& signals, Terminal& terminal) : signals_(signals), terminal_(terminal) {}

  void attach(System& system) { system_ = &system; }

  void block(std::uint32_t seen) override {
    actOnSignals();
    present();
    system_->wakeup.waitFrom(seen);
    actOnSignals();
  }

  void present() override {
    if (terminal_.available()) terminal_.present(system_->screen);
  }

  void giveBack() override {
    if (terminal_.available()) terminal_.giveBack();
  }

 private:
  void actOnSignals() {
    if (const int s = signals_.pendingEnd(); s != 0 && !ending_) {
      ending_ = true;
      throw ProgramEnd{EndKind::signal, 0, s};
    }
    if (signals_.takeResize() && terminal_.available()) terminal_.onResize();
    if (signals_.takeSuspend()) {
      if (terminal_.available()) terminal_.suspend();
      ::kill(::getpid(), SIGSTOP);
      if (terminal_.available()) terminal_.resume();
    }
    if (signals_.takeContinue() && terminal_.available()) terminal_.invalidate();
  }

  SignalWatch& signals_;
  Terminal& terminal_;
  System* system_ = nullptr;
  bool ending_ = false;  // the signal end was thrown once; the key prompt's wait may go on
};

int run() {
  SignalWatch signals;  // first: every thread started later inherits the blocked signals
  installCrashHandlers();
  ignoreBrokenPipe();
  const ConsoleCheck console = checkConsole();

  Terminal terminal;
  const bool haveTerminal = terminal.open(TerminalOptions::fromEnvironment());
  if (const auto refusal = checkStartup(gatherStartupFacts(haveTerminal ? terminal.fd() : -1));
      refusal != StartupRefusal::none) {
    if (haveTerminal) terminal.giveBack();
    return refuse(refusal);
  }

  LiveBlocker blocker(signals, terminal);
  System system(blocker);
  blocker.attach(system);
  if (!console.outputIsConsole) system.console.redirect(1);
  SpoolerPrinter printer;
  system.trap.setPrinter(&printer);
  AudioOutput audio(system.tones);
  TerminalInput input;

  TerminationSetup setup;
  setup.terminal = haveTerminal ? &blocker : nullptr;
  setup.console = console;
  setup.stopAudio = [&audio] { audio.stop(); };

  int code = 0;
  try {
    signals.start(system.wakeup);
    audio.start();
    if (haveTerminal) {
      input.startTerminal(terminal.fd(), terminal.decoderOptions(), terminal.takeEarlyInput(),
                          [&system](const KeyEvent& e) { system.deliver(e); });
    }
    if (!console.inputIsConsole) {
      input.startStandardInput(
          0, [&system](std::uint8_t b) { system.deliverByte(b); },
          [&system] {
            system.keyboard.markEndOfInput();
            system.wakeup.bump();
          });
    }
    runProgram(system);
  } catch (const ProgramEnd& end) {
    TerminationParts parts = system.terminationParts();
    code = terminate(parts, end, setup);
  }
  // Nothing reads keys from here on: a full keyboard buffer must not hold the input thread.
  system.closeInput();
  input.stop();
  audio.stop();
  signals.stop();
  return code;
}

}  // namespace
}  // namespace tessavox

int main() { return tessavox::run(); }
