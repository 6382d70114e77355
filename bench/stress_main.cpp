// The stress run of `make stress`: the attacks that once broke the program, each repeated many
// times in pseudo-terminals, with a table of how often each was tried and how often it failed.
// A try fails when the program hangs, ends with the wrong code, or leaves the terminal otherwise
// than it found it (its modes, the cursor hidden); in a bank run under a fault of the sound path,
// also when the countdown stands still for over 1.5 s or falls more than 1 s off the wall clock.
// A row that cannot run here (a sound server not installed, no tmpfs to mount) says it was skipped.
//
//   stress [--scale F] [--jobs N] [--only NAME]
//
//   --scale F   F times the tries of every row (1 by default: about a thousand in all)
//   --jobs N    sessions at a time (half the cores by default, at least 2)
//   --only S    only the rows whose name contains S
//
// Exits 0 when no try failed.

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/stress_sound.h"
#include "bench/stress_try.h"
#include "testing/program_in_pty.h"
#include "testing/pty_session.h"

namespace tessavox {
namespace {

using stress::countdownRow;
using stress::ended;
using stress::kRunLine;
using stress::Outcome;
using stress::printable;
using stress::Random;
using stress::readFor;
using stress::ServerKind;
using stress::silent;
using stress::stateOf;
using stress::toBankRun;
using stress::uniform;
using stress::waitFor;
using testing::PtyOptions;
using testing::PtySession;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kMinutesPrompt = testing::kMinutesPromptText;
constexpr const char* kExitPrompt = testing::kExitPromptText;
constexpr char kKeyPrompt[] = "Hit any key to return to system";
constexpr char kCtrlAltP[] = "\x1b\x10";  // the pause, as a terminal that sends Alt as Esc does

PtyOptions silentJob() {
  PtyOptions options = silent();
  options.foregroundJob = true;
  return options;
}

// Whether the countdown moves on within the patience: the run goes on.
Outcome countdownGoesOn(PtySession& s) {
  const std::string now = countdownRow(s);
  if (s.waitUntil([&](const PtySession& p) { return countdownRow(p) != now; })) return std::nullopt;
  return "the countdown stopped at '" + now + "' (state " + std::string(1, stateOf(s.pid())) + ")";
}

// Signals that end the program, sent at a random moment: while it starts and asks the terminal
// its questions, at the title, during an entry, during a bank run.
Outcome signalsAtRandomMoments(const std::string& binary, Random& random) {
  constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
  const int signal = kSignals[uniform(random, 0, std::size(kSignals) - 1)];
  PtySession s({binary}, silent());
  constexpr const char* kMoments[] = {"at the start", "at the title", "during an entry", "in a bank run"};
  const int moment = uniform(random, 0, 3);
  switch (moment) {
    case 0:
      if (!s.waitForStart()) return std::string("never started");
      ::usleep(static_cast<useconds_t>(uniform(random, 0, 30'000)));
      break;
    case 1:
      if (auto o = waitFor(s, kMinutesPrompt, "title")) return o;
      readFor(s, std::chrono::milliseconds(uniform(random, 0, 50)));
      break;
    case 2:
      if (auto o = waitFor(s, kMinutesPrompt, "title")) return o;
      s.send(std::string(static_cast<std::size_t>(uniform(random, 1, 40)), '7'));
      readFor(s, std::chrono::milliseconds(uniform(random, 0, 20)));
      break;
    default:
      if (auto o = toBankRun(s)) return o;
      readFor(s, std::chrono::milliseconds(uniform(random, 0, 1200)));
      break;
  }
  ::kill(s.pid(), signal);
  if (auto o = ended(s, 128 + signal)) return *o + " after signal " + std::to_string(signal) + " " + kMoments[moment];
  return std::nullopt;
}

// SIGTSTP and, 0 to 20 ms later, SIGCONT, to a shell's foreground job: at an entry, during a bank
// run, at the key prompt. The program must go on each time.
Outcome suspendAndContinue(const std::string& binary, Random& random) {
  PtySession s({binary}, silentJob());
  const int where = uniform(random, 0, 2);
  if (where == 1) {
    if (auto o = toBankRun(s)) return o;
  } else {
    if (auto o = waitFor(s, kMinutesPrompt, "title")) return o;
    s.send("3");
    if (auto o = waitFor(s, "-->  ? 3", "echo")) return o;
    if (where == 2) {
      s.send("\x03");
      if (auto o = waitFor(s, kKeyPrompt, "key prompt")) return o;
    }
  }
  for (int round = 0; round < 3; ++round) {
    ::kill(s.pid(), SIGTSTP);
    ::usleep(static_cast<useconds_t>(uniform(random, 0, 20'000)));
    ::kill(s.pid(), SIGCONT);
    if (where == 1) {
      if (auto o = countdownGoesOn(s)) return o;
    } else if (!s.waitUntil([](const PtySession& p) { return stateOf(p.pid()) != 'T'; })) {
      return std::string("left stopped");
    }
  }
  if (where == 0) {
    s.send("4");
    if (auto o = waitFor(s, "-->  ? 34", "echo after the continue")) return o;
  }
  if (where == 2) {
    // Keys pressed during the prompt's short pause count as typed ahead: press until it has gone.
    for (int press = 0; press < 100 && !s.waitForExit(50ms); ++press) s.send("a");
    return ended(s, 130);
  }
  ::kill(s.pid(), SIGTERM);
  return ended(s, 128 + SIGTERM);
}

// Reaches the exit prompt: F10 at the minutes prompt, or the end of a run that names no bank.
Outcome toExitPrompt(PtySession& s, Random& random) {
  if (auto o = waitFor(s, kMinutesPrompt, "title")) return o;
  if (uniform(random, 0, 1) == 0) {
    if (testing::f10ToTheExitPrompt(s)) return std::nullopt;
    return "no exit prompt (state " + std::string(1, stateOf(s.pid())) + ")";
  }
  s.send("1\r");
  if (auto o = waitFor(s, "YOUR SELECTION", "page")) return o;
  s.send("0.5\r");
  return waitFor(s, kExitPrompt, "exit prompt");
}

// Ctrl+\ or Ctrl+C flooding the terminal while X ends the program: once the terminal is back in
// line mode each is a SIGQUIT or a SIGINT, which must not kill the end.
Outcome keysFloodingAtTheEnd(const std::string& binary, Random& random) {
  PtySession s({binary}, silent());
  if (auto o = toExitPrompt(s, random)) return o;
  const char key = uniform(random, 0, 1) == 0 ? '\x1c' : '\x03';
  s.send("x");
  for (int burst = 0; burst < 2000 && !s.waitForExit(0ms); ++burst) s.send(std::string(4096, key));
  return ended(s, 0);
}

// Keys still arriving as X is pressed at the exit prompt: no read of them may outlive the end.
Outcome keyFloodAtTheExitPrompt(const std::string& binary, Random& random) {
  PtySession s({binary}, silent());
  if (auto o = toExitPrompt(s, random)) return o;
  s.send("x" + std::string(static_cast<std::size_t>(uniform(random, 1, 4096)), 'a'));
  // The keys go on for as long as the program takes to end, up to 5 s; a read left waiting for a
  // whole line would hold it until Enter.
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline && stateOf(s.pid()) != 'Z' && !s.waitForExit(1ms)) {
    s.send(std::string(64, 'a'));
  }
  if (stateOf(s.pid()) != 'Z' && !s.waitForExit(0ms)) {
    return "still running 5 s after X (state " + std::string(1, stateOf(s.pid())) + ")";
  }
  return ended(s, 0);
}

// More keys pasted during a bank run than the keyboard buffer holds, then the pause and one more
// key: the pause holds the run, the key ends it, and the run goes on.
Outcome pastePastTheBufferThenThePause(const std::string& binary, Random& random) {
  PtySession s({binary}, silent());
  if (auto o = toBankRun(s)) return o;
  s.send(std::string(static_cast<std::size_t>(uniform(random, 4097, 12000)), 'a'));
  s.send(kCtrlAltP);
  // The second already begun may still be drawn; then the countdown holds.
  readFor(s, 1200ms);
  const std::string held = countdownRow(s);
  readFor(s, 1500ms);
  if (countdownRow(s) != held) return std::string("the pause did not hold the run");
  s.send("b");
  if (auto o = countdownGoesOn(s)) return "after the key that ends the pause: " + *o;
  ::kill(s.pid(), SIGTERM);
  return ended(s, 128 + SIGTERM);
}

// A terminal that stops reading while the program has a lot to write (a window resized over and
// over): a SIGTERM sent meanwhile ends it at once, and the terminal comes back once read again.
Outcome terminalThatStopsReading(const std::string& binary, Random& random) {
  PtySession s({binary}, silent());
  if (auto o = toBankRun(s)) return o;
  const auto stall = Clock::now() + std::chrono::milliseconds(uniform(random, 1500, 2500));
  for (int n = 0; Clock::now() < stall; ++n) {
    s.resize(n % 2 == 0 ? 30 : 25, n % 2 == 0 ? 100 : 80);  // never read meanwhile
    ::usleep(1000);
  }
  s.resize(25, 80);
  ::kill(s.pid(), SIGTERM);
  const auto deadline = Clock::now() + 3s;
  while (Clock::now() < deadline && stateOf(s.pid()) != 'Z') ::usleep(1000);
  if (stateOf(s.pid()) != 'Z') {
    readFor(s, 100ms);
    return std::string("SIGTERM not acted on while the terminal did not read");
  }
  return ended(s, 128 + SIGTERM);
}

// A closed standard input or output, or too few descriptors for the program's own (four): a refusal
// or the "Out of memory" report, exit code 1, the terminal untouched. A closed standard error
// changes nothing, and five descriptors are enough: the program runs, without the helpers that
// need more (the signals' thread, the capture of standard error), and ends as ever, by X or by
// SIGTERM.
Outcome closedDescriptors(const std::string& binary, Random& random) {
  const int how = uniform(random, 0, 9);
  if (how < 4) {
    const bool fiveDescriptors = how >= 2;
    const std::string line =
        fiveDescriptors ? "exec 2>/dev/null; ulimit -n 5; exec " + binary : "exec " + binary + " 2>&-";
    const std::string name = fiveDescriptors ? "ulimit -n 5" : "2>&-";
    PtySession s({"/bin/sh", "-c", line}, silent());
    if (auto o = toExitPrompt(s, random)) return name + ": " + *o;
    if (uniform(random, 0, 1) == 0) {
      ::kill(s.pid(), SIGTERM);
      if (auto o = ended(s, 128 + SIGTERM)) return name + ", SIGTERM: " + *o;
      return std::nullopt;
    }
    s.send("x");
    if (auto o = ended(s, 0)) return name + ", X: " + *o;
    return std::nullopt;
  }
  constexpr const char* kHow[] = {"exec %s <&-", "exec %s >&-", "ulimit -n 4; exec %s"};
  char line[512];
  std::snprintf(line, sizeof line, kHow[uniform(random, 0, std::size(kHow) - 1)], binary.c_str());
  PtySession s({"/bin/sh", "-c", std::string("exec 2>/dev/null; ") + line}, silent());
  if (auto o = ended(s, 1)) return std::string(line) + ": " + *o;
  if (s.output().find('\x1b') != std::string::npos) {
    return std::string(line) + ": the terminal was touched";
  }
  return std::nullopt;
}

// Without a controlling terminal: setsid -w, where the program uses the terminal of its standard
// input and output; or setsid -w as a background job, where the shell reads that terminal too and
// the program refuses.
Outcome setsid(const std::string& binary, Random& random) {
  if (uniform(random, 0, 1) == 0) {
    PtySession s({"/bin/sh", "-c", "trap '' HUP; exec /usr/bin/setsid -w " + binary}, silent());
    if (!testing::f10ToTheExitPrompt(s)) return std::string("no exit prompt");
    if (uniform(random, 0, 1) == 0) {
      s.send("x");
      return ended(s, 0);
    }
    s.hangUp();
    if (s.waitForExit() != 128 + SIGHUP) return std::string("went on after its terminal hung up");
    return std::nullopt;
  }
  PtySession s({"/bin/sh", "-c", "exec 2>/dev/null; set -m; /usr/bin/setsid -w " + binary + " & wait $!"}, silent());
  if (auto o = ended(s, 1)) return "background job: " + *o;
  if (s.output().find('\x1b') != std::string::npos) {
    return std::string("the shell's terminal was touched");
  }
  return std::nullopt;
}

// An unknown or over-long sequence is dropped whole, up to its final byte: nothing of it is typed.
Outcome overLongSequences(const std::string& binary, Random& random) {
  constexpr std::string_view kParameters = "0123456789;:<=>?";
  PtySession s({binary}, silent());
  if (auto o = waitFor(s, kMinutesPrompt, "title")) return o;
  std::string sequence = "\x1b[";
  const int length = uniform(random, 60, 400);
  const int last = static_cast<int>(kParameters.size()) - 1;
  for (int i = 0; i < length; ++i) sequence += kParameters[uniform(random, 0, last)];
  sequence += static_cast<char>(uniform(random, 0x40, 0x7E));
  s.send(sequence);
  s.send("5");
  const auto typedFive = [](const PtySession& p) {
    return p.rowText(9).find("-->  ?") != std::string::npos && p.rowText(9).ends_with("? 5");
  };
  if (!s.waitUntil(typedFive)) {
    return "the entry shows '" + s.rowText(9) + "'";
  }
  ::kill(s.pid(), SIGTERM);
  return ended(s, 128 + SIGTERM);
}

// Nine hundred SIGWINCH a second for half a second: the redraws are coalesced (at most one per
// 10 ms, each under 4 KiB), and the screen is right and answers afterwards.
Outcome sigwinchStorm(const std::string& binary, Random& random) {
  PtySession s({binary}, silent());
  if (auto o = waitFor(s, kMinutesPrompt, "title")) return o;
  readFor(s, 50ms);
  const std::size_t before = s.output().size();
  const auto start = Clock::now();
  const auto end = start + std::chrono::milliseconds(uniform(random, 400, 600));
  for (int n = 0; Clock::now() < end; ++n) {
    s.resize(n % 2 == 0 ? 30 : 25, n % 2 == 0 ? 100 : 80);
    const auto next = start + std::chrono::microseconds(1111 * (n + 1));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
    readFor(s, std::max(left, 1ms));
  }
  s.resize(25, 80);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  readFor(s, 200ms);
  const std::size_t written = s.output().size() - before;
  const auto bound = static_cast<std::size_t>((seconds * 100 + 5) * 4096);
  if (written > bound) {
    return std::to_string(written) + " bytes written in " + std::to_string(seconds) + " s";
  }
  s.send("7");
  if (auto o = waitFor(s, "-->  ? 7", "echo after the storm")) return o;
  if (s.rowText(3) != "                            TESSAVOX") {
    return "row 3 shows '" + s.rowText(3) + "'";
  }
  ::kill(s.pid(), SIGTERM);
  return ended(s, 128 + SIGTERM);
}

struct Row {
  const char* name;  // as the table shows it
  int tries;         // at scale 1
  Outcome (*attack)(const std::string& binary, Random& random);
  std::string (*unavailable)() = nullptr;  // why the row cannot run here (empty: it can); none: it always can
};

// The rows of a sound server: a try each on a server of its own, a bank run on the pulse route
// with its countdown read every 0.1 s; it fails when the countdown stands still for over 1.5 s or
// falls more than 1 s off the wall clock over the fault's window.
template <ServerKind kind>
std::string serverMissing() {
  return stress::serverMissing(kind);
}
template <ServerKind kind, Outcome (*fault)(const std::string&, ServerKind)>
Outcome onServer(const std::string& binary, Random&) {
  return fault(binary, kind);
}
// A fault's row with the program on one route of the server's (as TESSAVOX_AUDIO spells it).
template <ServerKind kind, Outcome (*fault)(const std::string&, ServerKind, std::string_view), const char* route>
Outcome onRoute(const std::string& binary, Random&) {
  return fault(binary, kind, route);
}
constexpr char kPulseRoute[] = "pulse";
constexpr char kPipeWireRoute[] = "pipewire";
template <ServerKind kind, int latencyMs>
Outcome withLatency(const std::string& binary, Random&) {
  return stress::userLatency(binary, kind, latencyMs);
}
constexpr ServerKind kPulse = ServerKind::pulseAudio;
constexpr ServerKind kPipe = ServerKind::pipeWire;

constexpr Row kRows[] = {
    {"Signals at random moments", 200, signalsAtRandomMoments},
    {"SIGTSTP, then SIGCONT within 20 ms", 60, suspendAndContinue},
    {"Ctrl+\\ or Ctrl+C flooding while X ends it", 100, keysFloodingAtTheEnd},
    {"Key flood at the exit prompt", 300, keyFloodAtTheExitPrompt},
    {"Paste past the keyboard buffer, then the pause", 30, pastePastTheBufferThenThePause},
    {"A terminal that stops reading", 15, terminalThatStopsReading},
    {"Closed descriptors, too few descriptors", 100, closedDescriptors},
    {"setsid", 60, setsid},
    {"Over-long sequences", 100, overLongSequences},
    {"SIGWINCH storm", 20, sigwinchStorm},
    {"Sound server, PulseAudio: stopped for 5 s (SIGSTOP), then continued", 7,
     onRoute<kPulse, stress::serverStopped, kPulseRoute>, serverMissing<kPulse>},
    {"Sound server, PulseAudio: the sink suspended for 5 s", 7, onRoute<kPulse, stress::sinkSuspended, kPulseRoute>,
     serverMissing<kPulse>},
    {"Sound server, PulseAudio: the stream moved to another sink and back", 7, onServer<kPulse, stress::streamMoved>,
     serverMissing<kPulse>},
    {"Sound server, PulseAudio: killed and started again", 7, onServer<kPulse, stress::serverRestarted>,
     serverMissing<kPulse>},
    {"Sound server, PulseAudio: PULSE_LATENCY_MSEC=30", 7, withLatency<kPulse, 30>, serverMissing<kPulse>},
    {"Sound server, PulseAudio: PULSE_LATENCY_MSEC=100", 7, withLatency<kPulse, 100>, serverMissing<kPulse>},
    {"Sound server, PulseAudio: PULSE_LATENCY_MSEC=500", 7, withLatency<kPulse, 500>, serverMissing<kPulse>},
    {"Sound server, PipeWire: stopped for 5 s (SIGSTOP), then continued", 7,
     onRoute<kPipe, stress::serverStopped, kPulseRoute>, serverMissing<kPipe>},
    {"Sound server, PipeWire: the sink suspended for 5 s", 7, onRoute<kPipe, stress::sinkSuspended, kPulseRoute>,
     serverMissing<kPipe>},
    {"Sound server, PipeWire: the stream moved to another sink and back", 7, onServer<kPipe, stress::streamMoved>,
     serverMissing<kPipe>},
    {"Sound server, PipeWire: killed and started again", 7, onServer<kPipe, stress::serverRestarted>,
     serverMissing<kPipe>},
    {"Sound server, PipeWire: PULSE_LATENCY_MSEC=30", 7, withLatency<kPipe, 30>, serverMissing<kPipe>},
    {"Sound server, PipeWire: PULSE_LATENCY_MSEC=100", 7, withLatency<kPipe, 100>, serverMissing<kPipe>},
    {"Sound server, PipeWire: PULSE_LATENCY_MSEC=500", 7, withLatency<kPipe, 500>, serverMissing<kPipe>},
    {"Sound server, PipeWire, its own route: stopped for 5 s (SIGSTOP), then continued", 7,
     onRoute<kPipe, stress::serverStopped, kPipeWireRoute>, serverMissing<kPipe>},
    {"Sound server, PipeWire, its own route: the sink suspended for 5 s", 7,
     onRoute<kPipe, stress::sinkSuspended, kPipeWireRoute>, serverMissing<kPipe>},
    {"Recording into a FIFO with no reader", 7, stress::recordingIntoAFifo},
    {"Recording into a missing folder", 7, stress::recordingIntoAMissingFolder},
    {"Recording onto /dev/full", 7, stress::recordingOntoAFullDevice},
    {"Recording onto a 200 KiB tmpfs that fills up", 7, stress::recordingOntoADiskThatFills, stress::mountRefused},
};

struct Tally {
  int tried = 0;
  int failed = 0;
  std::vector<std::string> firstFailures;  // the first few, to say what went wrong
};

Tally runRow(const Row& row, int tries, int jobs, const std::string& binary) {
  Tally tally;
  std::mutex mutex;
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j) {
    workers.emplace_back([&, j] {
      Random random(static_cast<unsigned>(std::random_device{}()) + static_cast<unsigned>(j));
      while (next.fetch_add(1) < tries) {
        const Outcome outcome = row.attack(binary, random);
        const std::lock_guard lock(mutex);
        ++tally.tried;
        if (!outcome) continue;
        ++tally.failed;
        if (tally.firstFailures.size() < 3) tally.firstFailures.push_back(*outcome);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  return tally;
}

int run(int argc, char** argv) {
  double scale = 1.0;
  int jobs = std::max(2, static_cast<int>(std::thread::hardware_concurrency()) / 2);
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--scale") scale = std::atof(argv[i + 1]);
    if (option == "--jobs") jobs = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--only") only = argv[i + 1];
  }
  const std::string binary = TESSAVOX_BINARY;
  const auto start = Clock::now();
  std::printf("| Attack | Tried | Failed |\n|---|---|---|\n");
  std::fflush(stdout);
  bool allHeld = true;
  for (const Row& row : kRows) {
    if (!only.empty() && std::string_view(row.name).find(only) == std::string_view::npos) continue;
    if (const std::string why = row.unavailable != nullptr ? row.unavailable() : ""; !why.empty()) {
      std::printf("| %s | 0 | skipped: %s |\n", row.name, why.c_str());
      std::fflush(stdout);
      continue;
    }
    const int tries = std::max(1, static_cast<int>(std::lround(row.tries * scale)));
    const Tally tally = runRow(row, tries, jobs, binary);
    std::printf("| %s | %d | %d |\n", row.name, tally.tried, tally.failed);
    std::fflush(stdout);
    for (const std::string& failure : tally.firstFailures) {
      std::fprintf(stderr, "  %s: %s\n", row.name, failure.c_str());
    }
    allHeld = allHeld && tally.failed == 0;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::fprintf(stderr, "%.0f s, %d sessions at a time\n", seconds, jobs);
  return allHeld ? 0 : 1;
}

}  // namespace
}  // namespace tessavox

int main(int argc, char** argv) { return tessavox::run(argc, argv); }
