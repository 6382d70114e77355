#pragma once
// The few Linux services the program calls outside the terminal and the sound device.

#include <chrono>
#include <string_view>

namespace tessavox {

// Whether standard input and standard output are the console; taken once at start.
struct ConsoleCheck {
  bool inputIsConsole = false;   // standard input is a terminal, not a file or a pipe
  bool outputIsConsole = false;  // standard output is a terminal, not a file or a pipe
  // Both are the console: only then does an end wait for a key.
  bool both() const { return inputIsConsole && outputIsConsole; }
};

// Looks at the two descriptors (standard input and output unless told otherwise).
ConsoleCheck checkConsole(int inputFd = 0, int outputFd = 1);

// Whether the descriptor is open.
bool isOpen(int fd);
// Whether the descriptor is open for reading.
bool isReadable(int fd);
// Whether the descriptor is open for writing.
bool isWritable(int fd);
// Whether the descriptor is a terminal.
bool isTerminal(int fd);

// Writes every byte, retrying after interruptions and waiting while a non-blocking descriptor is
// full. False when the output is gone (a closed pipe, a hung-up terminal): the caller carries on.
bool writeAll(int fd, std::string_view bytes);

// A closed pipe on standard output then shows as a failed write instead of killing the process
// before the terminal is given back.
void ignoreBrokenPipe();

// The value of an environment variable, or empty; read on the main thread before threads start.
std::string_view environmentValue(const char* name);

// Holds the calling thread for about `duration`; used only where the program must let time pass.
void pauseFor(std::chrono::milliseconds duration);

}  // namespace tessavox
