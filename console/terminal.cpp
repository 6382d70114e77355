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

#include "runtime/emergency.h"
#include "runtime/os.h"

namespace tessavox {
namespace {

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kResetColours = "\x1b[0m";
constexpr std::string_view kGreyOnBlack = "\x1b[0;37;40m";
constexpr std::string_view kExactGreyOnBlack = "\x1b[0;38;2;170;170;170;48;2;0;0;0m";
constexpr std::string_view kClearWindow = "\x1b[H\x1b[2J";

// The queries at start: the keyboard protocol's flags, the cursor style (DECRQSS), whether xterm
// sends Alt as an ESC prefix (DECRQM of its mode 1036), and the primary device attributes, which
// every terminal answers, and answers after the others.
constexpr std::string_view kQueries = "\x1b[?u" "\x1bP$q q\x1b\\" "\x1b[?1036$p" "\x1b[c";
constexpr std::string_view kQueryFlags = "\x1b[?u" "\x1b[c";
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

// XTWINOPS 8: the text area resized to 25 rows, its width unchanged.
constexpr std::string_view kAskForAllRows = "\x1b[8;25t";

// The Linux console's own cursor sizes (CSI ? n c): 2 underline, 4 lower half, 0 its default.
constexpr std::string_view kLinuxUnderline = "\x1b[?2c";
constexpr std::string_view kLinuxHalfBlock = "\x1b[?4c";
constexpr std::string_view kLinuxDefaultCursor = "\x1b[?0c";
// DECSCUSR: 4 steady underline, 2 steady block (the nearest a terminal has to the PC's half block).
constexpr std::string_view kUnderline = "\x1b[4 q";
constexpr std::string_view kBlock = "\x1b[2 q";

// How long the end waits for a terminal that has stopped reading, before and after throwing away
// what it has not read.
constexpr std::chrono::milliseconds kEndWait{500};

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

// The last column of a row that holds anything but a blank; 0 for a blank row.
int lastTextColumn(const TextScreen& screen, int row) {
  for (int column = TextScreen::kColumns; column >= 1; --column) {
    if (screen.cell(row, column).code != ' ') return column;
  }
  return 0;
}

void moveTo(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

}  // namespace

int firstRowShown(const TextScreen& screen, int windowRows) {
  if (windowRows >= TextScreen::kRows) return 1;
  if (screen.cursorRow() == TextScreen::kRows) return 2;
  return lastTextColumn(screen, TextScreen::kRows) > 0 ? 2 : 1;
}

TerminalOptions TerminalOptions::fromEnvironment() {
  TerminalOptions options;
  if (const char* term = std::getenv("TERM")) options.term = term;
  if (const char* colour = std::getenv("COLORTERM")) {
    const std::string_view c = colour;
    options.trueColor = c == "truecolor" || c == "24bit";
  }
  // The convention: present and not empty, whatever its value.
  if (const char* noColor = std::getenv("NO_COLOR")) options.noColor = *noColor != '\0';
  options.codeset = localeCodeset();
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
}

bool Terminal::open(const TerminalOptions& options) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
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
  charset_ = CharacterSet(options.codeset);
  // Typed bytes are read in the same character set.
  decoderOptions_.utf8 = charset_.utf8();
  decoderOptions_.upperHalf = charset_.upperHalf();
  linuxConsole_ = options.term.rfind("linux", 0) == 0;
  isTty_ = ::isatty(fd) == 1 && ::tcgetattr(fd, &savedModes_) == 0;
  // A terminal whose erase character is ^H has a Backspace key that sends it.
  decoderOptions_.backspaceSendsCtrlH = isTty_ && savedModes_.c_cc[VERASE] == 0x08;
  // The size found at start is no resize.
  checkSize();
  resized_ = false;
  take();
  if (isTty_) query();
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
      case TerminalReply::Kind::keyboardFlags: flags = reply.value; break;
      case TerminalReply::Kind::cursorStyle:
        if (reply.value >= 0) userCursorStyle_ = reply.value;
        break;
      case TerminalReply::Kind::deviceAttributes: answered = true; break;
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
  if (metaSwitched_) s += kMetaSendsEscapeOff;
  return s;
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

void Terminal::present(const TextScreen& screen) {
  if (fd_ < 0 || broken_ || !taken_) return;
  // A frame the terminal has not taken in full goes first; until it has, the model's changes stay
  // changes, and the next frame sends the newest of them.
  lastScreen_ = &screen;
  if (!sendPending()) return;
  checkSize();
  if (!redrawAfterResize()) return;
  out_.clear();
  if (rows_ < kViewRows || columns_ < TextScreen::kColumns) {
    drawNotice();
  } else {
    // After a clear of the model the terminal is erased for real, and with it anything that wrote
    // on it meanwhile, instead of only the cells that changed.
    if (screen.clears() != clearsSeen_) drawn_ = false;
    // A view that moves shows other rows on every row of the terminal.
    if (firstRowShown(screen, rows_) != top_) drawn_ = false;
    if (drawn_) {
      drawChanges(screen);
    } else {
      drawAll(screen);
    }
    placeCursor(screen);
  }
  ringBells(screen);
  if (!out_.empty()) send(out_);
}

bool Terminal::inView(int row) const { return row >= top_ && row < top_ + shownRows_; }

int Terminal::windowRow(int row) const { return row - top_ + 1; }

void Terminal::drawNotice() {
  if (noticeShown_) return;
  out_ += kHideCursor;
  out_ += kResetColours;
  out_ += kClearWindow;
  out_ += kTooSmallNotice.substr(0, static_cast<std::size_t>(columns_));
  noticeShown_ = true;
  drawn_ = false;
  cursorShown_ = false;
  cursorRow_ = 0;
}

std::string_view Terminal::cellColours() const {
  if (options_.noColor) return kResetColours;
  return options_.trueColor ? kExactGreyOnBlack : kGreyOnBlack;
}

void Terminal::beginCells() {
  if (cursorShown_) out_ += kHideCursor;
  cursorShown_ = false;
  out_ += cellColours();
}

void Terminal::drawAll(const TextScreen& screen) {
  clearsSeen_ = screen.clears();
  top_ = firstRowShown(screen, rows_);
  shownRows_ = std::min(rows_, TextScreen::kRows);
  out_ += kHideCursor;
  cursorShown_ = false;
  out_ += kResetColours;
  out_ += kClearWindow;
  beginCells();
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    shown_[row - 1] = {};
    if (!inView(row)) continue;
    // In the terminal's own colours the erase has made the blanks already.
    const int last = options_.noColor ? lastTextColumn(screen, row) : TextScreen::kColumns;
    if (last == 0) continue;
    moveTo(out_, windowRow(row), 1);
    for (int column = 1; column <= last; ++column) {
      const Cell& cell = screen.cell(row, column);
      out_ += charset_.glyph(cell.code);
      shown_[row - 1][column - 1] = cell;
    }
  }
  out_ += kResetColours;
  // After column 80 the terminal's wrap is pending: the next move must be explicit.
  cursorRow_ = 0;
  drawn_ = true;
  noticeShown_ = false;
}

void Terminal::drawChanges(const TextScreen& screen) {
  bool cellsBegun = false;
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    if (!inView(row)) continue;
    const int at = windowRow(row);
    auto& shownRow = shown_[row - 1];
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      const Cell& cell = screen.cell(row, column);
      if (cell == shownRow[column - 1]) continue;
      if (!cellsBegun) beginCells();
      cellsBegun = true;
      if (cursorRow_ == at && cursorColumn_ <= column && column - cursorColumn_ <= kShortGap) {
        // Rewriting the few unchanged cells in between is shorter than moving over them.
        for (int c = cursorColumn_; c < column; ++c) out_ += charset_.glyph(shownRow[c - 1].code);
      } else {
        moveTo(out_, at, column);
      }
      out_ += charset_.glyph(cell.code);
      shownRow[column - 1] = cell;
      cursorRow_ = column < TextScreen::kColumns ? at : 0;
      cursorColumn_ = column + 1;
    }
  }
  if (cellsBegun) out_ += kResetColours;
}

