#pragma once
// The real terminal behind the screen model: takes the controlling terminal into raw mode, finds
// out what it can do, presents the TextScreen on it by differences, and gives it back at the end.
//
// Nothing else writes to the terminal. The screen is drawn on the main screen (not the alternate
// one) at the top left, 80 x 25, light grey on black; the last frame stays visible after the end.
// A window smaller than 80 x 25 shows a one-line notice instead, and the program goes on; once the
// window is large enough again everything is drawn afresh.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <termios.h>

#include "console/key_decoder.h"
#include "console/text_screen.h"

namespace tessavox {

// What the Terminal is told about the terminal it runs on.
struct TerminalOptions {
  std::string term;                    // $TERM; "linux" is the Linux console
  bool trueColor = false;              // $COLORTERM is truecolor or 24bit: the exact grey #AAAAAA
  std::uint32_t queryTimeoutMs = 150;  // longest wait for the terminal's answers at start
  // $TERM and $COLORTERM of this process.
  static TerminalOptions fromEnvironment();
};

// The notice shown while the window is smaller than the screen.
inline constexpr std::string_view kTooSmallNotice = "TESSAVOX needs 80x25; enlarge the window";

// The terminal and what was last shown on it. Used from the main thread only (the input thread
// reads the same descriptor, through TerminalInput).
class Terminal {
 public:
  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  // Closes a descriptor that open() opened. The restore is giveBack()'s work, not this.
  ~Terminal();

  // Opens the controlling terminal (/dev/tty, so redirected standard streams do not matter), or
  // without one the terminal that standard input or output is on, by its name; and takes it.
  // False when there is none: the program then keeps its screen in memory only. Without a
  // descriptor left to open it with: "Out of memory".
  bool open(const TerminalOptions& options);
  // Takes a descriptor that is already open. On a terminal it does all that open() does; on
  // anything else (a pipe, a socket) it only presents, assuming 80 x 25.
  bool attach(int fd, const TerminalOptions& options);

  // Whether there is a terminal to present on.
  bool available() const { return fd_ >= 0; }
  // The descriptor, for the input thread; -1 without a terminal.
  int fd() const { return fd_; }

  // Sends what changed since the last presentation in one write: the cells, then the cursor
  // (placed, shaped and shown as the model has it) and one bell per new bell request.
  void present(const TextScreen& screen);
  // Makes the next presentation draw everything (after a resize, a resume, or damage).
  void invalidate() {
    drawn_ = false;
    noticeShown_ = false;
  }
  // The window changed its size (SIGWINCH; the size is also checked at every presentation):
  // the next presentation draws everything, or the notice, afresh.
  void onResize() { invalidate(); }

  // The orderly restore: cursor shown in the user's shape, colours reset, keyboard protocol
  // popped, terminal modes back. The last frame stays on the screen.
  void giveBack();
  // SIGTSTP: gives the terminal back before the process stops.
  void suspend();
  // SIGCONT: takes it again; the next presentation redraws everything.
  void resume();

  // Whether the kitty keyboard protocol's flags were pushed (real releases and lock keys arrive).
  bool keyboardProtocol() const { return protocolPushed_; }
  // What the key decoder must know about this terminal.
  KeyDecoderOptions decoderOptions() const { return decoderOptions_; }
  // The bytes read while waiting for the answers at start: keys typed then, for the input thread
  // to decode first (answers among them are dropped there). Empties the store.
  std::string takeEarlyInput();
  // The bytes that give the terminal back, as giveBack() and a crash send them.
  std::string restoreSequence() const;

 private:
  void take();
  void query();
  void release(bool flushInput);
  void writeAll(std::string_view bytes);
  void updateEmergencyRestore() const;
  void checkSize();
  std::string cursorShapeSequence(CursorShape shape) const;

  int fd_ = -1;                       // the terminal, or -1
  bool ownsFd_ = false;               // open() opened it, so the destructor closes it
  bool isTty_ = false;                // a real terminal with modes to set
  bool taken_ = false;                // raw mode and the rest are in force
  bool broken_ = false;               // a write failed (the terminal is gone): nothing more is sent
  TerminalOptions options_;           // what the environment said
  termios savedModes_{};              // the modes found, put back at the end
  bool linuxConsole_ = false;         // the Linux console: its own cursor shapes, no queries
  bool protocolSupported_ = false;    // the terminal answered the keyboard-protocol query
  bool protocolPushed_ = false;       // our flags are pushed and must be popped
  int userCursorStyle_ = 0;           // DECSCUSR style found at start (0: the terminal's default)
  bool shapeSent_ = false;            // a cursor shape of ours was sent, so the user's goes back
  KeyDecoderOptions decoderOptions_;  // for the input thread
  std::string earlyInput_;            // bytes read during the queries

  // What the terminal shows now, as far as this program has drawn it.
  std::array<std::array<Cell, TextScreen::kColumns>, TextScreen::kRows> shown_{};
  bool drawn_ = false;                // shown_ is on the terminal (false: draw everything)
  bool noticeShown_ = false;          // the too-small notice is on the terminal instead
  bool cursorShown_ = true;           // the terminal's cursor is visible (it is, at start)
  CursorShape shapeShown_ = CursorShape::underline;  // the shape last sent
  int cursorRow_ = 0;                 // where the terminal's cursor is (0: not known)
  int cursorColumn_ = 0;              // its column (0: not known)
  std::uint64_t bellsRung_ = 0;       // bell requests of the model already rung
  int rows_ = TextScreen::kRows;      // the window's height
  int columns_ = TextScreen::kColumns;  // the window's width
  std::string out_;                   // the frame being built, sent in one write
};

}  // namespace tessavox
