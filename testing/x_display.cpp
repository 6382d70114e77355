/*
 * Gives a test a private X server and drives the windows on it. start() claims a display number
 * and keeps it in display_; environment() builds variables from that number and the scratch
 * folder, and programs and tools alike are launched with them, so start() has to succeed first.
 * Window queries keep no connection open: they run xdotool or import as a child process and read
 * the result back through files in the folder.
 */
#include "testing/x_display.h"

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <sstream>
#include <thread>

#include "testing/child_process.h"
#include "testing/environment.h"

namespace tessavox::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirstDisplay = 100;
constexpr int kLastDisplay = 199;

}  // namespace

std::string XDisplay::missing() {
  struct Tool {
    const char* program;
    const char* package;
  };
  // The first tool not found ends the search. Command and package can differ: without import the
  // answer is "import is not installed (package imagemagick)".
  for (const Tool t : {Tool{"Xvfb", "xvfb"}, Tool{"xdotool", "xdotool"}, Tool{"import", "imagemagick"}}) {
    if (programOnPath(t.program).empty()) {
      return std::string(t.program) + " is not installed (package " + t.package + ")";
    }
  }
  return {};
}

XDisplay::~XDisplay() {
  // Newest first and the server last, so that the programs still have their display while they
  // end.
  for (auto it = programs_.rbegin(); it != programs_.rend(); ++it) endProcess(*it, SIGTERM);
  endProcess(server_, SIGTERM);
}

bool XDisplay::start(std::chrono::milliseconds patience) {
  if (stillRunning(server_)) return true;
  for (const char* sub : {"home", "config", "run", "log"}) std::filesystem::create_directories(folder_.path() / sub);
  ::chmod((folder_.path() / "run").c_str(), 0700);
  ::chmod(folder_.path().c_str(), 0755);
  const Clock::time_point until = Clock::now() + patience;
  // All numbers share one deadline, so a slow start on one leaves less time for the next.
  for (int n = kFirstDisplay; n <= kLastDisplay && Clock::now() < until; ++n) {
    // A lock or a socket there is another server's, living or dead: that number is not ours.
    const std::string number = std::to_string(n);
    std::error_code ignored;
    if (std::filesystem::exists("/tmp/.X" + number + "-lock", ignored) ||
        std::filesystem::exists("/tmp/.X11-unix/X" + number, ignored)) {
      continue;
    }
    // -noreset matters because xdotool and import are clients that come and go: without it the
    // server would reset whenever its last client left.
    server_ = startProcess({"Xvfb", ":" + number, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                           environmentWithout({"DISPLAY="}), "/dev/null", folder_.path() / "log/server");
    while (Clock::now() < until && stillRunning(server_)) {
      if (socketAccepts("/tmp/.X11-unix/X" + number)) {
        display_ = ":" + number;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Another server took the number meanwhile: the next one.
    endProcess(server_, SIGTERM);
  }
  return false;
}

std::vector<std::string> XDisplay::environment() const {
  // With WAYLAND_DISPLAY left in, a toolkit such as GTK could open its windows on the user's
  // Wayland session. Removal comes before the additions below, so that DISPLAY and HOME are not
  // listed twice.
  std::vector<std::string> env = environmentWithout({"DISPLAY=", "WAYLAND_DISPLAY=", "HOME=", "XDG_", "DBUS_SESSION",
                                                     "XTERM_", "VTE_", "TMUX", "KITTY_", "TERM=", "COLORTERM="});
  env.push_back("DISPLAY=" + display_);
  env.push_back("HOME=" + (folder_.path() / "home").string());
  env.push_back("XDG_CONFIG_HOME=" + (folder_.path() / "config").string());
  env.push_back("XDG_RUNTIME_DIR=" + (folder_.path() / "run").string());
  // GTK would look for an accessibility bus that is not there.
  env.push_back("NO_AT_BRIDGE=1");
  return env;
}

pid_t XDisplay::startProgram(const std::vector<std::string>& argv, const std::vector<std::string>& more) {
  std::vector<std::string> env = environment();
  env.insert(env.end(), more.begin(), more.end());
  const pid_t pid = startProcess(argv, env, "/dev/null", folder_.path() / "log/programs");
  if (pid > 0) programs_.push_back(pid);
  return pid;
}

std::string XDisplay::tool(const std::vector<std::string>& argv) const {
  return runForOutput(argv, environment(), folder_.path() / "log/tool.out", folder_.path() / "log/tools").value_or("");
}

std::string XDisplay::waitForWindowNamed(const std::string& windowClass, const std::string& name,
                                         std::chrono::milliseconds patience) const {
  const Clock::time_point until = Clock::now() + patience;
  while (Clock::now() < until) {
    // xdotool takes the class as a pattern and prints one window id per line, so several may come
    // back; the exact comparison of the title picks one.
    std::istringstream windows(tool({"xdotool", "search", "--class", windowClass}));
    for (std::string window; std::getline(windows, window);) {
      if (!window.empty() && windowName(window) == name) return window;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

std::string XDisplay::windowName(const std::string& window) const {
  std::string name = tool({"xdotool", "getwindowname", window});
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

bool XDisplay::waitForName(const std::string& window, const std::string& name,
                           std::chrono::milliseconds patience) const {
  const Clock::time_point until = Clock::now() + patience;
  while (Clock::now() < until) {
    if (windowName(window) == name) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void XDisplay::pressKeys(const std::string& window, const std::vector<std::string>& keys) const {
  // The keys below are sent without a window id and go to whatever has the focus; --sync waits
  // until the focus has moved.
  tool({"xdotool", "windowfocus", "--sync", window});
  std::vector<std::string> argv = {"xdotool", "key", "--delay", "40"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  tool(argv);
}

std::string XDisplay::picture(const std::string& window) const {
  const std::filesystem::path file = folder_.path() / "picture.ppm";
  // The "ppm:" prefix sets the format: plain pixels after a short header, so that pictures can be
  // compared as strings.
  tool({"import", "-window", window, "ppm:" + file.string()});
  return fileText(file);
}

std::string XDisplay::log() const {
  return fileText(folder_.path() / "log/server") + fileText(folder_.path() / "log/programs") +
         fileText(folder_.path() / "log/tools");
}

}  // namespace tessavox::testing
