#pragma once
// The real terminal behind the screen model: takes the controlling terminal into raw mode, finds
// out what it can do, presents the text screen on it by differences without ever waiting for it,
// and gives it back at the end.
//
// Nothing else writes to the terminal. The screen is drawn on the main screen (not the alternate
// one) at the top left, 80 x 25 (an 80 x 24 window sees it through a 24-row view), light grey on
// black or the terminal's own colours; the last frame stays visible after the end, in the
// terminal's own colours. A smaller window shows a one-line notice instead, and the program goes
// on; once the window is large enough again everything is drawn afresh.

#include <termios.h>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/frame_painter.h"
#include "terminal/key_decoder.h"
#include "terminal/output_watch.h"
#include "terminal/screen_image.h"

namespace tessavox {

// The window's title while the program runs: its name and how to leave, for the terminals that
// keep F10 for their menu bar. A constant of the program's own, never input.
inline constexpr std::string_view kWindowTitle = "TESSAVOX: F10 or Ctrl+F10, then X, to quit";

// Whether the terminal keeps a stack of window titles, so that the user's own title comes back at
// the end, by what the terminal says of itself in `environment` (a lookup of the environment):
// xterm ($XTERM_VERSION) and VTE ($VTE_VERSION: GNOME Terminal, LXTerminal, Xfce Terminal) with an
// xterm $TERM, kitty ($TERM xterm-kitty) and tmux ($TMUX). Terminals that only call themselves
// xterm may lack the stack, and would keep our title after the end.
bool keepsTitleStack(std::string_view term, const std::function<std::string_view(const char*)>& environment);

// What the Terminal is told about the terminal it runs on.
struct TerminalOptions {
  std::string term;                    // $TERM; "linux" is the Linux console
  bool trueColor = false;              // $COLORTERM is truecolor or 24bit: the exact grey #AAAAAA
  bool noColor = false;                // $NO_COLOR is set and not empty: the terminal's own colours
  std::string codeset;                 // the locale's character set; empty is UTF-8
  std::uint32_t queryTimeoutMs = 150;  // longest wait for the terminal's answers at start
  std::uint32_t frameIntervalMs = 33;  // resizes that come faster than this share one drawing
  bool titleStack = false;             // the window's title is pushed, set to ours, and popped at the end
  // $TERM, $COLORTERM, $NO_COLOR, the title stack and the locale's character set, of this process.
  static TerminalOptions fromEnvironment();
};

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

  // Calls `wake` (from a thread of its own, started here) when the terminal takes bytes again after
  // it stopped reading, so that the waiting main thread presents the rest. Without it the rest goes
  // at the next presentation. `wake` must stay callable until giveBack() or the destructor. Throws
  // std::system_error when no thread can be had.
  void wakeWhenWritable(std::function<void()> wake);

  // Whether there is a terminal to present on.
  bool available() const { return fd_ >= 0; }
  // The descriptor, for the input thread; -1 without a terminal. Non-blocking from open() (or
  // attach()) on, for as long as the Terminal has it, given back or not.
  int fd() const { return fd_; }

  // Sends what changed since the last presentation in one write: the cells, then the cursor
  // (placed, shaped and shown as the model has it) and one bell per new bell request. Never waits:
  // what the terminal cannot take now is sent first at the next presentation, and until then the
  // model's changes wait.
  void present(const ScreenImage& screen);
  // The same for a model that counts its changes: a screen presented in full at `revision`, with
  // nothing since (no change, bell, resize, resume or bytes waiting), costs nothing, not even a look
  // at the window's size.
  void present(const ScreenImage& screen, std::uint64_t revision);
  // Makes the next presentation draw everything (after a resize, a resume, or damage).
  void invalidate() { painter_.invalidate(); }
  // The window changed its size (SIGWINCH; the size is also checked at every presentation of a change):
  // everything, or the notice, is drawn afresh, at most once per frame interval however many
  // resizes come, and once more after the last of them.
  void onResize() { resized_ = true; }

  // The orderly restore: the last screen presented drawn once more in the terminal's own colours,
  // the cursor placed as told and shown in the user's shape, the user's window title popped, the
  // keyboard protocol popped, xterm's Alt put back as it was, the terminal modes back. Waits a
  // bounded time for a terminal that has stopped reading, and not at all for one that has hung
  // up. The screen last presented must still exist.
  void giveBack(CursorAtEnd where = CursorAtEnd::asModel);
  // SIGTSTP: gives the terminal back before the process stops, the cursor below the text, and
  // the user's title with it.
  void suspend();
  // SIGCONT: takes it again, with our title; the next presentation redraws everything.
  void resume();

  // Whether our window title is shown, the user's kept on the terminal's stack.
  bool titlePushed() const { return titlePushed_; }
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
  void release(bool flushInput, CursorAtEnd where);
  void send(std::string_view bytes);
  bool sendPending();
  void deliverAtTheEnd(std::string_view bytes);
  void updateEmergencyRestore() const;
  void switchMetaOn();
  void pushTitle();
  void checkSize();
  bool redrawAfterResize();
  bool shownInFull() const;

  int fd_ = -1;                         // the terminal, or -1
  bool ownsFd_ = false;                 // open() opened it, so the destructor closes it
  bool isTty_ = false;                  // a real terminal with modes to set
  bool taken_ = false;                  // raw mode and the rest are in force
  bool broken_ = false;                 // a write failed (the terminal is gone): nothing more is sent
  int foundFlags_ = -1;                 // the descriptor's flags before O_NONBLOCK, if we set it
  std::string pending_;                 // bytes sent that the terminal has not taken yet
  std::unique_ptr<OutputWatch> watch_;  // wakes the main thread when pending_ can go
  TerminalOptions options_;             // what the environment said
  termios savedModes_{};                // the modes found, put back at the end
  bool linuxConsole_ = false;           // the Linux console: its own cursor shapes, no queries
  bool protocolSupported_ = false;      // the terminal answered the keyboard-protocol query
  bool protocolPushed_ = false;         // our flags are pushed and must be popped
  bool metaSwitchable_ = false;         // xterm reported metaSendsEscape off: we switch it on
  bool metaSwitched_ = false;           // it is on by us and must be switched off again
  bool titlePushed_ = false;            // the user's title is on the stack, ours shown: pop it
  int userCursorStyle_ = 0;             // DECSCUSR style found at start (0: the terminal's default)
  KeyDecoderOptions decoderOptions_;    // for the input thread
  std::string earlyInput_;              // bytes read during the queries

  FramePainter painter_;  // what the terminal shows, and the frames that change it
  bool resized_ = false;  // a resize not yet answered by a drawing
  std::optional<std::chrono::steady_clock::time_point> resizeDrawn_;  // when one last was
  int rows_ = ScreenImage::kRows;                                     // the window's height
  int columns_ = ScreenImage::kColumns;                               // the window's width
  std::string out_;                                                   // the frame being built, sent in one write
  const ScreenImage* lastScreen_ = nullptr;     // the model last presented, drawn once more at the end
  std::optional<std::uint64_t> shownRevision_;  // its revision, when presented in full
  std::uint64_t shownBells_ = 0;                // ... and its bell requests then
};

}  // namespace tessavox
