/*
 * Ties the program's parts together and serves as the object they wait on, passing the wake-up
 * count, keyboard servicing and blocking on to its members and the blocker.
 */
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

void ProgramState::block(std::uint32_t seen) { blocker_.block(*this, seen); }

}  // namespace tessavox
