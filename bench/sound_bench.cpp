#include "bench/sound_bench.h"

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "bench/measure.h"
#include "testing/blocking_waits.h"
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

// One window of `seconds` on the sound server while the sessions are read: the CPU share of
// `client` (the program or sox) as `name`_pct, that of the server's processes together as
// `name`_server_pct, and each of them alone, with its wake-ups a second, as
// `name`_server_PROCESS_pct and `name`_server_PROCESS_wakeups_per_s.
void serverWindow(const std::string& name, pid_t client, const SoundServer& server,
                  std::initializer_list<PtySession*> sessions, double seconds) {
  const std::vector<SoundServer::Process> processes = server.processes();
  std::vector<pid_t> pids = {client};
  for (const SoundServer::Process& p : processes) pids.push_back(p.pid);
  std::vector<double> wakesPerSecond;
  const std::vector<double> shares = cpuWindow(pids, sessions, seconds, &wakesPerSecond);
  figure((name + "_pct").c_str(), shares[0]);
  double serverShare = 0;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    serverShare += shares[i + 1];
    figure(processFigure(name, processes[i].name, "_pct").c_str(), shares[i + 1]);
    figure(processFigure(name, processes[i].name, "_wakeups_per_s").c_str(), wakesPerSecond[i + 1]);
  }
  figure((name + "_server_pct").c_str(), serverShare);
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
  if (testing::programOnPath("play").empty()) {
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
