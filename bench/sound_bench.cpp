#include "bench/sound_bench.h"

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "bench/measure.h"
#include "bench/monitor_recorder.h"
#include "testing/blocking_waits.h"
#include "testing/child_process.h"
#include "testing/pipewire_server.h"
#include "testing/pulse_server.h"
#include "testing/scratch_directory.h"
#include "tone/audio_output.h"
#include "tone/pulse_route.h"

namespace tessavox::bench {
namespace {

using testing::PipeWireServer;
using testing::PtyOptions;
using testing::PulseServer;
using testing::SoundServer;

// A figure's name for a server's process ("pipewire-pulse" becomes "pipewire_pulse").
std::string processFigure(const std::string& name, const std::string& process, const char* what) {
  std::string part = process;
  std::replace(part.begin(), part.end(), '-', '_');
  return name + "_server_" + part + what;
}

// Where a window's figures go: printed at once, or gathered over several windows.
using FigureSink = std::function<void(const std::string& name, double value)>;

// Prints each figure as it comes.
void printFigure(const std::string& name, double value) { figure(name.c_str(), value); }

// Figures of several windows of the same things, each printed once as the median of its windows,
// with the least and the most beside it (`name`_min, `name`_max).
class Windows {
 public:
  // Takes one window's figure.
  void add(const std::string& name, double value) { values_[name].push_back(value); }
  // Where a window's figures go.
  FigureSink sink() {
    return [this](const std::string& name, double value) { add(name, value); };
  }
  // Prints each figure's median, least and most.
  void print() const {
    for (const auto& [name, values] : values_) {
      figure(name.c_str(), median(values));
      figure((name + "_min").c_str(), *std::min_element(values.begin(), values.end()));
      figure((name + "_max").c_str(), *std::max_element(values.begin(), values.end()));
      figure((name + "_windows").c_str(), static_cast<double>(values.size()));
    }
  }