void Terminal::placeCursor(const TextScreen& screen) {
  // Where the model has it (a pending wrap shows in column 80), shaped and shown as it says. Only
  // the last screen can have it above the view (at the top left, while the function-key line
  // keeps the view down).
  const int row = std::clamp(windowRow(screen.cursorRow()), 1, shownRows_);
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

void Terminal::ringBells(const TextScreen& screen) {
  // A bell per request since the last presentation; a burst is cut short, as a PC's beeps would
  // merge into one sound anyway.
  if (screen.bells() > bellsRung_) {
    const std::uint64_t bells = std::min(screen.bells() - bellsRung_, kMostBells);
    out_.append(static_cast<std::size_t>(bells), '\a');
  }
  bellsRung_ = screen.bells();
}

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

void Terminal::drawLast(CursorAtEnd where) {
  out_ += kHideCursor;
  out_ += kResetColours;
  if (noticeShown_ || lastScreen_ == nullptr) {
    // Nothing of the screen is shown: the notice, or nothing at all, stays.
    if (noticeShown_ && where == CursorAtEnd::belowText) moveTo(out_, 2, 1);
    return;
  }
  // The screen once more in the terminal's own colours, so that what stays after the end belongs
  // to the terminal's theme.
  const TextScreen& screen = *lastScreen_;
  top_ = firstRowShown(screen, rows_);
  shownRows_ = std::min(rows_, TextScreen::kRows);
  out_ += kClearWindow;
  int lastRow = 0;
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    const int last = lastTextColumn(screen, row);
    if (last == 0 || !inView(row)) continue;
    lastRow = windowRow(row);
    moveTo(out_, lastRow, 1);
    for (int column = 1; column <= last; ++column) out_ += charset_.glyph(screen.cell(row, column).code);
  }
  if (where == CursorAtEnd::asModel) {
    moveTo(out_, std::clamp(windowRow(screen.cursorRow()), 1, shownRows_),
           std::min(screen.cursorColumn(), TextScreen::kColumns));
  } else if (lastRow < rows_) {
    moveTo(out_, lastRow + 1, 1);
  } else {
    // The text reaches the window's last row: a line feed there scrolls a fresh row in.
    moveTo(out_, rows_, 1);
    out_ += '\n';
  }
}

void Terminal::release(bool flushInput, CursorAtEnd where) {
  if (!taken_) return;
  if (watch_) watch_->disarm();
  out_.clear();
  if (!broken_) drawLast(where);
  out_ += restoreSequence();
  deliverAtTheEnd(out_);
  // Whatever is drawn next is drawn afresh.
  invalidate();
  cursorRow_ = 0;
  protocolPushed_ = false;
  metaSwitched_ = false;
  shapeSent_ = false;
  cursorShown_ = true;
  if (isTty_) {
    // TCSANOW: waiting for the output to drain would hang on a terminal that has stopped reading.
    if (flushInput) ::tcflush(fd_, TCIFLUSH);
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
  invalidate();
}

}  // namespace tessavox
