/*
 * Runs a private sound server for a test as child processes whose home, runtime, configuration and
 * state folders lie in one scratch folder. Servers, helpers, the recorder and clients all go
 * through spawn, which builds their environment. start() clears what is left of an earlier run and
 * hands over to the set-up's launch(). Server processes and helpers are kept in separate lists
 * because kill() ends only the first, so a restarted server finds its helpers still running.
 */
#include "testing/sound_server.h"

#include <csignal>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/child_process.h"
#include "testing/environment.h"

namespace tessavox::testing {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

SoundServer::SoundServer(const char* prefix) : folder_(prefix) {
  // "run" is listed before "run/pulse" so that it gets mode 0700 too; made only as a parent, it
  // would keep the default mode.
  for (const char* sub : {"run", "run/pulse", "home", "config", "state"}) {
    std::filesystem::create_directories(folder() / sub);
    ::chmod((folder() / sub).c_str(), 0700);
  }
}

// The folder is a member, so it is destroyed only after this body has ended the processes that use
// it.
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
  // The set-up's own entries come after the folders; a session bus address reaches the child only
  // if they supply one.
  for (const std::string& e : ownEnvironment()) env.push_back(e);
  if (client) {
    for (const std::string& e : clientEnvironment()) env.push_back(e);
  }
  // Whatever a program leaves in its working folder (pw-profiler's plot scripts) goes with the folder.
  return tessavox::testing::startProcess(argv, env, output, messages, folder());
}

// True means only that the process was started; launch() still has to wait until it is ready. The
// order of calls matters, since processes() and kill() go through the list backwards.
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

// True when nothing was started, so start() and processes() test for an empty list first. The
// recorder and clients do not count.
bool SoundServer::allRunning() const {
  for (const Process& p : processes_) {
    if (!stillRunning(p.pid)) return false;
  }
  for (const pid_t helper : helpers_) {
    if (!stillRunning(helper)) return false;
  }
  return true;
}

bool SoundServer::waitFor(const std::function<bool()>& ready, Clock::time_point until) const {
  while (Clock::now() < until) {
    // Tested before `ready`, so a server that dies at startup ends the wait at once instead of
    // using up the whole time.
    if (!allRunning()) return false;
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool SoundServer::start(std::chrono::milliseconds patience) {
  if (!processes_.empty() && allRunning()) return true;
  kill();
  // A server ended by SIGKILL cannot remove its socket file, so a stale one may remain here.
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
  // Newest first: processes started as A, B, C are listed C, B, A and pid() gives C, so launch()
  // must start the one clients talk to last.
  std::vector<Process> listed(processes_.rbegin(), processes_.rend());
  return listed;
}

pid_t SoundServer::pid() const {
  const std::vector<Process> listed = processes();
  return listed.empty() ? -1 : listed.front().pid;
}

std::vector<std::string> SoundServer::clientEnvironment() const {
  // PipeWire's own socket lies in the runtime folder; PulseAudio has none there.
  return {"PULSE_SERVER=unix:" + socket().string(), "PIPEWIRE_RUNTIME_DIR=" + (folder() / "run").string()};
}

bool SoundServer::loadSink() const {
  const std::string sink = std::string("sink_name=") + kSinkName;
  if (runClient({"pactl", "load-module", "module-null-sink", sink, "rate=48000", "format=float32le", "channels=1"}) !=
      0) {
    return false;
  }
  return runClient({"pactl", "set-default-sink", kSinkName}) == 0;
}

bool SoundServer::startRecording(const std::filesystem::path& file, std::chrono::milliseconds patience) {
  // Ends an earlier recorder first, as recorder_ holds only one process id.
  endProcess(recorder_, SIGTERM);
  recorder_ = spawn({"parec", "--device=" + std::string(kSinkName) + ".monitor", "--format=float32le", "--rate=48000",
                     "--channels=1", "--raw"},
                    file, file.string() + ".log", true);
  const Clock::time_point until = Clock::now() + patience;
  std::error_code error;
  while (Clock::now() < until && stillRunning(recorder_)) {
    if (std::filesystem::file_size(file, error) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void SoundServer::stopRecording() { endProcess(recorder_, SIGTERM); }

// The process id is kept in no list, so neither kill() nor the destructor ends this client.
pid_t SoundServer::startClient(const std::vector<std::string>& argv) const {
  return spawn(argv, "/dev/null", "/dev/null", true);
}

// The result is -1 if the client could not start, ran out of time or died by a signal; `output` is
// left unchanged in the first two cases. Calls share client.out, so they must not overlap.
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
  if (output != nullptr) *output = fileText(file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SoundServer::log() const {
  std::string text;
  std::error_code error;
  // Looks only at the top level of the folder; a recorder's log appears only if its recording was
  // placed there.
  for (const auto& entry : std::filesystem::directory_iterator(folder(), error)) {
    if (entry.path().extension() != ".log") continue;
    text += "--- " + entry.path().filename().string() + "\n" + fileText(entry.path());
  }
  return text;
}

// Returns only the entries to add, not a whole environment. A latency of 30 adds
// PULSE_LATENCY_MSEC=30; zero or less adds nothing.
std::vector<std::string> playerEnvironment(const SoundServer& server, std::string_view route, int latencyMs) {
  std::vector<std::string> env = server.clientEnvironment();
  env.push_back("TESSAVOX_AUDIO=" + std::string(route));
  if (latencyMs > 0) env.push_back("PULSE_LATENCY_MSEC=" + std::to_string(latencyMs));
  return env;
}

}  // namespace tessavox::testing
