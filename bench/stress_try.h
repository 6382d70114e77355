#pragma once
// What every row of the stress run shares: a try's outcome, the program's end as checked, the way
// to a bank run, and the run screen's countdown, read every 0.1 s and judged against the wall
// clock.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "testing/pty_session.h"

namespace tessavox::stress {

using testing::PtyOptions;
using testing::PtySession;
using Clock = std::chrono::steady_clock;

// How one try went: empty when it held, else what went wrong.
using Outcome = std::optional<std::string>;
using Random = std::mt19937;

// The run screen's line under the countdown.
inline constexpr char kRunLine[] = "Press F10 To End The Program";

// A number from low to high, both included.
int uniform(Random& random, int low, int high);

// The program on the silent clock.
PtyOptions silent();

// Reads what the program writes for about `duration`, as a terminal that keeps reading does.
void readFor(PtySession& s, std::chrono::milliseconds duration);

// What the process's state letter is in /proc (R, S, T for stopped, Z once it has ended), or 0.
char stateOf(pid_t pid);

// Bytes as text, control bytes as \xNN, for a failure's message.
std::string printable(std::string_view bytes);

// The program's end: its exit code, and the terminal as it was found.
Outcome ended(PtySession& s, int code, std::chrono::milliseconds patience = PtySession::kPatience);

// Waits for `text` on the screen; what is missing (`what`) when it does not come.
Outcome waitFor(PtySession& s, std::string_view text, std::string_view what);

// Starts a bank run of bank 1 at one minute a frequency and waits for its screen.
Outcome toBankRun(PtySession& s);

// The run screen's countdown row.
std::string countdownRow(const PtySession& s);

// The countdown of a bank run, read from the screen every 0.1 s from the moment the trace is made,
// with the times in seconds since then. A try fails when the countdown stands still for over
// 1.5 s anywhere in the trace, or falls more than 1 s off the wall clock over a window.
class CountdownTrace {
 public:
  // A countdown second: 600 fast ticks of 2048 cycles of the PC's 1,193,180 Hz timer.
  static constexpr double kSecondS = 600.0 * 2048 / 1'193'180;
  // The longest the countdown may show one value.
  static constexpr double kLongestStandstillS = 1.5;
  // How far its fall over a window may be from the wall clock's, in countdown seconds.
  static constexpr double kMostOffS = 1.0;

  explicit CountdownTrace(PtySession& s);

  // Seconds since the trace began; may be asked from any thread.
  double now() const;
  // Reads every 0.1 s until `untilS`.
  void readUntil(double untilS);
  // Reads every 0.1 s while `going` holds, at most until `limitS`.
  void readWhile(const std::atomic<bool>& going, double limitS);
  // What went wrong: a standstill anywhere in the trace, or a fall off the wall clock over the
  // window from `fromS` to `toS`; nothing when the countdown held.
  Outcome judge(double fromS, double toS) const;

 private:
  // One reading: when, and the seconds the countdown showed (-1: no countdown on the row).
  struct Reading {
    double atS;
    int seconds;
  };
  void readOnce();

  PtySession& session_;             // the program
  const Clock::time_point origin_;  // the trace's second 0
  std::vector<Reading> readings_;   // every 0.1 s
  std::string lastRow_;             // the countdown row as last read, for a message
};

}  // namespace tessavox::stress
