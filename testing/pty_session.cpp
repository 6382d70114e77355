#include "testing/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "testing/environment.h"

namespace tessavox::testing {
namespace {

using Clock = std::chrono::steady_clock;

winsize sizeOf(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  return size;
}

// Latin-1 is the first 256 code points of Unicode.
std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// In a child before exec: every signal at its default and none blocked, but `ignored` (the first
// `count` of them) ignored. Only async-signal-safe calls.
void signalsAsForAJob(const int* ignored, std::size_t count) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    action.sa_handler = SIG_DFL;
    for (std::size_t i = 0; i < count; ++i) {
      if (ignored[i] == s) action.sa_handler = SIG_IGN;
    }
    ::sigaction(s, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the child that leads the session: starts the program as the foreground job and waits for it
// as a shell does, without taking the terminal back when it stops; ends as the program ended. Only
// async-signal-safe calls: this runs between fork and exec.
[[noreturn]] void runAsForegroundJob(int tellFd, const char* path, char* const* argv, char* const* envp) {
  const pid_t job = ::fork();
  if (job < 0) ::_exit(127);
  if (job == 0) {
    ::signal(SIGTTOU, SIG_IGN);  // taking the terminal's foreground from the background
    ::setpgid(0, 0);
    ::tcsetpgrp(0, ::getpid());
    ::signal(SIGTTOU, SIG_DFL);
    ::execve(path, argv, envp);
    ::_exit(127);
  }
  ::setpgid(job, job);
  (void)!::write(tellFd, &job, sizeof job);
  ::close(tellFd);
  int status = 0;
  while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

PtySession::PtySession(std::vector<std::string> argv, PtyOptions options)
    : options_(std::move(options)), screen_(options_.rows, options_.columns), path_(argv.at(0)) {
  screen_.setTitle(options_.title);
  // Everything the child needs is made before the fork: after it, only exec is safe.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // What the program takes from its environment is the test's to say. An entry the test hands it
  // replaces this process's of the same name: getenv would find the first of the two (this
  // process's PULSE_SERVER, say, for a server that has gone).
  // The names of the terminal that the test itself runs in go too.
  std::vector<std::string> env = environmentWithout({"TERM=", "COLORTERM=", "NO_COLOR=", "LANG=", "LC_",
                                                     "XTERM_VERSION=", "VTE_VERSION=", "KITTY_WINDOW_ID=", "TMUX="});
  for (const std::string& entry : options_.environment) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = entry.substr(0, equals + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
  }
  env.push_back("TERM=" + options_.term);
  env.push_back("LC_ALL=" + options_.locale);
  for (const std::string& entry : options_.environment) env.push_back(entry);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int programPipe[2] = {-1, -1};  // the waiting parent tells the program's process id through it
  if (options_.foregroundJob && ::pipe2(programPipe, O_CLOEXEC) != 0) std::abort();
  winsize size = sizeOf(options_.rows, options_.columns);
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    // The program: its controlling terminal is the pseudo-terminal's other side, and it inherits
    // nothing of the test's but the three standard descriptors.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    signalsAsForAJob(options_.ignoredSignals.data(), options_.ignoredSignals.size());
    if (options_.foregroundJob) {
      runAsForegroundJob(programPipe[1], args[0], args.data(), envp.data());
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  program_ = pid_;
  if (options_.foregroundJob) {
    ::close(programPipe[1]);
    pid_t job = -1;
    const ssize_t n = ::read(programPipe[0], &job, sizeof job);
    if (n == static_cast<ssize_t>(sizeof job)) program_ = job;
    ::close(programPipe[0]);
  }
  // Writes never block: while the program does not read, what it writes is read instead.
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  screen_.emulateKeyboardProtocol(options_.keyboardProtocol);
}

PtySession::~PtySession() {
  if (!exit_) {
    if (program_ != pid_) ::kill(program_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) ::close(master_);
}

void PtySession::send(std::string_view bytes) {
  typed_.append(bytes);
  flush();
}

void PtySession::flush() {
  auto lastProgress = Clock::now();
  while (readable_ && !(answers_.empty() && typed_.empty())) {
    if (Clock::now() - lastProgress > kPatience) break;
    pollfd p{master_, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      readSome();
      lastProgress = Clock::now();
    }
    if ((p.revents & POLLOUT) == 0) continue;
    std::string& pending = answers_.empty() ? typed_ : answers_;
    const ssize_t n = ::write(master_, pending.data(), std::min<std::size_t>(pending.size(), 4096));
    if (n > 0) {
      pending.erase(0, static_cast<std::size_t>(n));
      lastProgress = Clock::now();
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      break;
    }
  }
  if (!readable_) {
    answers_.clear();
    typed_.clear();
  }
}

void PtySession::pump(std::chrono::milliseconds timeout) {
  if (!readable_) {
    // The output is all read; only the exit status is still to come.
    reap();
    if (!exit_) ::poll(nullptr, 0, 2);
    return;
  }
  pollfd p{master_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) {
    reap();
    return;
  }
  readSome();
  flush();
}

void PtySession::readSome() {
  char buffer[8192];
  const ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    // EIO: every descriptor of the program's side is closed; the program has gone.
    readable_ = false;
    reap();
    return;
  }
  const std::string_view bytes(buffer, static_cast<std::size_t>(n));
  output_.append(bytes);
  screen_.write(options_.latin1 ? latin1ToUtf8(bytes) : std::string(bytes));
  const std::string answers = screen_.takeAnswers();
  if (options_.answerQueries) answers_ += answers;
  if (const auto [rows, columns] = screen_.takeResizeRequest(); options_.honourResize && rows > 0) {
    resize(rows, columns);
  }
}

void PtySession::reap() {
  if (exit_) return;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return;
  exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool PtySession::waitUntil(const std::function<bool(const PtySession&)>& ready, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (ready(*this)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (!readable_ && exit_) return ready(*this);
    pump(std::min(left, std::chrono::milliseconds(50)));
  }
}

bool PtySession::waitForStart(std::chrono::milliseconds timeout) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::canonical(path_, error);
  const std::filesystem::path exe = "/proc/" + std::to_string(program_) + "/exe";
  const auto deadline = Clock::now() + timeout;
  while (std::filesystem::read_symlink(exe, error) != program) {
    if (Clock::now() >= deadline) return false;
    ::poll(nullptr, 0, 0);
  }
  return true;
}

bool PtySession::waitForText(std::string_view text, std::chrono::milliseconds timeout) {
  return waitUntil([&](const PtySession& s) { return s.text().find(text) != std::string::npos; }, timeout);
}

std::optional<int> PtySession::waitForExit(std::chrono::milliseconds timeout) {
  // Everything the program wrote before it ended is read too.
  waitUntil([](const PtySession& s) { return s.exit_.has_value() && !s.readable_; }, timeout);
  return exit_;
}

std::optional<int> PtySession::waitForExitWithoutReading(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (reap(); !exit_ && Clock::now() < deadline; reap()) ::poll(nullptr, 0, 10);
  return exit_;
}

termios PtySession::modes() const {
  termios modes{};
  ::tcgetattr(master_, &modes);  // on the master side this reads the other side's modes
  return modes;
}

void PtySession::hangUp() {
  ::close(master_);
  master_ = -1;
  readable_ = false;
}

void PtySession::resize(int rows, int columns) {
  const winsize size = sizeOf(rows, columns);
  ::ioctl(master_, TIOCSWINSZ, &size);
  screen_.resize(rows, columns);
}

termios freshPtyModes() {
  termios modes{};
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ::grantpt(master);
  ::unlockpt(master);
  ::tcgetattr(master, &modes);
  ::close(master);
  return modes;
}

std::string sttyForm(const termios& modes) {
  char head[64];
  std::snprintf(head, sizeof head, "%x:%x:%x:%x", modes.c_iflag, modes.c_oflag, modes.c_cflag, modes.c_lflag);
  std::string text = head;
  for (const cc_t c : modes.c_cc) {
    char field[8];
    std::snprintf(field, sizeof field, ":%x", c);
    text += field;
  }
  return text;
}

}  // namespace tessavox::testing