 private:
  std::map<std::string, std::vector<double>> values_;  // each figure's value in each window
};

// One window of `seconds` on the sound server while the sessions are read, its figures into
// `sink`: the CPU share of `client` (the program or sox) as `name`_pct and its voluntary wake-ups
// a second as `name`_wakeups_per_s; that of the server's processes together as `name`_server_pct,
// and each of them alone as `name`_server_PROCESS_pct, with its wake-ups a second, voluntary or
// not, as `name`_server_PROCESS_wakeups_per_s, and the voluntary ones alone as
// `name`_server_PROCESS_voluntary_per_s; client and server together as `name`_total_pct.
void serverWindow(const std::string& name, pid_t client, const SoundServer& server,
                  std::initializer_list<PtySession*> sessions, double seconds, const FigureSink& sink = printFigure) {
  const std::vector<SoundServer::Process> processes = server.processes();
  std::vector<pid_t> pids = {client};
  for (const SoundServer::Process& p : processes) pids.push_back(p.pid);
  const std::vector<ProcessWindow> window = cpuWindow(pids, sessions, seconds);
  sink(name + "_pct", window[0].cpuPct);
  sink(name + "_wakeups_per_s", window[0].voluntaryWakeupsPerS);
  double serverShare = 0;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    serverShare += window[i + 1].cpuPct;
    sink(processFigure(name, processes[i].name, "_pct"), window[i + 1].cpuPct);
    sink(processFigure(name, processes[i].name, "_wakeups_per_s"), window[i + 1].wakeupsPerS);
    sink(processFigure(name, processes[i].name, "_voluntary_per_s"), window[i + 1].voluntaryWakeupsPerS);
  }
  sink(name + "_server_pct", serverShare);
  sink(name + "_total_pct", window[0].cpuPct + serverShare);
}

// PipeWire's graph's quantum while something plays, in samples, as `name`_quantum: the cycle
// period that pw-profiler reports (its fourth column, in microseconds), the median over about a
// second while the sessions are read. Nothing on a server without a graph.
void graphQuantum(const std::string& name, const SoundServer& server, std::initializer_list<PtySession*> sessions) {
  const std::vector<SoundServer::Process> processes = server.processes();
  if (std::none_of(processes.begin(), processes.end(), [](const auto& p) { return p.name == "pipewire"; }) ||
      testing::programOnPath("pw-profiler").empty()) {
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
// into `sink`, and with `quantum` the graph's quantum); then F10 and X. `idle` is read meanwhile.
void bankRunOnTheServer(const char* binary, const PtyOptions& options, const std::string& name,
                        const SoundServer& server, PtySession& idle, double seconds,
                        const FigureSink& sink = printFigure, bool quantum = true) {
  PtySession run({binary}, options);
  if (!waitForText(run, kMinutesPrompt, "at start")) return;
  run.send("5\r");
  if (!waitForText(run, "PAGE 1 OF 15", "after the minutes")) return;
  run.send("1\r");
  if (!waitForText(run, "TIME REMAINING", "in the bank run")) return;
  pump({&idle, &run}, milliseconds(2000));
  serverWindow(name, run.pid(), server, {&idle, &run}, seconds, sink);
  if (quantum) graphQuantum(name, server, {&idle, &run});
  run.send("\x1b[21~");
  run.waitForText(kExitPrompt);
  run.send("X");
  run.waitForExit();
  pump({&idle}, milliseconds(1000));
}

// For comparison: sox playing a square wave of 120 Hz into the same sink through its PulseAudio
// output, for a window of `seconds`: serverWindow's figures under `name`, into `sink`, and with
// `quantum` the graph's quantum.
void soxOnTheServer(const std::string& name, const SoundServer& server, PtySession& idle, double seconds,
                    const FigureSink& sink = printFigure, bool quantum = true) {
  if (testing::programOnPath("sox").empty()) {
    note("sox is not installed: no comparison");
    return;
  }
  pid_t sox = server.startClient({"sox", "-q", "-n", "-r", "48000", "-c", "1", "-t", "pulseaudio", "default", "synth",
                                  std::to_string(static_cast<int>(seconds) + 10), "square", "120", "vol", "0.25"});
  pump({&idle}, milliseconds(2000));
  serverWindow(name, sox, server, {&idle}, seconds, sink);
  if (quantum) graphQuantum(name, server, {&idle});
  tessavox::testing::endProcess(sox, SIGTERM);
  pump({&idle}, milliseconds(1000));
}

// Whether the program has a route of that name: --probe refuses a name it does not know with exit
// code 2.
bool routeExists(const char* binary, const SoundServer& server, const std::string& route) {
  return server.runClient({"env", "TESSAVOX_AUDIO=" + route, binary, "--probe"}) != 2;
}

// One of those that take turns on the sink: sox, or the program on a route.
struct Contender {
  std::string name;                   // its figures' prefix
  std::optional<PtyOptions> program;  // how the program is started; nothing: sox
};

// The contenders' windows, taking turns on the same sink, each three times; each figure printed as
// the median of its windows with the least and the most beside it. The graph's quantum is taken
// in the first turn.
void takingTurns(const char* binary, double seconds, const SoundServer& server, PtySession& idle,
                 const std::vector<Contender>& contenders) {
  constexpr int kTurns = 3;
  Windows windows;
  for (int turn = 0; turn < kTurns; ++turn) {
    for (const Contender& c : contenders) {
      if (c.program) {
        bankRunOnTheServer(binary, *c.program, c.name, server, idle, seconds, windows.sink(), turn == 0);
      } else {
        soxOnTheServer(c.name, server, idle, seconds, windows.sink(), turn == 0);
      }
    }
  }
  windows.print();
}

// The first tone's delay and the stop's as heard at the sink's monitor, for the program started
// with `options` on `server`: a bank run begun at the page prompt and ended by SIGTERM 1.5 s later,
// five times, from the keystroke (the tone is queued at once) to the first sound at the monitor,
// and from SIGTERM (the stop and its fade) to the last sound there. The median and the worst of
// each as `name`_first_ms, `name`_first_worst_ms, `name`_stop_ms and `name`_stop_worst_ms. A sink of
// PulseAudio hands its monitor what it mixes ahead (some 40 ms on the null sink) and takes back
// what a stop rewinds only from what is still to be played: the monitor keeps the tone on for
// that long after the stop, where the server's clock (routeTimings) hears the fade at once.
void delaysAtTheMonitor(const char* binary, const PtyOptions& options, const std::string& name,
                        const SoundServer& server) {
  constexpr int kTries = 5;
  std::string address;
  for (const std::string& entry : server.clientEnvironment()) {
    if (entry.starts_with("PULSE_SERVER=")) address = entry.substr(std::strlen("PULSE_SERVER="));
  }
  MonitorRecorder recorder(address, SoundServer::kSinkName);
  if (!recorder.start()) {
    note("the sink's monitor could not be recorded: no delays for " + name);
    return;
  }
  std::this_thread::sleep_for(milliseconds(3500));  // the recorder's clock settles
  std::vector<double> firstMs, stopMs;
  for (int i = 0; i < kTries; ++i) {
    PtySession s({binary}, options);
    if (!waitForText(s, kMinutesPrompt, "at start")) return;
    s.send("1\r");
    if (!waitForText(s, "PAGE 1 OF 15", "after the minutes")) return;
    pump({&s}, milliseconds(500));
    const Clock::time_point asked = Clock::now();
    s.send("1\r");
    pump({&s}, milliseconds(1500));
    const Clock::time_point stopped = Clock::now();
    ::kill(s.pid(), SIGTERM);
    s.waitForExit();
    // What the monitor had then reaches the recorder (PipeWire's lags by more than a second).
    std::this_thread::sleep_for(milliseconds(2000));
    if (const auto heard = recorder.firstSound(asked - milliseconds(200))) firstMs.push_back(msBetween(asked, *heard));
    if (const auto heard = recorder.lastSound(stopped + milliseconds(1500))) {
      stopMs.push_back(msBetween(stopped, *heard));
    }
  }
  for (auto* v : {&firstMs, &stopMs}) std::sort(v->begin(), v->end());
  if (!firstMs.empty()) {
    figure((name + "_first_ms").c_str(), median(firstMs));
    figure((name + "_first_worst_ms").c_str(), firstMs.back());
  }
  if (!stopMs.empty()) {
    figure((name + "_stop_ms").c_str(), median(stopMs));
    figure((name + "_stop_worst_ms").c_str(), stopMs.back());
  }
}

// The program on its pulse route into the null sink of `server`, under `prefix`: a short bank run
// recorded from the sink's monitor into `recording`; idle at the minutes prompt after it, its stream
// gone; in a bank run with the server holding 300 ms as sox has it hold; then, taking turns on the
// sink, sox playing a square wave (under `soxName`) and the program in a bank run on its pulse
// route (`prefix`_run) and, with `ownApi`, on the server's own API (`prefix`_api_run; where the
// program has no such route yet, `prefix`_api_missing): each with the server's CPU time beside it.
// Last, the first tone's delay and the stop's at the monitor on each of the program's routes.
void onTheServer(const char* binary, double seconds, SoundServer& server, const std::string& prefix,
                 const std::string& soxName, const std::string& recording, bool ownApi) {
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

  // With the latency of a player that need not answer a key: the server holds 300 ms.
  PtyOptions relaxed;
  relaxed.environment = tessavox::testing::playerEnvironment(server, "pulse", 300);
  bankRunOnTheServer(binary, relaxed, prefix + "_run_300", server, idle, seconds);

  std::vector<Contender> contenders = {{soxName, std::nullopt}, {prefix + "_run", options}};
  if (ownApi) {
    if (routeExists(binary, server, "pipewire")) {
      PtyOptions own;
      own.environment = tessavox::testing::playerEnvironment(server, "pipewire");
      contenders.push_back({prefix + "_api_run", own});
    } else {
      note("the program has no pipewire route (--probe refuses TESSAVOX_AUDIO=pipewire): its rows are skipped");
      figure((prefix + "_api_missing").c_str(), 1);
    }
  }
  takingTurns(binary, seconds, server, idle, contenders);
  for (const Contender& c : contenders) {
    if (c.program) delaysAtTheMonitor(binary, *c.program, c.name, server);
  }
}

// The sound card as a desktop has it, on a PulseAudio of the benchmark's own (shared memory on, as
// a desktop's): onTheServer's figures.
void pulse(const char* binary, double seconds, const std::string& recording) {
  PulseServer server(true);
  if (!server.start()) {
    note("the sound server did not start: " + server.log());
    return;
  }
  onTheServer(binary, seconds, server, "pulse", "sox", recording, false);
}

// The same on a PipeWire of the benchmark's own (pipewire, wireplumber and pipewire-pulse), the
// sound server of current desktops, with pipewire's wake-ups a second and the graph's quantum.
void pipeWire(const char* binary, double seconds, const std::string& recording) {
  PipeWireServer server;
  if (!server.start()) {
    note("PipeWire did not start: " + server.log());
    return;
  }
  onTheServer(binary, seconds, server, "pipewire", "pipewire_sox", recording, true);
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
      // As the sound clock does at each wake: the route's own step, then the reading.
      for (route.service(0); route.heard().value_or(1) == 0; route.service(0)) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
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

// corkedIdle's window and uncork, on a stream that is ready and corked with `tone` written.
void measureCorked(const PulseServer& server, pa_threaded_mainloop* loop, pa_stream* stream,
                   const std::vector<float>& tone, double seconds) {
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
    measureCorked(server, loop, stream, tone, seconds);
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

void silentRouteFigures(const char* binary, const char* wakeReference, double seconds) {
  constexpr int kTurns = 3;
  PtyOptions silent;
  silent.environment = {"TESSAVOX_AUDIO=none"};
  Windows windows;
  for (int turn = 0; turn < kTurns; ++turn) {
    PtySession run({binary}, silent);
    if (!waitForText(run, kMinutesPrompt, "at start")) return;
    run.send("5\r");
    if (!waitForText(run, "PAGE 1 OF 15", "after the minutes")) return;
    run.send("1\r");
    if (!waitForText(run, "TIME REMAINING", "in the bank run")) return;
    pid_t reference = testing::startProcess({wakeReference}, {}, "/dev/null", "/dev/null");
    if (reference < 0) {
      note("the wake reference did not start");
      return;
    }
    pump({&run}, milliseconds(2000));
    const std::vector<ProcessWindow> window = cpuWindow({run.pid(), reference}, {&run}, seconds);
    windows.add("silent_run_pct", window[0].cpuPct);
    windows.add("silent_run_wakeups_per_s", window[0].voluntaryWakeupsPerS);
    windows.add("wake8_pct", window[1].cpuPct);
    windows.add("wake8_wakeups_per_s", window[1].voluntaryWakeupsPerS);
    testing::endProcess(reference, SIGTERM);
    run.send("\x1b[21~");
    run.waitForText(kExitPrompt);
    run.send("X");
    run.waitForExit();
  }
  windows.print();
}

void soundServerFigures(const char* binary, double seconds, const std::string& pulseRecording,
                        const std::string& pipeWireRecording) {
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
}

}  // namespace tessavox::bench
