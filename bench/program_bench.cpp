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
// monitor into FILE, and sox plays a square wave into the same sink; with --pipewire, the same on a
// PipeWire of its own (pipewire, wireplumber and pipewire-pulse), with pipewire's wake-ups a second
// and the graph's quantum.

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

#include <signal.h>

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include "testing/blocking_waits.h"
#include "testing/pipewire_server.h"
#include "testing/pty_session.h"
#include "testing/pulse_server.h"
#include "testing/scratch_directory.h"
#include "tone/audio_output.h"
#include "tone/pulse_route.h"

namespace {

using tessavox::testing::PipeWireServer;
using tessavox::testing::PtyOptions;
using tessavox::testing::PtySession;
using tessavox::testing::PulseServer;
using tessavox::testing::SoundServer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kMinutesPrompt = "INPUT NUMBER OF MINUTES PER FREQUENCY";
constexpr std::string_view kExitPrompt = "PRESS X TO EXIT";
constexpr int kStarts = 10;   // starts timed
constexpr int kEchoes = 200;  // keys timed from the keystroke to its echo
constexpr std::size_t kPasteLength = 10'000;
constexpr std::size_t kPasteChunk = 4096;  // what a terminal hands the pseudo-terminal at once

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void figure(const char* name, double value) { std::printf("%s %.6g\n", name, value); }

void note(const std::string& what) { std::fprintf(stderr, "program_bench: %s\n", what.c_str()); }

// Every session runs the silent clock, so no sound system takes part in what is measured; only
// the recording and the sound server's rows name a real route.
PtyOptions silentOptions() {
  PtyOptions options;
  options.environment = {"TESSAVOX_AUDIO=none"};
  return options;
}

// The scheduler's own account of the CPU time of the main thread of `pid`, in nanoseconds.
std::uint64_t mainThreadCpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
  std::uint64_t ns = 0;
  in >> ns;
  return ns;
}

// The same for every thread of `pid`.
std::uint64_t cpuNs(pid_t pid) {
  std::uint64_t total = 0;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "schedstat");
    std::uint64_t ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

// The times every thread of `pid` has gone to sleep or been put aside: each a wake-up after it.
std::uint64_t wakeups(pid_t pid) {
  std::uint64_t total = 0;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
        total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      }
    }
  }
  return total;
}

// A "Name: value" field of a /proc file of `pid`, as a number; nothing when it is not there.
std::optional<std::uint64_t> procField(pid_t pid, const char* file, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
    }
  }
  return std::nullopt;
}

// Write calls the process has made: each presentation of the screen is exactly one.
std::uint64_t writeCalls(pid_t pid) { return procField(pid, "io", "syscw").value_or(0); }

