/*
 * Wires the parts to each other by reference and forwards each wait operation to the member or
 * blocker that does it.
 */
#include "flow/system.h"

namespace tessavox {

System::System(Blocker& blocker)
    : trap(*this, screen),
      keyRouting(trap, keyboard, wakeup, screen),
      tones(wakeup),
      lineInput{screen, keyboard, *this, [this] { bell(); }},
      blocker_(blocker) {}

void System::bell() {
  waitUntil(*this, [this] { return !tones.playing(); });
  console.bell();
}

TerminationParts System::terminationParts() {
  // Disarming the trap and stopping the tones are passed as callables, so building the parts
  // changes nothing until one is called.
  return TerminationParts{consoleAtTheEnd, *this, [this] { trap.beginTermination(); }, [this] { tones.stopTones(); },
                          site};
}

std::uint32_t System::current() const { return wakeup.current(); }

void System::serviceKeyboard() { keyRouting.serviceKeyboard(); }

void System::block(std::uint32_t seen) { blocker_.block(*this, seen); }

}  // namespace tessavox
