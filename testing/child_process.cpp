/*
 * Starts helper programs with posix_spawn, follows them by process id, and answers small questions
 * about the PATH, sockets and files. startProcess hands the caller an id that must later be
 * reaped: runForOutput does so itself, while a long-lived child is polled with stillRunning and
 * finished with endProcess. Failures come back as -1, nullopt, false or an empty string.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tessavox::testing {

std::string programOnPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // With no further colon the entry runs to the end. "/usr/bin:/bin" gives [0, 8), then [9, 13),
    // and start = 14 ends the loop. An empty entry leaves the bare name, looked up in the working
    // folder.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

std::string missingPrograms(std::initializer_list<const char*> names) {
  std::string missing;
  for (const char* name : names) {
    if (programOnPath(name).empty()) missing += missing.empty() ? name : std::string(" ") + name;
  }
  return missing;
}

pid_t startProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                   const std::filesystem::path& output, const std::filesystem::path& messages,
                   const std::filesystem::path& folder) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<std::string> args = argv;
  // posix_spawn searches no PATH, so a bare name is resolved here, on this process's own PATH and
  // not the one in `environment`.
  if (args[0].find('/') == std::string::npos) args[0] = programOnPath(args[0].c_str());
  if (args[0].empty()) return -1;
  std::vector<char*> argp;
  // The pointers reach into args, which must neither change nor go away before the spawn.
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child, so relative output paths are resolved inside
  // `folder`.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, messages.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The test's own signal mask would otherwise keep the child from ending on SIGTERM.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without this flag the empty mask set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // The result is an error number and errno is not used; pid is reset because a failed spawn may
  // leave it undefined.
  if (posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

std::optional<std::string> runForOutput(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& environment,
                                        const std::filesystem::path& output, const std::filesystem::path& messages) {
  const pid_t pid = startProcess(argv, environment, output, messages);
  if (pid < 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // A child killed by a signal counts as failed, like one with a non-zero exit status.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return fileText(output);
}

// The wait has no time limit, so `signal` must be one that ends the child. Setting pid to -1 makes
// a second call harmless.
void endProcess(pid_t& pid, int signal) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// waitpid gives 0 only while the child runs. After a false result the id may belong to another
// process and must not be signalled.
bool stillRunning(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

bool socketAccepts(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // A socket file left behind by a dead server refuses the connection, so success means that
  // something is listening.
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tessavox::testing
