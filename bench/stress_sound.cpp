#include "bench/stress_sound.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "testing/child_process.h"
#include "testing/pipewire_server.h"
#include "testing/program_in_pty.h"
#include "testing/pulse_server.h"
#include "testing/scratch_directory.h"

namespace tessavox::stress {
namespace {

using testing::PipeWireServer;
using testing::PulseServer;
using testing::SoundServer;
using namespace std::chrono_literals;

// How long the countdown is read before a fault, and after the server is back.
constexpr double kBeforeS = 2.0;
constexpr double kAfterS = 4.0;
// How long a server runs before the program starts.
constexpr double kSettleS = 3.0;
// Over the fault's window, which runs on this long after the server is back, the countdown keeps
// to the wall clock: the sound is due back within that time too.
constexpr double kBackWithinS = 3.0;
// How long SIGTERM may take to end the program once the server is back.
constexpr auto kEndPatience = 2s;
// The second null sink a stream is moved to.
constexpr char kOtherSink[] = "tessavox_other";
// Bytes a second of a recording: 48,000 32-bit samples.
constexpr double kRecordingBytesPerS = 48'000.0 * 4;
// The small disk that fills: about a second of a recording.
constexpr char kSmallDiskSize[] = "200k";

std::unique_ptr<SoundServer> makeServer(ServerKind kind) {
  if (kind == ServerKind::pulseAudio) return std::make_unique<PulseServer>(true);  // shared memory, as a desktop's
  return std::make_unique<PipeWireServer>();
}

void pauseFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

std::string add(const Outcome& soFar, const std::string& more) { return soFar ? *soFar + "; " + more : more; }

// The process of the server with that program's name; -1 when it does not run.
pid_t processNamed(const SoundServer& server, const char* name) {
  for (const SoundServer::Process& p : server.processes()) {
    if (p.name == name) return p.pid;
  }
  return -1;
}

// The server's streams of playback (its sink inputs), by their index.
std::vector<std::string> sinkInputs(const SoundServer& server) {
  std::string list;
  server.runClient({"pactl", "list", "short", "sink-inputs"}, &list);
  std::vector<std::string> indexes;
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    if (const std::string index = line.substr(0, line.find('\t')); !index.empty()) indexes.push_back(index);
  }
  return indexes;
}

// Makes `sink` the default and moves every stream there, as a user who picks another output does.
void moveTo(const SoundServer& server, const std::string& sink) {
  server.runClient({"pactl", "set-default-sink", sink});
  for (const std::string& index : sinkInputs(server)) server.runClient({"pactl", "move-sink-input", index, sink});
}

// What a fault did, in seconds of the trace: when it began and when the server was back; and what
// the stress run itself could not do.
struct FaultTimes {
  double beganS = 0;
  double backS = 0;
  std::string trouble;
};
// A fault, done to the server on a thread of its own while the countdown is read.
using Fault = std::function<FaultTimes(SoundServer& server, const CountdownTrace& trace)>;

// A bank run on `route` (the pulse route unless told) of a server of the try's own (the user's
// PULSE_LATENCY_MSEC `latencyMs`, 0: none), `fault` done to the server once the program plays;
// without a fault, 20 s of the run. Then SIGTERM.
Outcome duringABankRun(const std::string& binary, ServerKind kind, int latencyMs, const Fault& fault,
                       std::string_view route = "pulse") {
  std::unique_ptr<SoundServer> server = makeServer(kind);
  // A busy machine may take long to start it the first time.
  if (!server->start() && !server->start()) return std::string(server->name()) + " did not start";
  // A server that has just started holds the clock of its first stream for up to a second and a
  // half (PulseAudio did, in its first two seconds); a desktop's has been running for long.
  pauseFor(kSettleS);
  PtyOptions options;
  options.environment = testing::playerEnvironment(*server, route, latencyMs);
  PtySession s({binary}, options);
  if (auto o = toBankRun(s)) return o;
  CountdownTrace trace(s);
  trace.readUntil(kBeforeS);
  if (sinkInputs(*server).empty()) return std::string("the program played no stream on ") + server->name();

  FaultTimes times{kBeforeS, kBeforeS + 20, ""};
  if (fault) {
    std::atomic<bool> faulting{true};
    std::thread faultThread([&] {
      times = fault(*server, trace);
      faulting = false;
    });
    trace.readWhile(faulting, 120);
    faultThread.join();
    trace.readUntil(trace.now() + kAfterS);
  } else {
    trace.readUntil(times.backS);
  }
  if (!times.trouble.empty()) return times.trouble;
  Outcome outcome = trace.judge(times.beganS, fault ? times.backS + kBackWithinS : times.backS);
  ::kill(s.pid(), SIGTERM);
  if (auto o = ended(s, 128 + SIGTERM, kEndPatience)) return add(outcome, "at SIGTERM: " + *o);
  return outcome;
}

// --- The file route

// A tmpfs of `size` mounted on a new folder `at` for as long as this lives.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, const char* size) : at_(at) {
    std::error_code error;
    std::filesystem::create_directory(at_, error);
    const std::string options = std::string("size=") + size + ",mode=0700";
    if (::mount("tessavox", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      errno_ = errno;
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  // Why it is not mounted; empty when it is.
  std::string refusal() const {
    return mounted_ ? "" : std::string("mounting a tmpfs is not allowed here (") + std::strerror(errno_) + ")";
  }

 private:
  std::filesystem::path at_;  // where it is mounted
  bool mounted_ = false;      // whether it is
  int errno_ = 0;             // why not
};

// The program in a shell that sends its standard error into `errors`.
std::vector<std::string> recordingCommand(const std::string& binary, const std::filesystem::path& errors) {
  return {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", binary, errors.string()};
}
// The program recording into `path`.
PtyOptions recordingInto(const std::string& path) {
  PtyOptions options;
  options.environment = {"TESSAVOX_AUDIO=file:" + path};
  return options;
}

// What is wrong with the program's standard error in `errors`: one line, beginning "tessavox: ",
// holding `holds`, no control byte in it; empty when it is so.
std::string oneLineTrouble(const std::filesystem::path& errors, const std::string& holds) {
  const std::string text = testing::fileText(errors);
  if (text.empty()) return "nothing on standard error";
  const std::size_t newline = text.find('\n');
  if (newline + 1 != text.size()) return "standard error is not one line: '" + printable(text) + "'";
  const std::string line = text.substr(0, newline);
  if (!line.starts_with("tessavox: ") || line.find(holds) == std::string::npos || printable(line) != line) {
    return "standard error says '" + printable(line) + "'";
  }
  return "";
}

// A recording that cannot be made: refused at start-up with one line on standard error that
// names the path (`shown` of it) and the reason, exit code 1, the terminal untouched. Where the
// program starts instead, a bank run as a user would try, then SIGTERM.
Outcome refusedAtStartUp(PtySession& s, const std::filesystem::path& errors, const std::string& shown) {
  if (!s.waitForExit(2s)) {
    Outcome trouble = std::string("not refused: still running 2 s after the start");
    if (s.text().find(testing::kMinutesPromptText) != std::string::npos) {
      trouble = "not refused: the title showed";
      if (auto o = toBankRun(s)) {
        trouble = add(trouble, *o);
      } else {
        CountdownTrace trace(s);
        trace.readUntil(3);
        if (auto judged = trace.judge(0, 3)) trouble = add(trouble, "in a bank run " + *judged);
      }
    }
    ::kill(s.pid(), SIGTERM);
    if (auto o = ended(s, 128 + SIGTERM, 1s)) trouble = add(trouble, "SIGTERM: " + *o);
    return trouble;
  }
  Outcome trouble = ended(s, 1, 0ms);
  if (s.output().find('\x1b') != std::string::npos) trouble = add(trouble, "the terminal was touched");
  if (const std::string line = oneLineTrouble(errors, shown); !line.empty()) {
    trouble = add(trouble, line);
  } else if (testing::fileText(errors).size() < std::strlen("tessavox: ") + shown.size() + 6) {
    trouble = add(trouble, "standard error names no reason: '" + printable(testing::fileText(errors)) + "'");
  }
  return trouble;
}

// What is wrong with the WAV header of `file`: its RIFF and data sizes tell what the file holds.
std::string wavHeaderTrouble(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return std::uint64_t{v};
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return "no WAV header in a file of " + std::to_string(bytes.size()) + " bytes";
  }
  if (le32(4) != bytes.size() - 8) {
    return "the RIFF size says " + std::to_string(le32(4)) + " in a file of " + std::to_string(bytes.size()) + " bytes";
  }
  for (std::size_t at = 12; at + 8 <= bytes.size(); at += 8 + le32(at + 4) + (le32(at + 4) & 1)) {
    if (bytes.compare(at, 4, "data") != 0) continue;
    const std::uint64_t held = bytes.size() - at - 8;
    if (le32(at + 4) != held) {
      return "the data size says " + std::to_string(le32(at + 4)) + " where the file holds " + std::to_string(held);
    }
    return "";
  }
  return "no data chunk in the WAV file";
}

// A recording that stops in a bank run (`path` cannot take what is written): the countdown goes
// on; F10 and X end the program with exit code 1, or SIGTERM ends it within a second; and once
// the terminal is given back, one line says where the recording stopped and why. `heldS` tells
// how much of the recording the file holds, once the program has ended.
Outcome recordingStops(const std::string& binary, Random& random, const std::string& path,
                       const std::filesystem::path& errors, const std::function<double()>& heldS) {
  PtySession s(recordingCommand(binary, errors), recordingInto(path));
  if (auto o = toBankRun(s)) return o;
  CountdownTrace trace(s);
  trace.readUntil(4);
  Outcome trouble = trace.judge(0, 4);
  if (uniform(random, 0, 1) == 0) {
    s.send(testing::kF10Key);
    if (auto o = waitFor(s, testing::kExitPromptText, "exit prompt after F10")) return add(trouble, *o);
    s.send("x");
    if (auto o = ended(s, 1, 1s)) trouble = add(trouble, "at X: " + *o);
  } else {
    ::kill(s.pid(), SIGTERM);
    if (auto o = ended(s, 128 + SIGTERM, 1s)) trouble = add(trouble, "at SIGTERM: " + *o);
  }
  const std::string begins = "tessavox: the recording " + path + " stopped after ";
  if (const std::string line = oneLineTrouble(errors, begins); !line.empty()) return add(trouble, line);
  const std::string text = testing::fileText(errors);
  double stoppedS = -1;
  char reason[128] = {};
  if (std::sscanf(text.c_str() + begins.size(), "%lf s: %127[^\n]", &stoppedS, reason) != 2 ||
      std::string_view(reason) != std::strerror(ENOSPC)) {
    return add(trouble, "standard error says '" + printable(text) + "'");
  }
  if (const double held = heldS(); std::abs(stoppedS - held) > 0.5) {
    char what[96];
    std::snprintf(what, sizeof what, "it says the recording stopped after %.1f s; the file holds %.2f s", stoppedS,
                  held);
    trouble = add(trouble, what);
  }
  return trouble;
}

}  // namespace

std::string serverMissing(ServerKind kind) {
  const std::string missing = makeServer(kind)->missing();
  return missing.empty() ? "" : missing + " not installed";
}

std::string mountRefused() {
  const ScratchDirectory scratch("tessavox_stress");
  const SmallDisk disk(scratch.path() / "disk", kSmallDiskSize);
  return disk.refusal();
}

Outcome serverStopped(const std::string& binary, ServerKind kind, std::string_view route) {
  const Fault stop = [kind](SoundServer& server, const CountdownTrace& trace) {
    const pid_t pid = processNamed(server, kind == ServerKind::pulseAudio ? "pulseaudio" : "pipewire");
    FaultTimes times{trace.now(), 0, ""};
    if (pid <= 0) {  // never kill(-1, ...): that is every process there is
      times.trouble = "the server's process was not found";
      return times;
    }
    ::kill(pid, SIGSTOP);
    pauseFor(5);
    ::kill(pid, SIGCONT);
    times.backS = trace.now();
    return times;
  };
  return duringABankRun(binary, kind, 0, stop, route);
}

Outcome sinkSuspended(const std::string& binary, ServerKind kind, std::string_view route) {
  const Fault suspend = [](SoundServer& server, const CountdownTrace& trace) {
    FaultTimes times{trace.now(), 0, ""};
    if (server.runClient({"pactl", "suspend-sink", SoundServer::kSinkName, "1"}) != 0) {
      times.trouble = "pactl suspend-sink failed";
    }
    pauseFor(5);
    server.runClient({"pactl", "suspend-sink", SoundServer::kSinkName, "0"});
    times.backS = trace.now();
    return times;
  };
  return duringABankRun(binary, kind, 0, suspend, route);
}

Outcome streamMoved(const std::string& binary, ServerKind kind) {
  return duringABankRun(binary, kind, 0, [](SoundServer& server, const CountdownTrace& trace) {
    FaultTimes times{trace.now(), 0, ""};
    // Another device as the server makes one by default: on PulseAudio 44.1 kHz, stereo.
    if (server.runClient({"pactl", "load-module", "module-null-sink", std::string("sink_name=") + kOtherSink}) != 0) {
      times.trouble = "the second sink was not loaded";
      return times;
    }
    moveTo(server, kOtherSink);
    pauseFor(3);
    moveTo(server, SoundServer::kSinkName);
    times.backS = trace.now();
    return times;
  });
}

Outcome serverRestarted(const std::string& binary, ServerKind kind) {
  return duringABankRun(binary, kind, 0, [](SoundServer& server, const CountdownTrace& trace) {
    FaultTimes times{trace.now(), 0, ""};
    server.kill();
    pauseFor(1);
    if (!server.start() && !server.start()) times.trouble = std::string(server.name()) + " did not start again";
    times.backS = trace.now();
    return times;
  });
}

Outcome userLatency(const std::string& binary, ServerKind kind, int latencyMs) {
  return duringABankRun(binary, kind, latencyMs, nullptr);
}

Outcome recordingIntoAFifo(const std::string& binary, Random&) {
  const ScratchDirectory scratch("tessavox_stress");
  const std::filesystem::path fifo = scratch.path() / "tones.raw";
  if (::mkfifo(fifo.c_str(), 0600) != 0) return std::string("mkfifo failed");
  const std::filesystem::path errors = scratch.path() / "errors";
  PtySession s(recordingCommand(binary, errors), recordingInto(fifo.string()));
  return refusedAtStartUp(s, errors, fifo.string());
}

Outcome recordingIntoAMissingFolder(const std::string& binary, Random& random) {
  const ScratchDirectory scratch("tessavox_stress");
  // Now and then the folder's name clears the screen, were it written as it is.
  const bool control = uniform(random, 0, 1) == 0;
  const std::string folder = (scratch.path() / "missing").string();
  const std::string path = folder + (control ? "\x1b[2J" : "") + "/tones.raw";
  const std::filesystem::path errors = scratch.path() / "errors";
  PtySession s(recordingCommand(binary, errors), recordingInto(path));
  return refusedAtStartUp(s, errors, control ? folder : path);
}

Outcome recordingOntoAFullDevice(const std::string& binary, Random& random) {
  const ScratchDirectory scratch("tessavox_stress");
  return recordingStops(binary, random, "/dev/full", scratch.path() / "errors", [] { return 0.0; });
}

Outcome recordingOntoADiskThatFills(const std::string& binary, Random& random) {
  const ScratchDirectory scratch("tessavox_stress");
  const SmallDisk disk(scratch.path() / "disk", kSmallDiskSize);
  if (const std::string refusal = disk.refusal(); !refusal.empty()) return refusal;
  const bool wav = uniform(random, 0, 1) == 0;
  const std::filesystem::path file = scratch.path() / "disk" / (wav ? "tones.wav" : "tones.raw");
  const auto heldS = [&] {
    std::error_code error;
    const double bytes = static_cast<double>(std::filesystem::file_size(file, error));
    // A WAV header is some 44 bytes: nothing beside the tolerance.
    return error ? 0.0 : std::max(0.0, bytes - (wav ? 44 : 0)) / kRecordingBytesPerS;
  };
  Outcome trouble = recordingStops(binary, random, file.string(), scratch.path() / "errors", heldS);
  if (wav) {
    if (const std::string header = wavHeaderTrouble(file); !header.empty()) trouble = add(trouble, header);
  }
  return trouble;
}

}  // namespace tessavox::stress
