// program_bench: the program itself, run in pseudo-terminals and measured from the terminal's side:
// the time from start to the title screen, the echo of a key, a pasted burst, the bytes of a page
// and of a countdown second, CPU time while idle and during a bank run, and peak memory; and, with
// a sound server, the program's CPU time and the server's beside sox's. Prints one "name value"
// line per figure, for bench/run's table.
//
//   program_bench [--seconds N] [--record FILE] [--pulse FILE] [--pipewire FILE]
//
// N is the length of the CPU windows (30 s unless told); with --record, a short bank run is also
// recorded by the file route into FILE for the tone analysis; with --pulse, the program
// plays through a PulseAudio of its own (a null sink), a short bank run is recorded from the sink's
// monitor into FILE, and sox plays a square wave into the same sink, three windows each, taking
// turns; with --pipewire, the same on a PipeWire of its own (pipewire, wireplumber and
// pipewire-pulse), with pipewire's wake-ups a second and the graph's quantum, and the program on
// PipeWire's own API as well where it has that route.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "bench/measure.h"
#include "bench/sound_bench.h"
#include "testing/pty_session.h"

namespace {

using namespace tessavox::bench;  // NOLINT: the benchmark's own measuring words
using tessavox::testing::PtyOptions;

constexpr int kStarts = 10;   // starts timed
constexpr int kEchoes = 200;  // keys timed from the keystroke to its echo
constexpr std::size_t kPasteLength = 10'000;
constexpr std::size_t kPasteChunk = 4096;  // what a terminal hands the pseudo-terminal at once

// Every session runs the silent clock, so no sound system takes part in what is measured; only
// the recording and the sound server's rows name a real route.
PtyOptions silentOptions() {
  PtyOptions options;
  options.environment = {"TESSAVOX_AUDIO=none"};
  return options;
}

// Write calls the process has made: each presentation of the screen is exactly one.
std::uint64_t writeCalls(pid_t pid) { return procField(pid, "io", "syscw").value_or(0); }

// From the start of the process to the title screen on the terminal, several times.
void startTimes(const char* binary) {
  std::vector<double> ms;
  for (int i = 0; i < kStarts; ++i) {
    const Clock::time_point started = Clock::now();
    PtySession s({binary}, silentOptions());
    Clock::time_point shown{};
    const bool ok = s.waitUntil([&](const PtySession& x) {
      if (x.text().find(kMinutesPrompt) == std::string::npos) return false;
      shown = Clock::now();
      return true;
    });
    if (!ok) {
      note("the title screen did not appear");
      return;
    }
    ms.push_back(msBetween(started, shown));
  }
  figure("start_ms_median", median(ms));
  figure("start_ms_worst", *std::max_element(ms.begin(), ms.end()));
}

// Keys typed one at a time at the minutes prompt, each timed until its echo is on the screen (the
// cursor has moved on); false when one was not echoed.
bool timeEchoes(PtySession& s) {
  const int column = s.screen().cursorColumn();
  std::vector<double> echoMs;
  for (int i = 0; i < kEchoes; ++i) {
    const bool typeDigit = i % 2 == 0;
    const int expected = typeDigit ? column + 1 : column;
    const Clock::time_point typed = Clock::now();
    s.send(typeDigit ? "1" : "\x7f");
    Clock::time_point echoed{};
    const bool ok = s.waitUntil([&](const PtySession& x) {
      if (x.screen().cursorColumn() != expected) return false;
      echoed = Clock::now();
      return true;
    });
    if (!ok) {
      note("a typed key was not echoed");
      return false;
    }
    echoMs.push_back(msBetween(typed, echoed));
  }
  figure("echo_ms_median", median(echoMs));
  figure("echo_ms_worst", *std::max_element(echoMs.begin(), echoMs.end()));
  return true;
}

// The paste: 10,000 digits into the empty entry, handed over as a terminal hands them on.
void timePaste(PtySession& s) {
  settle(s, milliseconds(100));
  const std::uint64_t writesBefore = writeCalls(s.pid());
  const std::string paste(kPasteLength, '1');
  const Clock::time_point pasted = Clock::now();
  for (std::size_t at = 0; at < paste.size(); at += kPasteChunk) {
    s.send(std::string_view(paste).substr(at, kPasteChunk));
    s.waitUntil([](const PtySession&) { return false; }, milliseconds(1));
  }
  const Clock::time_point lastByte = settle(s, milliseconds(300));
  figure("paste_ms", msBetween(pasted, lastByte));
  figure("paste_keys_per_s", static_cast<double>(kPasteLength) / msBetween(pasted, lastByte) * 1000.0);
  figure("paste_presentations", static_cast<double>(writeCalls(s.pid()) - writesBefore));
}

// The bytes of each catalogue page after the first, paged through with Enter.
void pageBytes(PtySession& s) {
  std::vector<double> pageBytes;
  for (int page = 2; page <= 15; ++page) {
    const std::size_t before = s.output().size();
    s.send("\r");
    const std::string shown = "PAGE " + std::to_string(page) + " OF 15";
    if (!waitForText(s, shown, "after Enter")) return;
    settle(s, milliseconds(60));
    pageBytes.push_back(static_cast<double>(s.output().size() - before));
  }
  double sum = 0;
  for (const double b : pageBytes) sum += b;
  figure("page_bytes_mean", sum / static_cast<double>(pageBytes.size()));
  figure("page_bytes_worst", *std::max_element(pageBytes.begin(), pageBytes.end()));
}

// Keys typed one at a time, each timed until its echo is on the screen; then a pasted burst; then
// the catalogue pages.
void typing(const char* binary) {
  PtySession s({binary}, silentOptions());
  if (!waitForText(s, kMinutesPrompt, "at start")) return;
  settle(s, milliseconds(100));
  if (!timeEchoes(s)) return;
  timePaste(s);

  // Enter: the 240 digits overflow a single, so the minutes are asked again.
  s.send("\r");
  if (!waitForText(s, "Redo from start", "after the paste")) return;
  settle(s, milliseconds(100));
  s.send("5\r");
  if (!waitForText(s, "PAGE 1 OF 15", "after the minutes")) return;
  settle(s, milliseconds(100));
  pageBytes(s);
}

// A short bank run (bank 1 at 0.05 minutes: four frequencies of 3 countdown seconds) recorded by
// the file route, ten times faster than real time, then X at the exit prompt.
void record(const char* binary, const std::string& file) {
  PtyOptions options;
  options.environment = {"TESSAVOX_AUDIO=file:" + file, "TESSAVOX_AUDIO_SPEED=10"};
  PtySession s({binary}, options);
  if (!waitForText(s, kMinutesPrompt, "at start")) return;
  s.send("0.05\r");
  if (!waitForText(s, "PAGE 1 OF 15", "after the minutes")) return;
  s.send("1\r");
  if (!waitForText(s, kExitPrompt, "after the recorded run")) return;
  // The last two tones are still playing; at ten times real time they take 26 ms.
  settle(s, milliseconds(300));
  s.send("X");
  const std::optional<int> code = s.waitForExit();
  if (code != 0) note("the recorded run did not end with exit code 0");
}

// For comparison: what a thread of this process costs that does nothing but wake 100 times a
// second on a deadline, as a sound clock ticking through 10 ms of silence at a time would. Runs
// until `stop`; its CPU time as a share of one core.
class HundredHertz {
 public:
  HundredHertz() : thread_([this] { run(); }) {}
  ~HundredHertz() { stop(); }
  double stop() {
    if (thread_.joinable()) {
      {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      wake_.notify_all();
      thread_.join();
    }
    return share_;
  }

 private:
  static double threadCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
  }
  void run() {
    const double cpuFrom = threadCpuNs();
    const Clock::time_point from = Clock::now();
    Clock::time_point deadline = from;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      deadline += milliseconds(10);
      wake_.wait_until(lock, deadline, [this] { return stopping_; });
    }
    share_ = (threadCpuNs() - cpuFrom) / std::chrono::duration<double, std::nano>(Clock::now() - from).count() * 100;
  }

