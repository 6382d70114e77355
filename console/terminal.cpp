#include "console/terminal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

#include "console/code_page_437.h"
#include "runtime/emergency.h"
#include "runtime/program_end.h"

namespace tessavox {
namespace {

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kResetColours = "\x1b[0m";
constexpr std::string_view kGreyOnBlack = "\x1b[0;37;40m";
constexpr std::string_view kExactGreyOnBlack = "\x1b[0;38;2;170;170;170;48;2;0;0;0m";
constexpr std::string_view kClearWindow = "\x1b[H\x1b[2J";

// The queries at start: the keyboard protocol's flags, the cursor style (DECRQSS), and the primary
// device attributes, which every terminal answers, and answers after the others.
constexpr std::string_view kQueries = "\x1b[?u" "\x1bP$q q\x1b\\" "\x1b[c";
constexpr std::string_view kQueryFlags = "\x1b[?u" "\x1b[c";
// The kitty protocol's flags pushed: disambiguate (1), event types (2), alternate keys (4), all
// keys as escape codes (8), associated text (16). The alternate and text flags let the decoder
// know the typed character and the physical key on any layout.
constexpr std::string_view kPushFlags = "\x1b[>31u";
constexpr std::string_view kPopFlags = "\x1b[<u";
constexpr int kEventTypesFlag = 2;

// The Linux console's own cursor sizes (CSI ? n c): 2 underline, 4 lower half, 0 its default.
constexpr std::string_view kLinuxUnderline = "\x1b[?2c";
constexpr std::string_view kLinuxHalfBlock = "\x1b[?4c";
constexpr std::string_view kLinuxDefaultCursor = "\x1b[?0c";
// DECSCUSR: 4 steady underline, 2 steady block (the nearest a terminal has to the PC's half block).
constexpr std::string_view kUnderline = "\x1b[4 q";
constexpr std::string_view kBlock = "\x1b[2 q";

// The most bells one presentation rings.
constexpr std::uint64_t kMostBells = 4;

// Writes of fewer than this many unchanged cells are cheaper than a cursor movement over them.
constexpr int kShortGap = 3;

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

void moveTo(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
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

TerminalOptions TerminalOptions::fromEnvironment() {
  TerminalOptions options;
  if (const char* term = std::getenv("TERM")) options.term = term;
  if (const char* colour = std::getenv("COLORTERM")) {
    const std::string_view c = colour;
    options.trueColor = c == "truecolor" || c == "24bit";
  }
  return options;
}

Terminal::~Terminal() {
  // The descriptor goes away, so a crash handler must not write to it any more.
  if (taken_) clearEmergencyRestore();
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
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
  isTty_ = ::isatty(fd) == 1 && ::tcgetattr(fd, &savedModes_) == 0;
  // A terminal whose erase character is ^H has a Backspace key that sends it.
  decoderOptions_.backspaceSendsCtrlH = isTty_ && savedModes_.c_cc[VERASE] == 0x08;
  take();
  if (isTty_) query();
  return true;
}

void Terminal::take() {
  if (isTty_) {
    const termios raw = rawModes(savedModes_);
    // TCSANOW, not TCSAFLUSH: keys typed before the program started must not be thrown away.
    ::tcsetattr(fd_, TCSANOW, &raw);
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
      case TerminalReply::Kind::keyboardFlags: flags = reply.value; break;
      case TerminalReply::Kind::cursorStyle:
        if (reply.value >= 0) userCursorStyle_ = reply.value;
        break;
      case TerminalReply::Kind::deviceAttributes: answered = true; break;
    }
  });
  // Asks, and reads until the device attributes arrive or the time is up. Whatever is read is
  // kept: keys typed meanwhile belong to the program.
  const auto ask = [&](std::string_view questions) {
    answered = false;
    writeAll(questions);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.queryTimeoutMs);
    while (!answered && !broken_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (p.revents & POLLIN) == 0) break;
      char buffer[256];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      earlyInput_.append(buffer, static_cast<std::size_t>(n));
      answers.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  };
  ask(kQueries);
  if (flags < 0) return;
  protocolSupported_ = true;
  writeAll(kPushFlags);
  protocolPushed_ = true;
  updateEmergencyRestore();
  // Which of the flags the terminal took decides whether releases really come.
  flags = -1;
  ask(kQueryFlags);
  decoderOptions_.releasesReported = flags > 0 && (flags & kEventTypesFlag) != 0;
}

std::string Terminal::takeEarlyInput() { return std::exchange(earlyInput_, std::string()); }

std::string Terminal::restoreSequence() const {
  std::string s(kResetColours);
  s += kShowCursor;
  if (shapeSent_) {
    if (linuxConsole_) {
      s += kLinuxDefaultCursor;
    } else {
      s += "\x1b[";
      s += std::to_string(userCursorStyle_);
      s += " q";
    }
  }
  if (protocolPushed_) s += kPopFlags;
  return s;
}

void Terminal::updateEmergencyRestore() const {
  if (!taken_) return;
  const std::string bytes = restoreSequence();
  setEmergencyRestore(fd_, isTty_ ? &savedModes_ : nullptr, bytes.data(), bytes.size());
}

std::string Terminal::cursorShapeSequence(CursorShape shape) const {
  const bool underline = shape == CursorShape::underline;
  if (linuxConsole_) return std::string(underline ? kLinuxUnderline : kLinuxHalfBlock);
  return std::string(underline ? kUnderline : kBlock);
}

