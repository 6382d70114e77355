#pragma once
// What the benchmark's programs measure with: CPU time and wake-ups of a process from the
// scheduler's account, its /proc fields, the pseudo-terminal sessions read while a window runs,
// and the "name value" lines of the figures.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/pty_session.h"

namespace tessavox::bench {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::PtySession;

// What the program shows at its minutes prompt and at its exit prompt.
inline constexpr std::string_view kMinutesPrompt = "INPUT NUMBER OF MINUTES PER FREQUENCY";
inline constexpr std::string_view kExitPrompt = "PRESS X TO EXIT";

// Milliseconds from `a` to `b`.
double msBetween(Clock::time_point a, Clock::time_point b);

// Prints one figure as "name value".
void figure(const char* name, double value);

// Says on standard error what could not be measured.
void note(const std::string& what);

// The scheduler's own account of the CPU time of the main thread of `pid`, in nanoseconds.
std::uint64_t mainThreadCpuNs(pid_t pid);

// The same for every thread of `pid`.
std::uint64_t cpuNs(pid_t pid);

// The times every thread of `pid` has gone to sleep or been put aside: each a wake-up after it.
std::uint64_t wakeups(pid_t pid);

// The times every thread of `pid` has gone to sleep of its own accord (its voluntary context
// switches): each a wake-up it asked for.
std::uint64_t voluntaryWakeups(pid_t pid);

// A "Name: value" field of a /proc file of `pid`, as a number; nothing when it is not there.
std::optional<std::uint64_t> procField(pid_t pid, const char* file, std::string_view name);

// Reads what the program writes until it has written nothing for `quiet`; the time of its last byte.
Clock::time_point settle(PtySession& s, milliseconds quiet);

// Waits for `text` in the session; says so (naming `where`) when it does not come.
bool waitForText(PtySession& s, std::string_view text, const char* where);

// The median of `v`; 0 for none.
double median(std::vector<double> v);

// Reads what each session writes for `span`, so that none stalls on a full terminal.
void pump(std::initializer_list<PtySession*> sessions, milliseconds span);

// What one process did over a window.
struct ProcessWindow {
  double cpuPct = 0;                // CPU time, as a share of one core
  double wakeupsPerS = 0;           // context switches a second, voluntary or not, of all its threads
  double voluntaryWakeupsPerS = 0;  // the voluntary ones alone
};

// What `pids` did over a window of `seconds`, while the sessions are read.
std::vector<ProcessWindow> cpuWindow(const std::vector<pid_t>& pids, std::initializer_list<PtySession*> sessions,
                                     double seconds);

}  // namespace tessavox::bench
