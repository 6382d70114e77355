#include "testing/pulse_server.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include <sys/stat.h>

#include "testing/environment.h"

namespace tessavox::testing {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool PulseServer::installed() { return !onPath("pulseaudio").empty() && !onPath("parec").empty(); }

PulseServer::PulseServer(bool sharedMemory) : sharedMemory_(sharedMemory) {
  for (const char* sub : {"run", "home", "state"}) {
    std::filesystem::create_directories(folder_.path() / sub);
    ::chmod((folder_.path() / sub).c_str(), 0700);
  }
}

PulseServer::~PulseServer() {
  endProcess(recorder_, SIGTERM);
  endProcess(server_, SIGTERM);
}

pid_t PulseServer::spawn(const std::vector<std::string>& argv, const std::filesystem::path& output, bool client) const {
  std::vector<std::string> env =
      environmentWithout({"PULSE_", "HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "DBUS_SESSION_BUS_ADDRESS="});
  // Nothing of the user's own sound set-up takes part: folders, cookie and configuration are the test's.
  env.push_back("HOME=" + (folder_.path() / "home").string());
  env.push_back("XDG_CONFIG_HOME=" + (folder_.path() / "home").string());
  env.push_back("XDG_RUNTIME_DIR=" + (folder_.path() / "run").string());
  env.push_back("PULSE_RUNTIME_PATH=" + (folder_.path() / "run").string());
  env.push_back("PULSE_STATE_PATH=" + (folder_.path() / "state").string());
  if (client) {
    for (const std::string& e : clientEnvironment()) env.push_back(e);
  }
  const std::string messages = output == "/dev/null" ? output.string() : output.string() + ".log";
  return startProcess(argv, env, output, messages);
}

bool PulseServer::start(std::chrono::milliseconds patience) {
  if (stillRunning(server_)) return true;
  const std::filesystem::path socket = folder_.path() / "run" / "native";
  std::filesystem::remove(socket);
  const std::string sink =
      std::string("module-null-sink sink_name=") + kSinkName + " rate=48000 format=float32le channels=1";
  server_ = spawn({onPath("pulseaudio"), "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--system=no", "--realtime=no", "--high-priority=no", "--log-target=stderr",
                   // Without shared memory clients talk to it through the socket alone, which
                   // ThreadSanitizer can follow (a shared ring buffer it cannot, and takes for a race
                   // inside libpulse).
                   std::string("--disable-shm=") + (sharedMemory_ ? "no" : "yes"),
                   // The sink first: once the socket answers, it is there.
                   "--load=" + sink, "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()},
                  folder_.path() / "server", false);
  const Clock::time_point until = Clock::now() + patience;
  while (Clock::now() < until) {
    if (!stillRunning(server_)) {
      server_ = -1;
      return false;
    }
    if (socketAccepts(socket)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void PulseServer::kill() {
  endProcess(server_, SIGKILL);
  endProcess(recorder_, SIGTERM);
}

std::vector<std::string> PulseServer::clientEnvironment() const {
  return {"PULSE_SERVER=unix:" + (folder_.path() / "run" / "native").string()};
}

std::vector<std::string> PulseServer::playerEnvironment() const {
  std::vector<std::string> env = clientEnvironment();
  env.push_back("PULSE_LATENCY_MSEC=" + std::to_string(kLatencyMs));
  return env;
}

bool PulseServer::startRecording(const std::filesystem::path& file, std::chrono::milliseconds patience) {
  endProcess(recorder_, SIGTERM);
  recorder_ = spawn({onPath("parec"), "--device=" + std::string(kSinkName) + ".monitor", "--format=float32le",
                     "--rate=48000", "--channels=1", "--raw"},
                    file, true);
  const Clock::time_point until = Clock::now() + patience;
  std::error_code error;
  while (Clock::now() < until && stillRunning(recorder_)) {
    if (std::filesystem::file_size(file, error) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void PulseServer::stopRecording() { endProcess(recorder_, SIGTERM); }

pid_t PulseServer::startClient(const std::vector<std::string>& argv) const {
  std::vector<std::string> args = argv;
  if (!args.empty() && args[0].find('/') == std::string::npos) args[0] = onPath(args[0].c_str());
  return spawn(args, "/dev/null", true);
}

std::string PulseServer::log() const {
  std::string text;
  for (const char* name : {"server.log"}) {
    std::ifstream in(folder_.path() / name);
    text += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

}  // namespace tessavox::testing