// Reads what the program writes until it has written nothing for `quiet`; the time of its last byte.
Clock::time_point settle(PtySession& s, milliseconds quiet) {
  std::size_t size = s.output().size();
  Clock::time_point last = Clock::now();
  s.waitUntil(
      [&](const PtySession& x) {
        if (x.output().size() != size) {
          size = x.output().size();
          last = Clock::now();
        }
        return Clock::now() - last >= quiet;
      },
      milliseconds(20'000));
  return last;
}

bool waitForText(PtySession& s, std::string_view text, const char* where) {
  if (s.waitForText(text)) return true;
  note(std::string("no \"") + std::string(text) + "\" " + where);
  return false;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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

// Reads what each session writes for `span`, so that none stalls on a full terminal.
void pump(std::initializer_list<PtySession*> sessions, milliseconds span) {
  const Clock::time_point until = Clock::now() + span;
  while (Clock::now() < until) {
    for (PtySession* s : sessions) s->waitUntil([](const PtySession&) { return false; }, milliseconds(10));
  }
}

// CPU time of `pids` over a window of `seconds`, each as a share of one core, while the sessions are
// read.
std::vector<double> cpuWindow(const std::vector<pid_t>& pids, std::initializer_list<PtySession*> sessions,
                              double seconds, std::vector<double>* wakeupsPerSecond = nullptr) {
  std::vector<std::uint64_t> before;
  std::vector<std::uint64_t> wakesBefore;
  for (const pid_t pid : pids) {
    before.push_back(cpuNs(pid));
    wakesBefore.push_back(wakeups(pid));
  }
  const Clock::time_point from = Clock::now();
  pump(sessions, std::chrono::duration_cast<milliseconds>(std::chrono::duration<double>(seconds)));
  const double windowNs = std::chrono::duration<double, std::nano>(Clock::now() - from).count();
  std::vector<double> shares;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    shares.push_back(static_cast<double>(cpuNs(pids[i]) - before[i]) / windowNs * 100.0);
    if (wakeupsPerSecond != nullptr) {
      wakeupsPerSecond->push_back(static_cast<double>(wakeups(pids[i]) - wakesBefore[i]) / windowNs * 1e9);
    }
  }
  return shares;
}

// Context switches of every thread of `pid`, voluntary and involuntary: how often it woke.
std::uint64_t wakeUps(pid_t pid) {
  std::uint64_t total = 0;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    const std::string status = "task/" + task.path().filename().string() + "/status";
    total += procField(pid, status.c_str(), "voluntary_ctxt_switches").value_or(0);
    total += procField(pid, status.c_str(), "nonvoluntary_ctxt_switches").value_or(0);
  }
  return total;
}

// A figure's name for a server's process ("pipewire-pulse" becomes "pipewire_pulse").
std::string processFigure(const std::string& name, const std::string& process, const char* what) {
  std::string part = process;
  std::replace(part.begin(), part.end(), '-', '_');
  return name + "_server_" + part + what;
}

// One window of `seconds` on the sound server while the sessions are read: the CPU share of
// `client` (the program or sox) as `name`_pct, that of the server's processes together as
// `name`_server_pct, and each of them alone, with its wake-ups a second, as
// `name`_server_PROCESS_pct and `name`_server_PROCESS_wakeups_per_s.
void serverWindow(const std::string& name, pid_t client, const SoundServer& server,
                  std::initializer_list<PtySession*> sessions, double seconds) {
  const std::vector<SoundServer::Process> processes = server.processes();
  std::vector<pid_t> pids = {client};
  std::vector<std::uint64_t> wakesBefore;
  for (const SoundServer::Process& p : processes) {
    pids.push_back(p.pid);
    wakesBefore.push_back(wakeUps(p.pid));
  }
  const Clock::time_point from = Clock::now();
  const std::vector<double> shares = cpuWindow(pids, sessions, seconds);
  const double windowS = std::chrono::duration<double>(Clock::now() - from).count();
  figure((name + "_pct").c_str(), shares[0]);
  double serverShare = 0;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    serverShare += shares[i + 1];
    figure(processFigure(name, processes[i].name, "_pct").c_str(), shares[i + 1]);
    figure(processFigure(name, processes[i].name, "_wakeups_per_s").c_str(),
           static_cast<double>(wakeUps(processes[i].pid) - wakesBefore[i]) / windowS);
  }
  figure((name + "_server_pct").c_str(), serverShare);
}

