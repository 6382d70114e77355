#pragma once
// A sound server of a test's own: a user-mode PulseAudio with a null sink at 48 kHz, on a socket in
// a temporary folder, whose monitor a recorder (parec) writes to a file; every process it starts
// is ended by its process id.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/scratch_directory.h"

namespace tessavox::testing {

// One server, with at most one recorder. Nothing runs until start().
class PulseServer {
 public:
  // The sink's name; its monitor is "<name>.monitor".
  static constexpr const char* kSinkName = "tessavox";
  // Latency a program under test asks the server for (PULSE_LATENCY_MSEC): a busy machine must not
  // starve its stream, or the recording would have gaps that the program did not make. (Not the
  // recorder's: with that much, a stream that starts loses its first samples on the monitor.)
  static constexpr int kLatencyMs = 200;

  // Whether pulseaudio and parec are installed; the tests that need them skip without.
  static bool installed();

  // `sharedMemory`: whether clients may talk to the server through shared memory, as on a desktop;
  // the tests do without, so that ThreadSanitizer can follow libpulse.
  explicit PulseServer(bool sharedMemory = false);
  // Ends the recorder and the server.
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the server (again, after kill()) and waits until it takes connections; false when it
  // did not come up within `patience` (log() says why).
  bool start(std::chrono::milliseconds patience = std::chrono::seconds(20));
  // Kills the server at once, as a crash would, and the recorder with it.
  void kill();
  // The server's process id; -1 when it does not run.
  pid_t pid() const { return server_; }

  // What a program needs in its environment to reach this server.
  std::vector<std::string> clientEnvironment() const;
  // The same for the program under test, with its latency.
  std::vector<std::string> playerEnvironment() const;

  // Starts recording the sink's monitor into `file` (raw 32-bit float, mono, 48 kHz) and waits
  // until the recorder writes; false when it does not.
  bool startRecording(const std::filesystem::path& file, std::chrono::milliseconds patience = std::chrono::seconds(20));
  // Ends the recorder (what it has written stays in the file).
  void stopRecording();

  // Starts another client of the server (a peer to compare with), its output thrown away; its
  // process id, to be ended with endProcess.
  pid_t startClient(const std::vector<std::string>& argv) const;

  // The server's and the recorder's messages, for a failing test's report.
  std::string log() const;
  // The program on the PATH, or empty.
  static std::string onPath(const char* name) { return programOnPath(name); }

 private:
  // Starts a program with standard output into `output` and its messages beside it; `client`
  // points it at this server.
  pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& output, bool client) const;

  bool sharedMemory_;  // clients may use shared memory

  ScratchDirectory folder_{"tessavox_pulse"};  // socket, runtime and state folders, logs
  pid_t server_ = -1;                          // the server's process
  pid_t recorder_ = -1;                        // parec's process
};

}  // namespace tessavox::testing