void Terminal::checkSize() {
  if (!isTty_) return;
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  if (size.ws_row != rows_ || size.ws_col != columns_) {
    // Terminals rewrap or cut their contents on a resize: only a fresh drawing is sure.
    rows_ = size.ws_row;
    columns_ = size.ws_col;
    invalidate();
  }
}

void Terminal::present(const TextScreen& screen) {
  if (fd_ < 0 || broken_ || !taken_) return;
  out_.clear();
  checkSize();

  if (rows_ < TextScreen::kRows || columns_ < TextScreen::kColumns) {
    if (!noticeShown_) {
      out_ += kHideCursor;
      out_ += kResetColours;
      out_ += kClearWindow;
      out_ += kTooSmallNotice.substr(0, static_cast<std::size_t>(columns_));
      noticeShown_ = true;
      drawn_ = false;
      cursorShown_ = false;
      cursorRow_ = 0;
    }
  } else {
    bool cellsBegun = false;
    const auto beginCells = [&] {
      if (cellsBegun) return;
      cellsBegun = true;
      if (cursorShown_) out_ += kHideCursor;
      cursorShown_ = false;
      out_ += options_.trueColor ? kExactGreyOnBlack : kGreyOnBlack;
    };
    if (!drawn_) {
      out_ += kHideCursor;
      cursorShown_ = false;
      out_ += kResetColours;
      out_ += kClearWindow;
      beginCells();
      for (int row = 1; row <= TextScreen::kRows; ++row) {
        moveTo(out_, row, 1);
        for (int column = 1; column <= TextScreen::kColumns; ++column) {
          const Cell& cell = screen.cell(row, column);
          out_ += cp437GlyphUtf8(cell.code);
          shown_[row - 1][column - 1] = cell;
        }
      }
      // After column 80 the terminal's wrap is pending: the next move must be explicit.
      cursorRow_ = 0;
      drawn_ = true;
      noticeShown_ = false;
    } else {
      for (int row = 1; row <= TextScreen::kRows; ++row) {
        auto& shownRow = shown_[row - 1];
        for (int column = 1; column <= TextScreen::kColumns; ++column) {
          const Cell& cell = screen.cell(row, column);
          if (cell == shownRow[column - 1]) continue;
          beginCells();
          if (cursorRow_ == row && cursorColumn_ <= column && column - cursorColumn_ <= kShortGap) {
            // Rewriting the few unchanged cells in between is shorter than moving over them.
            for (int c = cursorColumn_; c < column; ++c) {
              out_ += cp437GlyphUtf8(shownRow[c - 1].code);
            }
          } else {
            moveTo(out_, row, column);
          }
          out_ += cp437GlyphUtf8(cell.code);
          shownRow[column - 1] = cell;
          cursorRow_ = column < TextScreen::kColumns ? row : 0;
          cursorColumn_ = column + 1;
        }
      }
    }
    if (cellsBegun) out_ += kResetColours;

    // The cursor: where the model has it (a pending wrap shows in column 80), shaped and shown
    // as the model says.
    const int row = screen.cursorRow();
    const int column = std::min(screen.cursorColumn(), TextScreen::kColumns);
    if (row != cursorRow_ || column != cursorColumn_) {
      moveTo(out_, row, column);
      cursorRow_ = row;
      cursorColumn_ = column;
    }
    if (screen.cursorVisible()) {
      if (!shapeSent_ || shapeShown_ != screen.cursorShape()) {
        out_ += cursorShapeSequence(screen.cursorShape());
        shapeShown_ = screen.cursorShape();
        if (!shapeSent_) {
          shapeSent_ = true;
          updateEmergencyRestore();
        }
      }
      if (!cursorShown_) out_ += kShowCursor;
      cursorShown_ = true;
    } else if (cursorShown_) {
      out_ += kHideCursor;
      cursorShown_ = false;
    }
  }

  // A bell per request since the last presentation; a burst is cut short, as a PC's beeps would
  // merge into one sound anyway.
  if (screen.bells() > bellsRung_) {
    const std::uint64_t bells = std::min(screen.bells() - bellsRung_, kMostBells);
    out_.append(static_cast<std::size_t>(bells), '\a');
  }
  bellsRung_ = screen.bells();
  if (!out_.empty()) writeAll(out_);
}

void Terminal::writeAll(std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size() && !broken_) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      // The terminal is gone (hung up): the program goes on with its screen in memory.
      broken_ = true;
    }
  }
}

void Terminal::release(bool flushInput) {
  if (!taken_) return;
  writeAll(restoreSequence());
  protocolPushed_ = false;
  shapeSent_ = false;
  cursorShown_ = true;
  if (isTty_) ::tcsetattr(fd_, flushInput ? TCSAFLUSH : TCSADRAIN, &savedModes_);
  taken_ = false;
  clearEmergencyRestore();
}

void Terminal::giveBack() {
  // Unread input is dropped: answers or key reports still on their way belong to no one after
  // the program, and must not reach the shell.
  release(true);
}

void Terminal::suspend() { release(false); }

void Terminal::resume() {
  if (fd_ < 0 || taken_) return;
  // The modes found at the very start stay the ones to give back: what the shell left while we
  // were stopped may be our own raw modes.
  take();
  if (protocolSupported_) {
    writeAll(kPushFlags);
    protocolPushed_ = true;
    updateEmergencyRestore();
  }
  invalidate();
  cursorRow_ = 0;
}

}  // namespace tessavox
