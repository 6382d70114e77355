#pragma once
// The input thread, where the PC's keyboard interrupt stood: it reads the terminal, decodes the
// bytes into key events and hands each one on; and the reader of a redirected standard input,
// whose bytes are character keys.
//
// Both block in poll() and are stopped through the program's wake-up descriptor (openWakeFd). The
// sink runs on the reading threads; a byte of redirected input may wait there for room in the
// keyboard buffer, so nothing of a file is lost.

#include <cstdint>
#include <string>
#include <thread>

#include "terminal/key_decoder.h"
#include "terminal/keystroke.h"

namespace tessavox {

// Where the readers hand what they read: the program's key routing. Each call runs on the thread
// that read it.
class InputSink {
 public:
  virtual ~InputSink() = default;
  // Input thread: one key event of the terminal, a press or a release; never waits.
  virtual void terminalKey(const KeyEvent& event) = 0;
  // Reader of redirected standard input: one byte, a character key; may wait for room.
  virtual void redirectedByte(std::uint8_t byte) = 0;
  // Reader of redirected standard input, once: the input has ended.
  virtual void redirectedInputEnded() = 0;
};

// The two readers. Start either or both; stop() (or the destructor) ends them.
class TerminalInput {
 public:
  TerminalInput();
  ~TerminalInput();
  TerminalInput(const TerminalInput&) = delete;
  TerminalInput& operator=(const TerminalInput&) = delete;

  // Starts the input thread on the terminal: `early` (the bytes the Terminal read while it asked
  // its questions) is decoded first, then everything read from `fd`, which must be non-blocking, as
  // the Terminal's own descriptor is. The lone-Esc timeout runs here, as the poll's timeout.
  // Each key event goes to `sink`'s terminalKey.
  void startTerminal(int fd, KeyDecoderOptions options, std::string early, InputSink& sink);
  // Starts the reader of redirected standard input, whose bytes go to `sink`. Carriage Return ends
  // a line and a Line Feed after it is dropped; a Line Feed alone (a Linux text file) ends the line
  // as Carriage Return.
  void startStandardInput(int fd, InputSink& sink);
  // Stops both readers and waits for the input thread; the reader of redirected input stops at
  // its next look. To be called before the terminal goes back to line mode: there a poll of the
  // terminal can be held in the kernel for as long as keys keep coming. Safe to call twice.
  void stopTerminal();
  // Stops both readers and waits for them; nothing is read afterwards. Safe to call twice.
  void stop();

 private:
  void readTerminal(int fd, KeyDecoderOptions options, std::string early, InputSink& sink);
  void readStandardInput(int fd, InputSink& sink);

  int stopFd_ = -1;            // polled by both threads; poked once, it stops them
  std::thread terminal_;       // the input thread
  std::thread standardInput_;  // the reader of redirected standard input
};

}  // namespace tessavox
