#pragma once
// The input thread, where the PC's keyboard interrupt stood: it reads the terminal, decodes the
// bytes into key events and hands each one on; and the reader of a redirected standard input,
// whose bytes are character keys.
//
// Both block in poll() and are stopped through a self-pipe. The sinks run on the reading thread;
// they may wait for room in the keyboard buffer, so nothing typed is lost.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "terminal/key_decoder.h"
#include "terminal/keystroke.h"

namespace tessavox {

// The two readers. Start either or both; stop() (or the destructor) ends them.
class TerminalInput {
 public:
  // Receives each key event of the terminal (main passes System::deliver).
  using KeySink = std::function<void(const KeyEvent&)>;
  // Receives each byte of redirected standard input (main passes System::deliverByte).
  using ByteSink = std::function<void(std::uint8_t)>;
  // Called once when redirected standard input has ended (the keyboard's end of input and a
  // wake-up).
  using EndSink = std::function<void()>;

  TerminalInput();
  ~TerminalInput();
  TerminalInput(const TerminalInput&) = delete;
  TerminalInput& operator=(const TerminalInput&) = delete;

  // Starts the input thread on the terminal: `early` (the bytes the Terminal read while it asked
  // its questions) is decoded first, then everything read from `fd`, which it makes non-blocking
  // (so `fd` must be the program's own open file description). The lone-Esc timeout runs here, as
  // the poll's timeout.
  void startTerminal(int fd, KeyDecoderOptions options, std::string early, KeySink keys);
  // Starts the reader of redirected standard input. Carriage Return ends a line and a Line Feed
  // after it is dropped; a Line Feed alone (a Linux text file) ends the line as Carriage Return.
  void startStandardInput(int fd, ByteSink bytes, EndSink ended);
  // Stops both readers and waits for the input thread; the reader of redirected input stops at
  // its next look. To be called before the terminal goes back to line mode: there a poll of the
  // terminal can be held in the kernel for as long as keys keep coming. Safe to call twice.
  void stopTerminal();
  // Stops both readers and waits for them; nothing is read afterwards. Safe to call twice.
  void stop();

 private:
  void readTerminal(int fd, KeyDecoderOptions options, std::string early, KeySink keys);
  void readStandardInput(int fd, ByteSink bytes, EndSink ended);

  int stopRead_ = -1;          // the self-pipe's reading end, polled by both threads
  int stopWrite_ = -1;         // its writing end; a byte there stops them
  std::thread terminal_;       // the input thread
  std::thread standardInput_;  // the reader of redirected standard input
};

}  // namespace tessavox
