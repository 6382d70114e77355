#include "terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "runtime/emergency.h"
#include "runtime/os.h"
#include "runtime/program_end.h"

namespace tessavox {
namespace {

// The queries at start: the keyboard protocol's flags, the cursor style (DECRQSS), whether xterm
// sends Alt as an ESC prefix (DECRQM of its mode 1036), and the primary device attributes, which
// every terminal answers, and answers after the others.
constexpr std::string_view kQueries =
    "\x1b[?u"
    "\x1bP$q q\x1b\\"
    "\x1b[?1036$p"
    "\x1b[c";
constexpr std::string_view kQueryFlags =
    "\x1b[?u"
    "\x1b[c";
// The kitty protocol's flags pushed: disambiguate (1), event types (2), alternate keys (4), all
// keys as escape codes (8), associated text (16). The alternate and text flags let the decoder
// know the typed character and the physical key on any layout.
constexpr std::string_view kPushFlags = "\x1b[>31u";
constexpr std::string_view kPopFlags = "\x1b[<u";
constexpr int kEventTypesFlag = 2;

// xterm's metaSendsEscape: Alt+key as ESC and the key, instead of the key with its 8th bit set
// (which in UTF-8 is another character: Alt+a gives "á", Ctrl+Alt+P the control U+0090).
constexpr int kMetaSendsEscape = 1036;
constexpr int kModeReset = 2;  // DECRQM: known to the terminal, and off
constexpr std::string_view kMetaSendsEscapeOn = "\x1b[?1036h";
constexpr std::string_view kMetaSendsEscapeOff = "\x1b[?1036l";

// XTWINOPS 22 and 23: the window and icon titles pushed on the terminal's title stack, and popped.
// Ours is set as the window title (OSC 2), so that the icon title, where there is one, stays.
constexpr std::string_view kPushTitle = "\x1b[22;0t";
constexpr std::string_view kPopTitle = "\x1b[23;0t";
constexpr std::string_view kSetTitle = "\x1b]2;";
constexpr std::string_view kEndOfString = "\x1b\\";

constexpr bool printableAscii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}
static_assert(printableAscii(kWindowTitle), "a control byte in the title would act on the terminal");

// XTWINOPS 8: the text area resized to 25 rows, its width unchanged.
constexpr std::string_view kAskForAllRows = "\x1b[8;25t";

// The Linux console's own default cursor size (CSI ? 0 c).
constexpr std::string_view kLinuxDefaultCursor = "\x1b[?0c";

// How long the end waits for a terminal that has stopped reading, before and after throwing away
// what it has not read.
constexpr std::chrono::milliseconds kEndWait{500};
// How long the terminal is given to read the last bytes before line mode is back: from then on a
// Ctrl+C or Ctrl+\ typed makes the terminal throw away whatever output its reader has not taken.
constexpr std::chrono::milliseconds kSettle{30};

termios rawModes(const termios& found) {
  termios raw = found;
  // Ctrl+C, Ctrl+S, Ctrl+Z and Enter's CR are keys of the program, so nothing is left to the
  // line discipline.
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// The terminal the program runs on, opened by name, so that the program has an open file
// description of its own: the controlling terminal, or without one (started with setsid) the
// terminal that standard input or output is on. -1, with errno, when there is none.
int openTerminalDevice() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 || errno == EMFILE || errno == ENFILE || errno == ENOMEM) return fd;
  int failure = errno;
  for (const int standard : {0, 1}) {
    const char* name = ::isatty(standard) == 1 ? ::ttyname(standard) : nullptr;
    if (name == nullptr) continue;
    const int named = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (named >= 0) return named;
    failure = errno;
  }
  errno = failure;
  return -1;
}

}  // namespace

bool keepsTitleStack(std::string_view term, const std::function<std::string_view(const char*)>& environment) {
  if (term == "xterm-kitty" || !environment("TMUX").empty()) return true;
  return term.starts_with("xterm") && (!environment("XTERM_VERSION").empty() || !environment("VTE_VERSION").empty());
}