  std::mutex mutex_;              // guards stopping_
  std::condition_variable wake_;  // what the thread waits on, with a deadline
  bool stopping_ = false;         // stop() was called
  double share_ = 0;              // the result, once the thread has ended
  std::thread thread_;            // started last, when the rest is ready
};

// Brings the three programs to where the window measures them: a page prompt, the exit prompt
// and a bank run; false when one did not get there.
bool bringToTheirPlaces(PtySession& page, PtySession& exitPrompt, PtySession& run) {
  for (PtySession* s : {&page, &exitPrompt, &run}) {
    if (!waitForText(*s, kMinutesPrompt, "at start")) return false;
  }
  page.send("5\r");
  exitPrompt.send("0\r");
  run.send("1\r");
  for (PtySession* s : {&page, &exitPrompt, &run}) {
    if (!waitForText(*s, "PAGE 1 OF 15", "after the minutes")) return false;
  }
  // Zero seconds a frequency: the bank plays nothing and comes straight to the exit prompt.
  exitPrompt.send("1\r");
  run.send("1\r");
  return waitForText(exitPrompt, kExitPrompt, "after an empty run") &&
         waitForText(run, "TIME REMAINING", "in the bank run");
}

// The bytes and the period of a countdown second, from when the countdown changed and the bytes
// written by then.
void countdownFigures(const std::vector<std::pair<Clock::time_point, std::size_t>>& changes) {
  if (changes.size() < 2) {
    note("the countdown did not move");
    return;
  }
  const double n = static_cast<double>(changes.size() - 1);
  figure("countdown_bytes", static_cast<double>(changes.back().second - changes.front().second) / n);
  figure("countdown_period_s", msBetween(changes.front().first, changes.back().first) / n / 1000.0);
}

