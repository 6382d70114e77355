#include "testing/pulse_server.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/environment.h"

extern char** environ;

namespace tessavox::testing {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string PulseServer::onPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

namespace {

// Whether something listens on the unix socket at `path`.
bool listening(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

bool running(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

}  // namespace

void endProcess(pid_t& pid, int signal) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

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
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string messages = output == "/dev/null" ? output.string() : output.string() + ".log";
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, messages.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The test's own signal mask would otherwise keep the child from ending on SIGTERM.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  if (posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

bool PulseServer::start(std::chrono::milliseconds patience) {
  if (running(server_)) return true;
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
    if (!running(server_)) {
      server_ = -1;
      return false;
    }
    if (listening(socket)) return true;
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
  while (Clock::now() < until && running(recorder_)) {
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
