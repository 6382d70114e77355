#include "testing/sound_server.h"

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

namespace tessavox::testing {
namespace {

using Clock = std::chrono::steady_clock;

bool running(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string SoundServer::onPath(const char* name) {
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

bool SoundServer::listening(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

void endProcess(pid_t& pid, int signal) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

SoundServer::SoundServer(const char* prefix) : folder_(prefix) {
  for (const char* sub : {"run", "run/pulse", "home", "config", "state"}) {
    std::filesystem::create_directories(folder() / sub);
    ::chmod((folder() / sub).c_str(), 0700);
  }
}

SoundServer::~SoundServer() {
  endProcess(recorder_, SIGTERM);
  while (!processes_.empty()) {
    endProcess(processes_.back().pid, SIGTERM);
    processes_.pop_back();
  }
  while (!helpers_.empty()) {
    endProcess(helpers_.back(), SIGTERM);
    helpers_.pop_back();
  }
}

pid_t SoundServer::spawn(const std::vector<std::string>& argv, const std::filesystem::path& output,
                         const std::filesystem::path& messages, bool client) const {
  std::vector<std::string> env = environmentWithout(
      {"PULSE_", "PIPEWIRE_",
       "HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "XDG_STATE_HOME=", "DBUS_SESSION_BUS_ADDRESS="});
  // Nothing of the user's own sound set-up takes part: folders, cookie, configuration and state
  // are the test's.
  env.push_back("HOME=" + (folder() / "home").string());
  env.push_back("XDG_CONFIG_HOME=" + (folder() / "config").string());
  env.push_back("XDG_STATE_HOME=" + (folder() / "state").string());
  env.push_back("XDG_RUNTIME_DIR=" + (folder() / "run").string());
  for (const std::string& e : ownEnvironment()) env.push_back(e);
  if (client) {
    for (const std::string& e : clientEnvironment()) env.push_back(e);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  if (!args.empty() && args[0].find('/') == std::string::npos) args[0] = onPath(args[0].c_str());
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Whatever a program leaves in its working folder (pw-profiler's plot scripts) goes with the folder.
  posix_spawn_file_actions_addchdir_np(&actions, folder().c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, messages.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The test's own signal mask would otherwise keep the child from ending on SIGTERM.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  if (argp[0][0] == '\0' || posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

bool SoundServer::startProcess(const std::vector<std::string>& argv, const std::string& name) {
  const pid_t pid = spawn(argv, "/dev/null", folder() / (name + ".log"), false);
  if (pid < 0) return false;
  processes_.push_back({name, pid});
  return true;
}

pid_t SoundServer::startHelper(const std::vector<std::string>& argv, const std::filesystem::path& output) {
  const pid_t pid = spawn(argv, output, output.string() + ".log", false);
  if (pid > 0) helpers_.push_back(pid);
  return pid;
}

bool SoundServer::allRunning() const {
  for (const Process& p : processes_) {
    if (!running(p.pid)) return false;
  }
  for (const pid_t helper : helpers_) {
    if (!running(helper)) return false;
  }
  return true;
}

bool SoundServer::waitFor(const std::function<bool()>& ready, Clock::time_point until) const {
  while (Clock::now() < until) {
    if (!allRunning()) return false;
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool SoundServer::start(std::chrono::milliseconds patience) {
  if (!processes_.empty() && allRunning()) return true;
  kill();
  std::filesystem::remove(socket());
  return launch(Clock::now() + patience);
}

void SoundServer::kill() {
  endProcess(recorder_, SIGTERM);
  while (!processes_.empty()) {
    endProcess(processes_.back().pid, SIGKILL);
    processes_.pop_back();
  }
}

std::vector<SoundServer::Process> SoundServer::processes() const {
  if (processes_.empty() || !allRunning()) return {};
  std::vector<Process> listed(processes_.rbegin(), processes_.rend());
  return listed;
}

pid_t SoundServer::pid() const {
  const std::vector<Process> listed = processes();
  return listed.empty() ? -1 : listed.front().pid;
}

std::vector<std::string> SoundServer::clientEnvironment() const { return {"PULSE_SERVER=unix:" + socket().string()}; }

bool SoundServer::loadSink() const {
  const std::string sink = std::string("sink_name=") + kSinkName;
  if (runClient({"pactl", "load-module", "module-null-sink", sink, "rate=48000", "format=float32le", "channels=1"}) !=
      0) {
    return false;
  }
  return runClient({"pactl", "set-default-sink", kSinkName}) == 0;
}

bool SoundServer::startRecording(const std::filesystem::path& file, std::chrono::milliseconds patience) {
  endProcess(recorder_, SIGTERM);
  recorder_ = spawn({"parec", "--device=" + std::string(kSinkName) + ".monitor", "--format=float32le", "--rate=48000",
                     "--channels=1", "--raw"},
                    file, file.string() + ".log", true);
  const Clock::time_point until = Clock::now() + patience;
  std::error_code error;
  while (Clock::now() < until && running(recorder_)) {
    if (std::filesystem::file_size(file, error) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void SoundServer::stopRecording() { endProcess(recorder_, SIGTERM); }

pid_t SoundServer::startClient(const std::vector<std::string>& argv) const {
  return spawn(argv, "/dev/null", "/dev/null", true);
}

int SoundServer::runClient(const std::vector<std::string>& argv, std::string* output,
                           std::chrono::milliseconds patience) const {
  const std::filesystem::path file = folder() / "client.out";
  pid_t pid = spawn(argv, file, folder() / "clients.log", true);
  if (pid < 0) return -1;
  const Clock::time_point until = Clock::now() + patience;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= until) {
      endProcess(pid, SIGKILL);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (output != nullptr) *output = contents(file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SoundServer::log() const {
  std::string text;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder(), error)) {
    if (entry.path().extension() != ".log") continue;
    text += "--- " + entry.path().filename().string() + "\n" + contents(entry.path());
  }
  return text;
}

std::vector<std::string> playerEnvironment(const SoundServer& server, std::string_view driver, int latencyMs) {
  std::vector<std::string> env = server.clientEnvironment();
  env.push_back("SDL_AUDIODRIVER=" + std::string(driver));
  if (latencyMs > 0) env.push_back("PULSE_LATENCY_MSEC=" + std::to_string(latencyMs));
  return env;
}

}  // namespace tessavox::testing
