/*
 * Runs a private cupsd and looks at it from outside, through lpstat, its log and its spool.
 * start() lays out the folder, writes three configuration files, spawns the scheduler and polls
 * until it answers; the queries make sense only after that. Their lpstat calls go through
 * client(), which points the tool at this scheduler's socket and fixes the language so that the
 * output can be parsed. The process id in server_ is -1 whenever there is no scheduler to end.
 */
#include "testing/cups_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "testing/child_process.h"
#include "testing/environment.h"

namespace tessavox::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The driver of the queue: plain text goes through the text filter to PDF, as on a desktop.
constexpr const char* kPdfDriver = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

std::string CupsServer::missing() {
  for (const char* program : {"cupsd", "lp", "lpstat"}) {
    const char* found = program;
    // cupsd usually lives in /usr/sbin, which an ordinary user's PATH may lack; start() falls back
    // to the same folder.
    if (programOnPath(program).empty() && ::access((std::string("/usr/sbin/") + program).c_str(), X_OK) != 0) {
      return std::string(found) + " is not installed (packages cups-daemon, cups-client)";
    }
  }
  if (::access(kPdfDriver, R_OK) != 0) return std::string(kPdfDriver) + " is missing (package cups-filters)";
  return {};
}

CupsServer::CupsServer(bool acceptingJobs) : acceptingJobs_(acceptingJobs) {}

// The body runs before the members are destroyed, so cupsd has ended before folder_ goes.
CupsServer::~CupsServer() { stop(); }

std::string CupsServer::socket() const { return (folder_.path() / "cups.sock").string(); }

std::vector<std::string> CupsServer::clientEnvironment() const { return {"CUPS_SERVER=" + socket()}; }

bool CupsServer::start(std::chrono::milliseconds patience) {
  // A second call leaves a live scheduler alone. After stop() it starts a new one over the same
  // folder, with the earlier spool and logs still there.
  if (stillRunning(server_)) return true;
  const std::filesystem::path& root = folder_.path();
  for (const char* sub : {"etc", "etc/ppd", "spool", "spool/tmp", "cache", "state", "log"}) {
    std::filesystem::create_directories(root / sub);
  }
  // The filters run as user lp when the scheduler runs as root: they must reach the spool.
  ::chmod(root.c_str(), 0755);
  // Only root can switch the filters to another user; otherwise the User and Group lines are left
  // out and everything runs as the caller.
  const bool asRoot = ::geteuid() == 0;
  const std::string r = root.string();
  // FileDevice Yes is what lets the queue print to a file: address, here /dev/null.
  writeFile(root / "etc/cups-files.conf",
            "ServerRoot " + r + "/etc\n" + "RequestRoot " + r + "/spool\n" + "TempDir " + r + "/spool/tmp\n" +
                "CacheDir " + r + "/cache\n" + "StateDir " + r + "/state\n" + "ErrorLog " + r + "/log/error_log\n" +
                "AccessLog " + r + "/log/access_log\n" + "PageLog " + r + "/log/page_log\n" + "FileDevice Yes\n" +
                (asRoot ? "User lp\nGroup lp\nSystemGroup root\n" : ""));
  // PreserveJobFiles keeps the documents that document() reads, and PreserveJobHistory keeps ended
  // jobs visible to jobs("completed"). The policy lets every client do every operation without a
  // password.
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
  // The scheduler finds a queue's driver by name, so the copy must be called echo.ppd. Overwriting
  // matters on a restart, when copy_file would otherwise throw.
  std::filesystem::copy_file(kPdfDriver, root / "etc/ppd" / (std::string(kQueue) + ".ppd"),
                             std::filesystem::copy_options::overwrite_existing);
  std::string cupsd = programOnPath("cupsd");
  if (cupsd.empty()) cupsd = "/usr/sbin/cupsd";
  // -f keeps cupsd in the foreground; if it went into the background, server_ would name a parent
  // that had already exited.
  server_ = startProcess({cupsd, "-f", "-c", r + "/etc/cupsd.conf", "-s", r + "/etc/cups-files.conf"},
                         environmentWithout({"CUPS_"}), root / "log/stdout", root / "log/stdout");
  const Clock::time_point until = Clock::now() + patience;
  while (Clock::now() < until) {
    if (!stillRunning(server_)) {
      // stillRunning has already reaped the child, so stop() must not signal this id.
      server_ = -1;
      return false;
    }
    // The cheap connection test comes first, to avoid spawning lpstat before anything listens.
    // "scheduler is not running" does not contain "is running", so only the positive answer
    // matches.
    if (socketAccepts(socket()) && client({"lpstat", "-r"}).value_or("").find("is running") != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // When time runs out the scheduler is left running, until stop() or the destructor ends it.
  return false;
}

void CupsServer::stop() { endProcess(server_, SIGTERM); }

std::optional<std::string> CupsServer::client(const std::vector<std::string>& argv) const {
  std::vector<std::string> env = environmentWithout({"CUPS_", "LANG=", "LC_"});
  for (const std::string& e : clientEnvironment()) env.push_back(e);
  env.emplace_back("LC_ALL=C");
  // Each call truncates client.out, so two calls on one server must not overlap. Error messages
  // gather in client.log, which log() includes.
  return runForOutput(argv, env, folder_.path() / "client.out", folder_.path() / "log/client.log");
}

std::vector<int> CupsServer::jobs(const char* which) const {
  std::vector<int> ids;
  std::istringstream lines(client({"lpstat", "-W", which, "-o", kQueue}).value_or(""));
  const std::string prefix = std::string(kQueue) + "-";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    // For a line beginning "echo-12 " the prefix is 5 characters long, and atoi reads 12 and stops
    // at the blank. A failed lpstat gives an empty list, just like a queue without jobs.
    ids.push_back(std::atoi(line.c_str() + prefix.size()));
  }
  return ids;
}

bool CupsServer::waitForCompletedJobs(std::size_t count, std::chrono::milliseconds patience) const {
  const Clock::time_point until = Clock::now() + patience;
  while (Clock::now() < until) {
    // A failed lpstat makes the first test pass, but the second still fails for any count above 0.
    // The count covers all ended jobs since the folder was new, even cancelled ones;
    // completedInFull() tells those apart.
    if (jobs("not-completed").empty() && jobs("completed").size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool CupsServer::completedInFull(int job) const {
  // The closing bracket keeps job 1 from matching the line of job 12.
  const std::string line = "[Job " + std::to_string(job) + "] Job completed.";
  return fileText(folder_.path() / "log/error_log").find(line) != std::string::npos;
}

std::optional<std::string> CupsServer::document(int job) const {
  char name[32];
  // The spool names a job's first document by its id padded to five digits: job 7 is d00007-001.
  std::snprintf(name, sizeof name, "d%05d-001", job);
  const std::filesystem::path path = folder_.path() / "spool" / name;
  if (!std::filesystem::exists(path)) return std::nullopt;
  return fileText(path);
}

std::string CupsServer::log() const {
  return fileText(folder_.path() / "log/stdout") + fileText(folder_.path() / "log/error_log") +
         fileText(folder_.path() / "log/client.log");
}

}  // namespace tessavox::testing
