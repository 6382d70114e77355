#pragma once
// A sound server of a test's own: a user-mode server with a null sink at 48 kHz, its runtime
// folder, socket, home and state in a temporary folder, whose sink's monitor a recorder (parec)
// writes to a file; every process it starts is ended by its process id. PulseServer and
// PipeWireServer are its two set-ups.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/child_process.h"
#include "testing/scratch_directory.h"

namespace tessavox::testing {

// One server, with at most one recorder. Nothing runs until start().
class SoundServer {
 public:
  // The sink's name; its monitor is "<name>.monitor".
  static constexpr const char* kSinkName = "tessavox";
  // One process of the server, by the name of its program.
  struct Process {
    std::string name;  // "pulseaudio", "pipewire", "wireplumber", "pipewire-pulse"
    pid_t pid;         // its process id
  };

  // Ends the recorder, the server and whatever the server needs beside it; the folder goes with it.
  virtual ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // The server's name, for messages and test names.
  virtual const char* name() const = 0;
  // The programs this set-up needs that are not installed, separated by spaces; empty when all are.
  virtual std::string missing() const = 0;

  // Starts the server (again, after kill()) and waits until it takes connections and has its sink
  // as the default; false when it did not come up within `patience` (log() says why).
  bool start(std::chrono::milliseconds patience = std::chrono::seconds(20));
  // Kills the server's processes at once, as a crash would, and the recorder with them.
  void kill();
  // The server's processes, the one that clients talk to first; empty when it does not run.
  std::vector<Process> processes() const;
  // The process that clients talk to; -1 when it does not run.
  pid_t pid() const;

  // What a program needs in its environment to reach this server: its PulseAudio socket, and the
  // folder of PipeWire's own.
  std::vector<std::string> clientEnvironment() const;

  // Starts recording the sink's monitor into `file` (raw 32-bit float, mono, 48 kHz) and waits
  // until the recorder writes; false when it does not.
  bool startRecording(const std::filesystem::path& file, std::chrono::milliseconds patience = std::chrono::seconds(20));
  // Ends the recorder (what it has written stays in the file).
  void stopRecording();

  // Starts another client of the server (a peer to compare with, a probe), in the server's folder,
  // its output thrown away; its process id, to be ended with endProcess.
  pid_t startClient(const std::vector<std::string>& argv) const;
  // Runs a client to its end, at most for `patience`; its exit code (-1 when it did not end), and
  // what it wrote on standard output in `output`.
  int runClient(const std::vector<std::string>& argv, std::string* output = nullptr,
                std::chrono::milliseconds patience = std::chrono::seconds(10)) const;

  // The messages of the server's processes, for a failing test's report.
  std::string log() const;

 protected:
  // `prefix` names the temporary folder.
  explicit SoundServer(const char* prefix);

  // Starts the server's processes (each through startProcess) and waits, until `until`, for the
  // server to take connections and have its sink; false when it does not.
  virtual bool launch(std::chrono::steady_clock::time_point until) = 0;
  // The set-up's own environment entries for everything it starts, beyond the folders.
  virtual std::vector<std::string> ownEnvironment() const = 0;
  // The socket of the server's PulseAudio protocol.
  std::filesystem::path socket() const { return folder() / "run" / "pulse" / "native"; }
  // The folder: "run" (XDG_RUNTIME_DIR), "home", "config", "state", and the logs.
  const std::filesystem::path& folder() const { return folder_.path(); }

  // Starts `argv` as one of the server's processes (ended by kill()), its messages into
  // `<name>.log`; false when it could not be started.
  bool startProcess(const std::vector<std::string>& argv, const std::string& name);
  // Starts `argv` as a process that lives as long as this object (a bus of the server's own), its
  // standard output into `output`, ended after the server; its process id.
  pid_t startHelper(const std::vector<std::string>& argv, const std::filesystem::path& output);
  // Whether every process started so far still runs.
  bool allRunning() const;
  // Waits until `ready` holds while the server's processes run; false at `until` or when one ended.
  bool waitFor(const std::function<bool()>& ready, std::chrono::steady_clock::time_point until) const;
  // Loads the null sink at 48 kHz, mono, with pactl and makes it the default sink; false when the
  // server refused.
  bool loadSink() const;

 private:
  // Starts a program in the folder with standard output into `output` and its messages into
  // `messages`; `client` points it at this server.
  pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& output,
              const std::filesystem::path& messages, bool client) const;

  ScratchDirectory folder_;         // sockets, runtime, home and state folders, logs
  std::vector<Process> processes_;  // the server's, in the order started; ended in reverse
  std::vector<pid_t> helpers_;      // those that outlive a kill(), ended last
  pid_t recorder_ = -1;             // parec's process
};

// What the program under test needs in its environment to play through `server`: the server's
// address, the sound `route` (TESSAVOX_AUDIO: "pulse", "alsa" through the server's ALSA plugin, or
// "pipewire" on PipeWire), and a latency a user asks of the server (PULSE_LATENCY_MSEC; 0: none, the route's
// own). The one place that says how the program is pointed at a sound server, for the tests and
// the benchmark alike.
std::vector<std::string> playerEnvironment(const SoundServer& server, std::string_view route = "pulse",
                                           int latencyMs = 0);

}  // namespace tessavox::testing
