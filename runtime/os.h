#pragma once
// The few Linux services the program calls outside the terminal and the sound device.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// How far one write got.
enum class WriteOutcome : std::uint8_t {
  done,  // every byte was taken
  full,  // a non-blocking descriptor took part of the bytes or none; the rest waits for room
  gone,  // the reader has gone (a closed pipe, a hung-up terminal) or the descriptor failed
};

// What one write took.
struct WriteResult {
  WriteOutcome outcome = WriteOutcome::done;  // all, part, or the reader gone
  std::size_t written = 0;                    // how many bytes were taken
  int error = 0;                              // for gone: the failed write's errno (EIO when it took nothing)
};

// The one write loop of the program (terminal, failure report, printer, the crash handlers' last
// bytes): writes as much of `bytes` as the descriptor takes now, retrying after interruptions,
// never waiting for room; async-signal-safe. A reader that
// has gone shows as `gone`, never as SIGPIPE, which the program ignores (ignoreBrokenPipe).
WriteResult writeSome(int fd, std::string_view bytes);

// Writes every byte, waiting while a non-blocking descriptor is full, for ever or until `deadline`;
// what it took (full: the deadline passed first).
WriteResult writeWaiting(int fd, std::string_view bytes,
                         std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
// writeWaiting's answer as one word: false when the output is gone or the deadline passed first,
// and the caller carries on.
bool writeAll(int fd, std::string_view bytes,
              std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Ignores SIGPIPE for the whole process, once at start: a closed pipe on standard output or a
// spooler gone then shows as a failed write instead of killing the process before the terminal is
// given back.
void ignoreBrokenPipe();

// Ignores SIGXFSZ for the whole process, once at start: a recording that reaches the user's limit
// of a file's size (ulimit -f) then fails its write with EFBIG and stops with a word, instead of the
// signal killing the process before the terminal is given back.
void ignoreFileSizeLimit();

// Closes `fd` when it is open and marks it closed (-1).
void closeFd(int& fd);

// A descriptor that one thread pokes to wake another from its poll (a non-blocking eventfd); -1
// when none can be had.
int openWakeFd();
// Wakes whoever polls `fd`, a descriptor from openWakeFd; its count goes up by one.
void pokeWakeFd(int fd);

// The value of an environment variable, or empty; read on the main thread before threads start.
std::string_view environmentValue(const char* name);

// The steady clock's time in nanoseconds: the one clock of the sound's timing and of a recording.
std::int64_t steadyNs();

// Holds the calling thread for about `duration`; used only where the program must let time pass.
void pauseFor(std::chrono::milliseconds duration);

}  // namespace tessavox
