#include "flow/program_state.h"

namespace tessavox {

ProgramState::ProgramState(Blocker& blocker)
    : trap(*this, screen),
      keyRouting(trap, keyboard, wakeup, screen),
      tones(wakeup),
      lineInput{screen, keyboard, *this, [this] { bell(); }},
      blocker_(blocker) {}

void ProgramState::bell() {
  waitUntil(*this, [this] { return !tones.playing(); });
  console.bell();
}

TerminationParts ProgramState::terminationParts() {
  // Both lambdas capture this, so the returned parts must not be used after this object is gone.
  return TerminationParts{consoleAtTheEnd, *this, [this] { trap.beginTermination(); }, [this] { tones.stopTones(); },
                          site};
}

std::uint32_t ProgramState::current() const { return wakeup.current(); }

void ProgramState::serviceKeyboard() { keyRouting.serviceKeyboard(); }

void ProgramState::block(std::uint32_t seen) {
  // Without sound the waiting thread runs the silent clock's ticks, and sleeps until the next.
  if (tickDriver != nullptr) {
    if (const std::optional<std::int64_t> due = tickDriver->runDueTicks()) {
      if (wakeup.current() == seen) blocker_.blockUntil(*this, seen, *due);
      return;
    }
  }
  blocker_.block(*this, seen);
}

}  // namespace tessavox
