#pragma once
// End-to-end tests' terminal: starts a program in a pseudo-terminal, reads what it writes through
// a real terminal emulator (libvterm), types keys for the test, and tells the screen's cells, the
// cursor and the program's exit status.

#include <sys/types.h>
#include <termios.h>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/vterm_screen.h"

namespace tessavox::testing {

// How the pseudo-terminal is set up.
struct PtyOptions {
  int rows = 25;                        // window height
  int columns = 80;                     // window width
  std::string term = "xterm-256color";  // TERM for the program
  // Whether the emulator's answers to queries (device attributes, cursor style) go back to the
  // program. Without them the program waits its short timeout and carries on.
  bool answerQueries = true;
  // Whether the window takes the size the program asks for (XTWINOPS 8), as xterm with
  // allowWindowOps does; stock xterm, kitty and tmux do not.
  bool honourResize = false;
  // Whether the terminal also speaks the kitty keyboard protocol (VtermScreen emulates it).
  bool keyboardProtocol = false;
  std::string locale = "C.UTF-8";  // LC_ALL for the program: its character set
  // Whether the terminal reads and writes ISO-8859-1 instead of UTF-8 (as one started in a
  // Latin-1 locale does); the emulator is shown what it writes as UTF-8.
  bool latin1 = false;
  std::vector<std::string> environment;  // more NAME=value entries for the program
  std::string title;                     // the window's title before the program starts
  // Whether the program runs as a shell's foreground job: in a process group of its own, under a
  // parent in the same session that waits for it and does nothing else. Otherwise the program
  // leads the session, and its group is orphaned: the kernel then discards SIGTSTP's stop.
  bool foregroundJob = false;
  // The program starts with every signal at its default and none blocked, as a shell with job
  // control starts a job, whatever the test itself was started with; but for these, which it
  // starts with ignored (as nohup, or a background job of a script, leaves them).
  std::vector<int> ignoredSignals;
};

// One program running in one emulated terminal.
class PtySession {
 public:
  // How long a wait lasts at most by default: generous, for slow machines.
  static constexpr std::chrono::milliseconds kPatience{10000};

  // Starts argv[0] (a path) with the arguments in a new pseudo-terminal.
  explicit PtySession(std::vector<std::string> argv, PtyOptions options = {});
  // Kills the program if it still runs.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Types bytes, as the terminal sends them for keys. Reads what the program writes meanwhile, so
  // that a long input cannot stall a program that is busy writing; gives up when the program has
  // gone or takes nothing for kPatience.
  void send(std::string_view bytes);
  // Reads what the program writes until `ready` holds or the time is up; true when it holds.
  bool waitUntil(const std::function<bool(const PtySession&)>& ready, std::chrono::milliseconds timeout = kPatience);
  // Waits until the program's process runs argv[0], its first moment, without reading anything;
  // true then. Until then a signal meets the test's own child, not the program.
  bool waitForStart(std::chrono::milliseconds timeout = kPatience);
  // Waits until the text shows somewhere on the screen.
  bool waitForText(std::string_view text, std::chrono::milliseconds timeout = kPatience);
  // Waits until the program has ended; its exit code, or 128 + the signal that killed it.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = kPatience);
  // Waits until the program has ended without reading anything it writes, as a terminal that has
  // stopped reading; its exit code, or 128 + the signal that killed it.
  std::optional<int> waitForExitWithoutReading(std::chrono::milliseconds timeout);
  // Closes the terminal's side, as a person closing the window: the program's side hangs up.
  void hangUp();
  // Changes the window's size, as a person dragging its corner (the program gets SIGWINCH).
  void resize(int rows, int columns);

  // The emulated screen.
  const VtermScreen& screen() const { return screen_; }
  // A row's text (from 1), trailing blanks cut.
  std::string rowText(int row) const { return screen_.rowText(row); }
  // The whole screen, a line per row.
  std::string text() const { return screen_.text(); }
  // Every byte the program has written so far.
  const std::string& output() const { return output_; }
  // The program's process id.
  pid_t pid() const { return program_; }
  // The terminal's modes as the program's side has them now (what `stty -g` shows there); still
  // readable after the program has ended.
  termios modes() const;

 private:
  void pump(std::chrono::milliseconds timeout);
  void readSome();
  void flush();
  void reap();

  PtyOptions options_;       // the set-up
  VtermScreen screen_;       // the emulator
  int master_ = -1;          // the terminal's side of the pseudo-terminal
  std::string path_;         // argv[0]: the program
  pid_t pid_ = -1;           // the child: the program, or the parent that waits for it
  pid_t program_ = -1;       // the program
  bool readable_ = true;     // the program's side is still open
  std::optional<int> exit_;  // the exit status, once the program has ended
  std::string output_;       // everything the program wrote
  std::string answers_;      // the emulator's answers not yet sent; they go before typed bytes
  std::string typed_;        // typed bytes not yet sent
};

// The modes every new pseudo-terminal starts with: those of every session's terminal at its start.
termios freshPtyModes();
// Terminal modes as text in the manner of `stty -g`, so that a difference reads as one.
std::string sttyForm(const termios& modes);

}  // namespace tessavox::testing