TerminalOptions TerminalOptions::fromEnvironment() {
  TerminalOptions options;
  options.term = environmentValue("TERM");
  const std::string_view colour = environmentValue("COLORTERM");
  options.trueColor = colour == "truecolor" || colour == "24bit";
  // The convention: present and not empty, whatever its value.
  options.noColor = !environmentValue("NO_COLOR").empty();
  options.codeset = localeCodeset();
  options.titleStack = keepsTitleStack(options.term, environmentValue);
  return options;
}

Terminal::~Terminal() {
  // The descriptor goes away, so a crash handler must not write to it any more.
  if (taken_) clearEmergencyRestore();
  if (watch_) watch_->stop();
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
  // A descriptor lent to us gets its blocking mode back; ours is closed anyway.
  if (!ownsFd_ && fd_ >= 0 && foundFlags_ != -1) ::fcntl(fd_, F_SETFL, foundFlags_);
}

void Terminal::wakeWhenWritable(std::function<void()> wake) {
  watch_ = std::make_unique<OutputWatch>(std::move(wake));
  watch_->start();
}

bool Terminal::open(const TerminalOptions& options) {
  const int fd = openTerminalDevice();
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) fatalError(error::outOfMemory);
    return false;
  }
  if (::isatty(fd) != 1) {
    ::close(fd);
    return false;
  }
  ownsFd_ = true;
  return attach(fd, options);
}

bool Terminal::attach(int fd, const TerminalOptions& options) {
  if (fd < 0) return false;
  fd_ = fd;
  options_ = options;
  linuxConsole_ = options.term.rfind("linux", 0) == 0;
  const CharacterSet charset(options.codeset);
  // Typed bytes are read in the same character set as the screen is written in.
  decoderOptions_.utf8 = charset.utf8();
  decoderOptions_.upperHalf = charset.upperHalf();
  painter_ = FramePainter({options.noColor, options.trueColor, linuxConsole_, charset});
  isTty_ = ::isatty(fd) == 1 && ::tcgetattr(fd, &savedModes_) == 0;
  // A terminal whose erase character is ^H has a Backspace key that sends it.
  decoderOptions_.backspaceSendsCtrlH = isTty_ && savedModes_.c_cc[VERASE] == 0x08;
  // The size found at start is no resize.
  checkSize();
  resized_ = false;
  take();
  if (isTty_) query();
  pushTitle();
  if (isTty_ && !linuxConsole_ && rows_ == kViewRows) {
    // Where the terminal honours it, the window grows to the screen's 25 rows (the resize then
    // redraws); elsewhere it stays, and the screen is seen through its 24-row view.
    send(kAskForAllRows);
  }
  return true;
}

void Terminal::take() {
  if (isTty_) {
    const termios raw = rawModes(savedModes_);
    // TCSANOW, not TCSAFLUSH: keys typed before the program started must not be thrown away.
    ::tcsetattr(fd_, TCSANOW, &raw);
  }
  // The main thread never waits for the terminal: what it cannot take now waits in pending_.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags != -1 && (flags & O_NONBLOCK) == 0) {
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    if (foundFlags_ == -1) foundFlags_ = flags;
  }
  taken_ = true;
  updateEmergencyRestore();
}

