#include "testing/cups_server.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/environment.h"
#include "testing/pulse_server.h"

namespace tessavox::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The driver of the queue: plain text goes through the text filter to PDF, as on a desktop.
constexpr const char* kPdfDriver = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";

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

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Starts argv with standard output into `output`, its messages into `messages`, the environment
// given; the process id, or -1.
pid_t spawn(const std::vector<std::string>& argv, std::vector<std::string> env, const std::filesystem::path& output,
            const std::filesystem::path& messages) {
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
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, messages.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The test's own signal mask would otherwise keep the scheduler from ending on SIGTERM.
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

}  // namespace

std::string CupsServer::missing() {
  for (const char* program : {"cupsd", "lp", "lpstat"}) {
    const char* found = program;
    if (PulseServer::onPath(program).empty() && ::access((std::string("/usr/sbin/") + program).c_str(), X_OK) != 0) {
      return std::string(found) + " is not installed (packages cups-daemon, cups-client)";
    }
  }
  if (::access(kPdfDriver, R_OK) != 0) return std::string(kPdfDriver) + " is missing (package cups-filters)";
  return {};
}

CupsServer::CupsServer(bool acceptingJobs) : acceptingJobs_(acceptingJobs) {}

CupsServer::~CupsServer() { stop(); }

std::string CupsServer::socket() const { return (folder_.path() / "cups.sock").string(); }

std::vector<std::string> CupsServer::clientEnvironment() const { return {"CUPS_SERVER=" + socket()}; }

bool CupsServer::start(std::chrono::milliseconds patience) {
  if (running(server_)) return true;
  const std::filesystem::path& root = folder_.path();
  for (const char* sub : {"etc", "etc/ppd", "spool", "spool/tmp", "cache", "state", "log"}) {
    std::filesystem::create_directories(root / sub);
  }
  // The filters run as user lp when the scheduler runs as root: they must reach the spool.
  ::chmod(root.c_str(), 0755);
  const bool asRoot = ::geteuid() == 0;
  const std::string r = root.string();
  writeFile(root / "etc/cups-files.conf",
            "ServerRoot " + r + "/etc\n" + "RequestRoot " + r + "/spool\n" + "TempDir " + r + "/spool/tmp\n" +
                "CacheDir " + r + "/cache\n" + "StateDir " + r + "/state\n" + "ErrorLog " + r + "/log/error_log\n" +
                "AccessLog " + r + "/log/access_log\n" + "PageLog " + r + "/log/page_log\n" + "FileDevice Yes\n" +
                (asRoot ? "User lp\nGroup lp\nSystemGroup root\n" : ""));
  writeFile(root / "etc/cupsd.conf", "Listen " + socket() +
                                         "\n"
                                         "LogLevel info\n"
                                         "PreserveJobFiles Yes\n"
                                         "PreserveJobHistory Yes\n"
                                         "Browsing No\n"
                                         "WebInterface No\n"
                                         "<Policy default>\n"
                                         "  <Limit All>\n"
                                         "    Order allow,deny\n"
                                         "    Allow all\n"
                                         "  </Limit>\n"
                                         "</Policy>\n");
  writeFile(root / "etc/printers.conf", std::string("<DefaultPrinter ") + kQueue +
                                            ">\n"
                                            "DeviceURI file:///dev/null\n"
                                            "State Idle\n"
                                            "Accepting " +
                                            (acceptingJobs_ ? "Yes" : "No") + "\nShared No\n</DefaultPrinter>\n");
  std::filesystem::copy_file(kPdfDriver, root / "etc/ppd" / (std::string(kQueue) + ".ppd"),
                             std::filesystem::copy_options::overwrite_existing);
  std::string cupsd = PulseServer::onPath("cupsd");
  if (cupsd.empty()) cupsd = "/usr/sbin/cupsd";
  server_ = spawn({cupsd, "-f", "-c", r + "/etc/cupsd.conf", "-s", r + "/etc/cups-files.conf"},
                  environmentWithout({"CUPS_"}), root / "log/stdout", root / "log/stdout");
  const Clock::time_point until = Clock::now() + patience;
  while (Clock::now() < until) {
    if (!running(server_)) {
      server_ = -1;
      return false;
    }
    if (listening(socket()) && client({"lpstat", "-r"}).value_or("").find("is running") != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void CupsServer::stop() { endProcess(server_, SIGTERM); }

std::optional<std::string> CupsServer::client(const std::vector<std::string>& argv) const {
  std::vector<std::string> args = argv;
  args[0] = PulseServer::onPath(args[0].c_str());
  if (args[0].empty()) return std::nullopt;
  std::vector<std::string> env = environmentWithout({"CUPS_", "LANG=", "LC_"});
  for (const std::string& e : clientEnvironment()) env.push_back(e);
  env.emplace_back("LC_ALL=C");
  const std::filesystem::path output = folder_.path() / "client.out";
  pid_t pid = spawn(args, env, output, folder_.path() / "log/client.log");
  if (pid < 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return readAll(output);
}

std::vector<int> CupsServer::jobs(const char* which) const {
  std::vector<int> ids;
  std::istringstream lines(client({"lpstat", "-W", which, "-o", kQueue}).value_or(""));
  const std::string prefix = std::string(kQueue) + "-";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    ids.push_back(std::atoi(line.c_str() + prefix.size()));
  }
  return ids;
}

bool CupsServer::waitForCompletedJobs(std::size_t count, std::chrono::milliseconds patience) const {
  const Clock::time_point until = Clock::now() + patience;
  while (Clock::now() < until) {
    if (jobs("not-completed").empty() && jobs("completed").size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool CupsServer::completedInFull(int job) const {
  const std::string line = "[Job " + std::to_string(job) + "] Job completed.";
  return readAll(folder_.path() / "log/error_log").find(line) != std::string::npos;
}

std::optional<std::string> CupsServer::document(int job) const {
  char name[32];
  std::snprintf(name, sizeof name, "d%05d-001", job);
  const std::filesystem::path path = folder_.path() / "spool" / name;
  if (!std::filesystem::exists(path)) return std::nullopt;
  return readAll(path);
}

std::string CupsServer::log() const {
  return readAll(folder_.path() / "log/stdout") + readAll(folder_.path() / "log/error_log") +
         readAll(folder_.path() / "log/client.log");
}

}  // namespace tessavox::testing
