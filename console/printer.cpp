#include "console/printer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <utility>

#include "runtime/os.h"

extern char** environ;

namespace tessavox {
namespace {

constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kLineFeed = 10;

// The document format is said, not left to the spooler to guess: an echo that begins with "%!"
// or "%PDF" (typed at a prompt, say) must still print as the text it is.
const std::vector<std::string> kSpoolerCommand = {"lp", "-t", "tessavox", "-o", "document-format=text/plain"};

// Everything a child needs so that the spooler neither shares our terminal nor our signal set-up.
class SpawnSetup {
 public:
  explicit SpawnSetup(int readEnd) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_adddup2(&actions_, readEnd, STDIN_FILENO);
    // lp reports its request id and its errors; neither may land on our screen.
    posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Whatever else we hold open (the terminal, the sound device) is none of the spooler's business.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
#endif

    posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    // Its own process group: keys typed at our terminal must not signal the print job.
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

SpoolerPrinter::SpoolerPrinter() : SpoolerPrinter(kSpoolerCommand, CharacterSet(localeCodeset())) {}

SpoolerPrinter::SpoolerPrinter(std::vector<std::string> command, CharacterSet charset)
    : command_(std::move(command)), charset_(std::move(charset)) {
  for (std::string& word : command_) argv_.push_back(word.data());
  argv_.push_back(nullptr);
}

SpoolerPrinter::~SpoolerPrinter() {
  // The job that is open at the end still prints; we do not wait for the spooler.
  if (job_ == Job::open) {
    send();
    if (job_ == Job::open) closeJob();
  }
  reapChildren(false);
}

void SpoolerPrinter::echo(std::uint8_t code) {
  // The spooler's text filter takes LF alone for a line end, as every text file here has it; a CR
  // would be one more control byte in the document.
  if (code == kCarriageReturn) return;
  if (job_ == Job::none) startJob();
  if (job_ != Job::open) return;
  const std::string_view bytes = code == kLineFeed ? std::string_view("\n") : charset_.glyph(code);
  if (buffered_ + bytes.size() > buffer_.size()) send();
  // A spooler that reads slower than we print loses what does not fit, as a printer not ready;
  // a glyph goes whole or not at all, so that the document stays valid text.
  if (job_ == Job::open && buffered_ + bytes.size() <= buffer_.size()) {
    std::memcpy(buffer_.data() + buffered_, bytes.data(), bytes.size());
    buffered_ += bytes.size();
  }
  if (job_ == Job::open && (code == kLineFeed || buffered_ == buffer_.size())) send();
}

void SpoolerPrinter::endOfEcho() {
  if (job_ == Job::open) {
    send();
    if (job_ == Job::open) closeJob();
  }
  job_ = Job::none;
  buffered_ = 0;
}

void SpoolerPrinter::waitForClosedJobs() { reapChildren(true); }

void SpoolerPrinter::startJob() {
  job_ = Job::broken;
  buffered_ = 0;
  if (command_.empty()) return;
  reapChildren(false);
  bool roomToReap = false;
  for (pid_t pid : closed_) roomToReap = roomToReap || pid == 0;
  if (!roomToReap) return;  // spoolers still busy with earlier jobs: this one is discarded

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  if (fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  pid_t pid = -1;
  int spawnError = 0;
  {
    const SpawnSetup setup(ends[0]);
    spawnError = posix_spawnp(&pid, argv_[0], setup.actions(), setup.attr(), argv_.data(), environ);
  }
  close(ends[0]);
  if (spawnError != 0) {
    close(ends[1]);
    return;
  }
  pipe_ = ends[1];
  child_ = pid;
  job_ = Job::open;
}

void SpoolerPrinter::send() {
  const std::string_view pending(reinterpret_cast<const char*>(buffer_.data()), buffered_);
  const WriteResult sent = writeSome(pipe_, pending);
  if (sent.outcome == WriteOutcome::gone) {
    // The spooler has gone: the rest of this stretch of echo is discarded.
    closeJob();
    job_ = Job::broken;
    buffered_ = 0;
    return;
  }
  // A full pipe keeps the rest for the next line end.
  std::memmove(buffer_.data(), buffer_.data() + sent.written, buffered_ - sent.written);
  buffered_ -= sent.written;
}

void SpoolerPrinter::closeJob() {
  close(pipe_);
  pipe_ = -1;
  for (pid_t& slot : closed_) {
    if (slot == 0) {
      slot = child_;
      break;
    }
  }
  child_ = -1;
  job_ = Job::none;
  reapChildren(false);
}

void SpoolerPrinter::reapChildren(bool wait) {
  for (pid_t& slot : closed_) {
    if (slot == 0) continue;
    for (;;) {
      const pid_t r = waitpid(slot, nullptr, wait ? 0 : WNOHANG);
      if (r < 0 && errno == EINTR) continue;
      if (r == slot || r < 0) slot = 0;  // ended, or no longer ours to wait for
      break;
    }
  }
}

}  // namespace tessavox