void Terminal::query() {
  // The Linux console answers none of the queries but would show parts of them as text.
  if (linuxConsole_) return;
  int flags = -1;
  bool answered = false;
  KeyDecoder answers({}, [&](const TerminalReply& reply) {
    switch (reply.kind) {
      case TerminalReply::Kind::keyboardFlags:
        flags = reply.value;
        break;
      case TerminalReply::Kind::cursorStyle:
        if (reply.value >= 0) userCursorStyle_ = reply.value;
        break;
      case TerminalReply::Kind::deviceAttributes:
        answered = true;
        break;
      case TerminalReply::Kind::privateMode:
        if (reply.mode == kMetaSendsEscape) metaSwitchable_ = reply.value == kModeReset;
        break;
    }
  });
  // Asks, and reads until the device attributes arrive or the time is up. Whatever is read is
  // kept: keys typed meanwhile belong to the program.
  const auto ask = [&](std::string_view questions) {
    answered = false;
    send(questions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.queryTimeoutMs);
    while (!answered && !broken_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (p.revents & POLLIN) == 0) break;
      char buffer[256];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      earlyInput_.append(buffer, static_cast<std::size_t>(n));
      answers.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  };
  ask(kQueries);
  switchMetaOn();
  if (flags < 0) return;
  protocolSupported_ = true;
  send(kPushFlags);
  protocolPushed_ = true;
  updateEmergencyRestore();
  // Which of the flags the terminal took decides whether releases really come.
  flags = -1;
  ask(kQueryFlags);
  decoderOptions_.releasesReported = flags > 0 && (flags & kEventTypesFlag) != 0;
}

std::string Terminal::takeEarlyInput() { return std::exchange(earlyInput_, std::string()); }

std::string Terminal::restoreSequence() const {
  // Its first ESC ends any sequence that a write cut short left open; the colours reset.
  std::string s(kResetColours);
  s += kShowCursor;
  if (painter_.shapeSent()) {
    if (linuxConsole_) {
      s += kLinuxDefaultCursor;
    } else {
      s += "\x1b[";
      s += std::to_string(userCursorStyle_);
      s += " q";
    }
  }
  // The undos in the reverse order of their changes.
  if (titlePushed_) s += kPopTitle;
  if (protocolPushed_) s += kPopFlags;
  if (metaSwitched_) s += kMetaSendsEscapeOff;
  return s;
}

void Terminal::pushTitle() {
  if (!options_.titleStack || !isTty_ || linuxConsole_ || titlePushed_) return;
  std::string bytes(kPushTitle);
  bytes += kSetTitle;
  bytes += kWindowTitle;
  bytes += kEndOfString;
  send(bytes);
  titlePushed_ = true;
  updateEmergencyRestore();
}

void Terminal::switchMetaOn() {
  if (!metaSwitchable_) return;
  send(kMetaSendsEscapeOn);
  metaSwitched_ = true;
  updateEmergencyRestore();
}

void Terminal::updateEmergencyRestore() const {
  if (!taken_) return;
  const std::string bytes = restoreSequence();
  setEmergencyRestore(fd_, isTty_ ? &savedModes_ : nullptr, bytes.data(), bytes.size());
}

void Terminal::checkSize() {
  if (!isTty_) return;
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  if (size.ws_row != rows_ || size.ws_col != columns_) {
    rows_ = size.ws_row;
    columns_ = size.ws_col;
    resized_ = true;
  }
}

bool Terminal::redrawAfterResize() {
  if (!resized_) return true;
  // Terminals rewrap or cut their contents on a resize: only a fresh drawing is sure. A storm of
  // resizes gets one per frame interval, and the last size its own once the interval is over.
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::milliseconds interval(options_.frameIntervalMs);
  if (resizeDrawn_ && now - *resizeDrawn_ < interval) {
    if (watch_) watch_->arm(-1, *resizeDrawn_ + interval);
    return false;
  }
  resizeDrawn_ = now;
  resized_ = false;
  invalidate();
  return true;
}

void Terminal::present(const ScreenImage& screen) {
  if (fd_ < 0 || broken_ || !taken_) return;
  lastScreen_ = &screen;
  // A frame the terminal has not taken in full goes first; until it has, the model's changes stay
  // changes, and the next frame sends the newest of them.
  if (!sendPending()) return;
  checkSize();
  if (!redrawAfterResize()) return;
  out_.clear();
  const bool shapeWasSent = painter_.shapeSent();
  painter_.paint(screen, rows_, columns_, out_);
  // Once a shape of ours is on the terminal, a crash must put the user's back too.
  if (painter_.shapeSent() != shapeWasSent) updateEmergencyRestore();
  if (!out_.empty()) send(out_);
}

