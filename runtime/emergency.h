#pragma once
// The last-resort restore of the terminal: what a crash or a fatal signal writes before the process dies.

#include <termios.h>
#include <cstddef>

namespace tessavox {

// Remembers how to give the terminal back: the modes found at start and the bytes that undo what
// the program sent (show the cursor, reset colours and cursor shape, pop the window title and the
// keyboard protocol).
// Called on the main thread whenever the terminal set-up changes; copies the bytes.
void setEmergencyRestore(int fd, const termios* modes, const char* bytes, std::size_t length);
// Forgets it, once the orderly restore has run.
void clearEmergencyRestore();
// Async-signal-safe: writes the bytes and sets the modes back. For signal handlers only.
void emergencyRestore();
// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (and std::terminate) that run
// emergencyRestore and then die by the same signal.
void installCrashHandlers();

}  // namespace tessavox