// PipeWire's graph's quantum while something plays, in samples, as `name`_quantum: the cycle
// period that pw-profiler reports (its fourth column, in microseconds), the median over about a
// second while the sessions are read. Nothing on a server without a graph.
void graphQuantum(const std::string& name, const SoundServer& server, std::initializer_list<PtySession*> sessions) {
  const std::vector<SoundServer::Process> processes = server.processes();
  if (std::none_of(processes.begin(), processes.end(), [](const auto& p) { return p.name == "pipewire"; }) ||
      SoundServer::onPath("pw-profiler").empty()) {
    return;
  }
  const tessavox::ScratchDirectory scratch("tessavox_bench");
  const std::filesystem::path log = scratch.path() / "profiler.log";
  pid_t profiler = server.startClient({"pw-profiler", "-o", log.string()});
  // On a busy machine it may take a while to attach; once it writes, a second more.
  const auto written = [&] {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(log, error);
    return !error && size > 0;
  };
  for (int i = 0; i < 50 && !written(); ++i) pump(sessions, milliseconds(100));
  pump(sessions, milliseconds(1000));
  tessavox::testing::endProcess(profiler, SIGINT);
  std::ifstream in(log);
  std::vector<double> periodsUs;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double column[4] = {};
    if (fields >> column[0] >> column[1] >> column[2] >> column[3] && column[3] > 0) periodsUs.push_back(column[3]);
  }
  if (periodsUs.empty()) {
    note("pw-profiler reported no cycle of the graph");
    return;
  }
  figure((name + "_quantum").c_str(), std::round(median(periodsUs) * 48'000 / 1e6));
}

// A bank run on the sound server for a window of `seconds` (serverWindow's figures under `name`,
// and the graph's quantum); then F10 and X. `idle` is read meanwhile.
void bankRunOnTheServer(const char* binary, const PtyOptions& options, const std::string& name,
                        const SoundServer& server, PtySession& idle, double seconds) {
  PtySession run({binary}, options);
  if (!waitForText(run, kMinutesPrompt, "at start")) return;
  run.send("5\r");
  if (!waitForText(run, "PAGE 1 OF 15", "after the minutes")) return;
  run.send("1\r");
  if (!waitForText(run, "TIME REMAINING", "in the bank run")) return;
  pump({&idle, &run}, milliseconds(2000));
  serverWindow(name, run.pid(), server, {&idle, &run}, seconds);
  graphQuantum(name, server, {&idle, &run});
  run.send("\x1b[21~");
  run.waitForText(kExitPrompt);
  run.send("X");
  run.waitForExit();
  pump({&idle}, milliseconds(1000));
}

// For comparison: sox playing a square wave into the same sink (play -n synth square 727) for a
// window of `seconds`, serverWindow's figures under `name`, and the graph's quantum.
void soxOnTheServer(const std::string& name, const SoundServer& server, PtySession& idle, double seconds) {
  if (SoundServer::onPath("play").empty()) {
    note("sox's play is not installed: no comparison");
    return;
  }
  pid_t sox = server.startClient({"play", "-q", "-n", "-r", "48000", "-c", "1", "synth",
                                  std::to_string(static_cast<int>(seconds) + 10), "square", "727", "vol", "0.25"});
  pump({&idle}, milliseconds(2000));
  serverWindow(name, sox, server, {&idle}, seconds);
  graphQuantum(name, server, {&idle});
  tessavox::testing::endProcess(sox, SIGTERM);
}

// The program on its pulse route into the null sink of `server`, under `prefix`: a short bank run
// recorded from the sink's monitor into `recording`; idle at the minutes prompt after it, its stream
// gone; in a bank run, as it is and with the server holding 300 ms as sox has it
// hold; and sox playing a square wave into the same sink, for comparison, under `soxName`: each
// with the server's CPU time beside it, one after the other.
void onTheServer(const char* binary, double seconds, SoundServer& server, const std::string& prefix,
                 const std::string& soxName, const std::string& recording) {
  PtyOptions options;
  options.environment = tessavox::testing::playerEnvironment(server, "pulse");

  // The recorded run, at 0.05 minutes a frequency; the program then goes back to its title.
  if (!server.startRecording(recording)) {
    note("parec did not record");
    return;
  }
  PtySession idle({binary}, options);
  if (!waitForText(idle, kMinutesPrompt, "at start")) return;
  idle.send("0.05\r");
  if (!waitForText(idle, "PAGE 1 OF 15", "after the minutes")) return;
  idle.send("1\r");
  if (!idle.waitForText(kExitPrompt, milliseconds(60'000))) {
    note("no exit prompt after the recorded run on the sound server");
    return;
  }
  // The last tones still play, and the server and the recorder each hold a little (PipeWire's
  // recorder more than a second).
  pump({&idle}, milliseconds(3000));
  server.stopRecording();
  idle.send("\r");
  if (!waitForText(idle, kMinutesPrompt, "after the recorded run")) return;
  pump({&idle}, milliseconds(1000));
  serverWindow(prefix + "_idle", idle.pid(), server, {&idle}, seconds);

  bankRunOnTheServer(binary, options, prefix + "_run", server, idle, seconds);
  // The same with the latency of a player that need not answer a key: the server holds 300 ms.
  PtyOptions relaxed;
  relaxed.environment = tessavox::testing::playerEnvironment(server, "pulse", 300);
  bankRunOnTheServer(binary, relaxed, prefix + "_run_300", server, idle, seconds);

  soxOnTheServer(soxName, server, idle, seconds);
}

// The sound card as a desktop has it, on a PulseAudio of the benchmark's own (shared memory on, as
// a desktop's): onTheServer's figures.
void pulse(const char* binary, double seconds, const std::string& recording) {
  PulseServer server(true);
  if (!server.start()) {
    note("the sound server did not start: " + server.log());
    return;
  }
  onTheServer(binary, seconds, server, "pulse", "sox", recording);
}

// The same on a PipeWire of the benchmark's own (pipewire, wireplumber and pipewire-pulse), the
// sound server of current desktops, with pipewire's wake-ups a second and the graph's quantum.
void pipeWire(const char* binary, double seconds, const std::string& recording) {
  PipeWireServer server;
  if (!server.start()) {
    note("PipeWire did not start: " + server.log());
    return;
  }
  onTheServer(binary, seconds, server, "pipewire", "pipewire_sox", recording);
}

// Points this process's libpulse at `server`.
void playThrough(const PulseServer& server) {
  for (const std::string& entry : server.clientEnvironment()) {
    const auto eq = entry.find('=');
    ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
}

// The pulse route's own timings in this process, on a running null sink: how long after a stretch's
// first tone is queued its first sample is heard (the stream opened, the tone written, the server's
// clock moving), and how long after stopTones the fade has been heard and the stream is gone, each
// the median and worst of five, as the server's clock tells them.
void routeTimings() {
  constexpr int kTries = 5;
  std::vector<double> firstMs, stopMs;
  {
    tessavox::PulseRoute route;
    if (!route.connect()) {
      note("the pulse route does not connect");
      return;
    }
    std::vector<float> ring(tessavox::AudioOutput::kRingSamples);
    for (std::size_t i = 0; i < ring.size(); ++i) ring[i] = (i * 727 * 2 / 48'000) % 2 == 0 ? 0.25f : -0.25f;
    for (int i = 0; i < kTries; ++i) {
      const Clock::time_point queued = Clock::now();
      if (!route.open({ring.data(), ring.size() - 1, 0})) break;
      route.write(0, 12'000, 12'000);
      while (route.heard().value_or(1) == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
      firstMs.push_back(msBetween(queued, Clock::now()));
      std::this_thread::sleep_for(milliseconds(150));
      route.close();
      std::this_thread::sleep_for(milliseconds(200));
    }
  }
  {
    tessavox::Wakeup wakeup;
    tessavox::ToneGenerator tones(wakeup);
    tessavox::BlockingWaits waits(wakeup);
    tessavox::AudioOutput audio(tones, std::make_unique<tessavox::PulseRoute>());
    audio.start();
    for (int i = 0; i < kTries; ++i) {
      tones.playTone(727, 20.0f, waits);
      std::this_thread::sleep_for(milliseconds(400));
      const Clock::time_point stopped = Clock::now();
      tones.stopTones();
      while (audio.route() != tessavox::AudioRoute::asleep) std::this_thread::sleep_for(std::chrono::microseconds(100));
      stopMs.push_back(msBetween(stopped, Clock::now()));
      std::this_thread::sleep_for(milliseconds(200));
    }
    audio.stop();
  }
  for (auto* v : {&firstMs, &stopMs}) std::sort(v->begin(), v->end());
  if (!firstMs.empty()) {
    figure("route_first_ms", firstMs[firstMs.size() / 2]);
    figure("route_first_worst_ms", firstMs.back());
  }
  if (!stopMs.empty()) {
    figure("route_stop_ms", stopMs[stopMs.size() / 2]);
    figure("route_stop_worst_ms", stopMs.back());
  }
}

// The other way a stream could sleep while nothing sounds: kept open and corked, for a window of
// `seconds`, with the server's CPU time and wake-ups beside it; and how long after the uncork the
// server's clock moves again.
void corkedIdle(const PulseServer& server, double seconds) {
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  pa_threaded_mainloop_start(loop);
  pa_threaded_mainloop_lock(loop);
  pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "program_bench");
  const auto wake = [](pa_context*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); };
  pa_context_set_state_callback(context, wake, loop);
  pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && pa_context_get_state(context) != PA_CONTEXT_READY) {
    pa_threaded_mainloop_wait(loop);
  }
  pa_stream* stream = nullptr;
  if (pa_context_get_state(context) == PA_CONTEXT_READY) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48'000, 1};
    stream = pa_stream_new(context, "corked", &spec, nullptr);
    pa_stream_set_state_callback(
        stream, [](pa_stream*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
        loop);
    pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 258 * 192, 4, 20 * 192, static_cast<std::uint32_t>(-1)};
    pa_stream_connect_playback(stream, nullptr, &attr,
                               static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING |
                                                              PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY),
                               nullptr, nullptr);
    while (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && pa_stream_get_state(stream) != PA_STREAM_READY) {
      pa_threaded_mainloop_wait(loop);
    }
  }
  const bool ready = stream != nullptr && pa_stream_get_state(stream) == PA_STREAM_READY;
  std::vector<float> tone(9'600);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = (i * 727 * 2 / 48'000) % 2 == 0 ? 0.25f : -0.25f;
  if (ready) {
    pa_stream_write(stream, tone.data(), tone.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    pa_operation_unref(pa_stream_cork(stream, 1, nullptr, nullptr));
  }
  pa_threaded_mainloop_unlock(loop);
  if (ready) {
    std::this_thread::sleep_for(milliseconds(500));
    const std::uint64_t cpuBefore = cpuNs(server.pid());
    const std::uint64_t wakesBefore = wakeups(server.pid());
    const Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double windowNs = std::chrono::duration<double, std::nano>(Clock::now() - from).count();
    figure("corked_idle_server_pct", static_cast<double>(cpuNs(server.pid()) - cpuBefore) / windowNs * 100.0);
    figure("corked_idle_server_wakeups", static_cast<double>(wakeups(server.pid()) - wakesBefore) / windowNs * 1e9);
    pa_threaded_mainloop_lock(loop);
    pa_usec_t before = 0;
    pa_stream_get_time(stream, &before);
    const Clock::time_point uncorked = Clock::now();
    pa_operation_unref(pa_stream_cork(stream, 0, nullptr, nullptr));
    pa_stream_write(stream, tone.data(), tone.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    pa_threaded_mainloop_unlock(loop);
    for (pa_usec_t now = before; now <= before && msBetween(uncorked, Clock::now()) < 1000;) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      pa_threaded_mainloop_lock(loop);
      pa_stream_get_time(stream, &now);
      pa_threaded_mainloop_unlock(loop);
    }
    figure("corked_first_ms", msBetween(uncorked, Clock::now()));
  } else {
    note("no corked stream on the sound server");
  }
  pa_threaded_mainloop_lock(loop);
  if (stream != nullptr) {
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_threaded_mainloop_unlock(loop);
  pa_threaded_mainloop_stop(loop);
  pa_threaded_mainloop_free(loop);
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
  if (!pulseRecording.empty()) {
    pulse(binary, seconds, pulseRecording);
    // The route in this process, on a server of its own.
    PulseServer server(true);
    if (server.start()) {
      playThrough(server);
      routeTimings();
      corkedIdle(server, std::min(seconds, 10.0));
    }
  }
  if (!pipeWireRecording.empty()) pipeWire(binary, seconds, pipeWireRecording);
  return 0;
}