void Terminal::present(const ScreenImage& screen, std::uint64_t revision) {
  // A bell request is no change of the cells: it counts apart.
  if (&screen == lastScreen_ && shownRevision_ == revision && shownBells_ == screen.bells && shownInFull()) return;
  shownRevision_.reset();
  present(screen);
  if (shownInFull()) {
    shownRevision_ = revision;
    shownBells_ = screen.bells;
  }
}

// The last presentation is on the terminal as painted: sent whole, no resize waiting for a drawing.
bool Terminal::shownInFull() const { return pending_.empty() && !resized_ && painter_.drawn(); }

void Terminal::send(std::string_view bytes) {
  if (broken_) return;
  pending_ += bytes;
  sendPending();
}

bool Terminal::sendPending() {
  if (pending_.empty()) return true;
  const WriteResult sent = writeSome(fd_, pending_);
  if (sent.outcome == WriteOutcome::gone) {
    // The terminal is gone (hung up): the program goes on with its screen in memory.
    broken_ = true;
    pending_.clear();
    return false;
  }
  pending_.erase(0, sent.written);
  if (pending_.empty()) return true;
  if (watch_) watch_->arm(fd_, std::nullopt);
  return false;
}

void Terminal::deliverAtTheEnd(std::string_view bytes) {
  if (broken_) return;
  using Clock = std::chrono::steady_clock;
  std::string all = std::exchange(pending_, std::string());
  all += bytes;
  if (tessavox::writeAll(fd_, all, Clock::now() + kEndWait)) return;
  if (!isTty_) return;
  // The terminal has stopped reading. What it has not read yet is thrown away, so that the last
  // screen and the restore are the first things it reads when it comes back; they start with an
  // ESC, which ends any sequence the thrown-away bytes may have cut.
  ::tcflush(fd_, TCOFLUSH);
  tessavox::writeAll(fd_, bytes, Clock::now() + kEndWait);
}

void Terminal::release(bool flushInput, CursorAtEnd where) {
  if (!taken_) return;
  if (watch_) watch_->disarm();
  out_.clear();
  if (!broken_) painter_.paintLast(lastScreen_, rows_, where, out_);
  out_ += restoreSequence();
  deliverAtTheEnd(out_);
  // Whatever is drawn next is drawn afresh.
  painter_.givenBack();
  protocolPushed_ = false;
  metaSwitched_ = false;
  titlePushed_ = false;
  if (isTty_) {
    // TCSANOW: waiting for the output to drain would hang on a terminal that has stopped reading.
    if (flushInput) ::tcflush(fd_, TCIFLUSH);
    // The modes found, first without the flush that their signal keys make, until the terminal
    // has had time to read the last screen and the restore: a flood of Ctrl+C at the end must not
    // leave it with the cursor hidden.
    termios settling = savedModes_;
    settling.c_lflag |= NOFLSH;
    if (!broken_ && settling.c_lflag != savedModes_.c_lflag) {
      ::tcsetattr(fd_, TCSANOW, &settling);
      pauseFor(kSettle);
    }
    ::tcsetattr(fd_, TCSANOW, &savedModes_);
  }
  taken_ = false;
  clearEmergencyRestore();
}

void Terminal::giveBack(CursorAtEnd where) {
  // Unread input is dropped: answers or key reports still on their way belong to no one after
  // the program, and must not reach the shell.
  release(true, where);
  // Nothing is presented any more, so nothing needs waking.
  if (watch_) watch_->stop();
}

void Terminal::suspend() { release(false, CursorAtEnd::belowText); }

void Terminal::resume() {
  if (fd_ < 0 || taken_) return;
  // The modes found at the very start stay the ones to give back: what the shell left while we
  // were stopped may be our own raw modes.
  take();
  switchMetaOn();
  if (protocolSupported_) {
    send(kPushFlags);
    protocolPushed_ = true;
    updateEmergencyRestore();
  }
  pushTitle();
  invalidate();
}

}  // namespace tessavox