// Three programs side by side for the same window: idle at a page prompt, idle at the exit prompt,
// and in a bank run. Their CPU time as a share of one core, the bytes of each countdown second,
// peak memory, and the exit code after X.
void windows(const char* binary, double seconds) {
  PtySession page({binary}, silentOptions());
  PtySession exitPrompt({binary}, silentOptions());
  PtySession run({binary}, silentOptions());
  PtySession* const all[] = {&page, &exitPrompt, &run};
  const char* const names[] = {"page", "exit", "run"};
  if (!bringToTheirPlaces(page, exitPrompt, run)) return;

  const auto pumpAll = [&](milliseconds each) {
    for (PtySession* s : all) s->waitUntil([](const PtySession&) { return false; }, each);
  };
  // Let each settle into its wait before the window opens.
  for (int i = 0; i < 30; ++i) pumpAll(milliseconds(10));

  std::uint64_t cpuBefore[3], mainBefore[3];
  for (int i = 0; i < 3; ++i) {
    cpuBefore[i] = cpuNs(all[i]->pid());
    mainBefore[i] = mainThreadCpuNs(all[i]->pid());
  }
  HundredHertz reference;
  const Clock::time_point from = Clock::now();
  std::string countdown = run.rowText(4);
  std::vector<std::pair<Clock::time_point, std::size_t>> changes;  // each countdown change, and the bytes by then
  while (Clock::now() - from < std::chrono::duration<double>(seconds)) {
    pumpAll(milliseconds(10));
    if (const std::string now = run.rowText(4); now != countdown) {
      countdown = now;
      changes.emplace_back(Clock::now(), run.output().size());
    }
  }
  const double windowNs = std::chrono::duration<double, std::nano>(Clock::now() - from).count();
  figure("window_s", windowNs / 1e9);
  figure("timer_100hz_pct", reference.stop());
  for (int i = 0; i < 3; ++i) {
    const pid_t pid = all[i]->pid();
    const std::string name = std::string("cpu_") + names[i];
    figure((name + "_pct").c_str(), static_cast<double>(cpuNs(pid) - cpuBefore[i]) / windowNs * 100.0);
    figure((name + "_main_pct").c_str(), static_cast<double>(mainThreadCpuNs(pid) - mainBefore[i]) / windowNs * 100.0);
  }
  countdownFigures(changes);
  std::uint64_t peakKb = 0;
  for (PtySession* s : all) {
    peakKb = std::max(peakKb, procField(s->pid(), "status", "VmHWM").value_or(0));
  }
  figure("peak_rss_kb", static_cast<double>(peakKb));

  exitPrompt.send("X");
  const std::optional<int> code = exitPrompt.waitForExit();
  figure("exit_code_x", code ? *code : -1);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 30;
  std::string recording;
  std::string pulseRecording;
  std::string pipeWireRecording;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc) {
      recording = argv[++i];
    } else if (std::strcmp(argv[i], "--pulse") == 0 && i + 1 < argc) {
      pulseRecording = argv[++i];
    } else if (std::strcmp(argv[i], "--pipewire") == 0 && i + 1 < argc) {
      pipeWireRecording = argv[++i];
    } else {
      std::fprintf(stderr, "usage: program_bench [--seconds N] [--record FILE] [--pulse FILE] [--pipewire FILE]\n");
      return 2;
    }
  }
  const char* binary = TESSAVOX_BINARY;
  startTimes(binary);
  typing(binary);
  if (!recording.empty()) record(binary, recording);
  windows(binary, seconds);
  tessavox::bench::soundServerFigures(binary, seconds, pulseRecording, pipeWireRecording);
  tessavox::bench::silentRouteFigures(binary, TESSAVOX_WAKE_REFERENCE, seconds);
  return 0;
}
