// ctest label "threads": some of these tests start threads, so ThreadSanitizer runs them too.
#include "terminal/terminal.h"
#include "console/text_screen.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/emergency.h"
#include "terminal/code_page_437.h"
#include "testing/screens.h"
#include "testing/vterm_screen.h"

namespace tessavox {
namespace {

using testing::VtermScreen;

// The bytes of a write with every escape sequence taken out: what is left must be text.
std::string withoutSequences(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') {
      text += bytes[i];
      continue;
    }
    if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
    } else {
      ++i;
    }
  }
  return text;
}

bool hasControlBytes(const std::string& text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// A Terminal on one end of a packet socket: every write() arrives as one packet, so a test sees
// exactly how many writes a presentation made. The other end feeds an emulated window.
class Presenter {
 public:
  Presenter() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_), 0);
    int size = 1 << 20;
    ::setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  ~Presenter() {
    terminal_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  void attach(TerminalOptions options = {}) {
    terminal_ = std::make_unique<Terminal>();
    ASSERT_TRUE(terminal_->attach(fds_[0], options));
  }
  // Presents, and returns the writes it made (also fed to the window).
  std::vector<std::string> present() {
    terminal_->present(screen_.image());
    return drain();
  }
  std::vector<std::string> drain() {
    std::vector<std::string> writes;
    std::string buffer(1 << 20, '\0');
    for (;;) {
      const ssize_t n = ::recv(fds_[1], buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n <= 0) break;
      writes.emplace_back(buffer.data(), static_cast<std::size_t>(n));
      window_.write(writes.back());
    }
    return writes;
  }

 protected:
  int fds_[2] = {-1, -1};
  std::unique_ptr<Terminal> terminal_;
  TextScreen screen_;
  VtermScreen window_{25, 80};
};

class PresenterTest : public ::testing::Test, protected Presenter {};

TEST_F(PresenterTest, FirstPresentationDrawsEverythingInOneWriteGreyOnBlack) {
  attach();
  screen_.locate(1, 1);
  screen_.printText("TESSAVOX", false);
  screen_.locate(25, 71);
  screen_.printText("BOTTOM", false);
  const auto writes = present();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(window_.rowText(1), "TESSAVOX");
  EXPECT_EQ(window_.rowText(25), std::string(70, ' ') + "BOTTOM");
  EXPECT_EQ(window_.colours(1, 1), "idx7/idx0");
  EXPECT_EQ(window_.colours(25, 80), "idx7/idx0");
  EXPECT_FALSE(window_.cursorVisible());
}

TEST_F(PresenterTest, ExactGreyWhereTheTerminalHasTrueColour) {
  TerminalOptions options;
  options.trueColor = true;
  attach(options);
  present();
  EXPECT_EQ(window_.colours(12, 40), "rgb170,170,170/rgb0,0,0");
}

TEST_F(PresenterTest, OnlyTheDifferencesAreSent) {
  attach();
  screen_.locate(3, 1);
  screen_.printText("UNCHANGED LINE", false);
  present();
  EXPECT_TRUE(present().empty()) << "nothing changed, nothing sent";

  screen_.locate(10, 40);
  screen_.printText("X", false);
  const auto writes = present();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(window_.rowText(10), std::string(39, ' ') + "X");
  EXPECT_EQ(window_.rowText(3), "UNCHANGED LINE");
  EXPECT_EQ(writes[0].find("UNCHANGED"), std::string::npos);
  EXPECT_LT(writes[0].size(), 40u) << writes[0];
}

// Something else wrote on the terminal (a message from another program): a clear of the screen
// erases it, where sending only the changed cells would leave it standing.
TEST_F(PresenterTest, AClearErasesWhatElseWroteOnTheTerminal) {
  attach();
  screen_.locate(2, 1);
  screen_.printText("BEFORE", false);
  present();
  window_.write("\x1b[5;1HFOREIGN\x1b[2;3HX");
  screen_.clearScreen();
  screen_.locate(2, 1);
  screen_.printText("BEFORE", false);
  ASSERT_EQ(present().size(), 1u);
  EXPECT_EQ(window_.rowText(2), "BEFORE");
  EXPECT_EQ(window_.rowText(5), "");
  EXPECT_EQ(window_.colours(5, 1), "idx7/idx0");
}

TEST_F(PresenterTest, ScrolledTextArrivesIntact) {
  attach();
  for (int i = 1; i <= 30; ++i) screen_.printText("line " + std::to_string(i), true);
  present();
  for (int i = 31; i <= 33; ++i) screen_.printText("line " + std::to_string(i), true);
  ASSERT_EQ(present().size(), 1u);
  for (int row = 1; row <= 24; ++row) {
    SCOPED_TRACE(row);
    const std::string model = screen_.rowText(row);
    EXPECT_EQ(window_.rowText(row), model.substr(0, model.find_last_not_of(' ') + 1));
  }
}

// Every code of the character set shows as its glyph, and not one control byte reaches the
// terminal on the way.
TEST_F(PresenterTest, EveryCodeShowsAsItsGlyphNeverAsAControlByte) {
  attach();
  for (int code = 0; code < 256; ++code) {
    screen_.setCursor(1 + code / 64, 1 + code % 64);
    screen_.writeChar(static_cast<std::uint8_t>(code));
  }
  const auto writes = present();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_FALSE(hasControlBytes(withoutSequences(writes[0])));
  const std::string row1 = window_.rowText(1);
  EXPECT_EQ(row1.substr(0, 4), std::string(" ") + "\u263A");        // code 0 blank, code 1 the smiley
  EXPECT_NE(row1.find("\u2190"), std::string::npos);                // 27, the left arrow
  EXPECT_NE(window_.rowText(2).find("\u2302"), std::string::npos);  // 127, the house
  EXPECT_NE(window_.rowText(3).find("\u2591"), std::string::npos);  // 176, the light shade
  EXPECT_NE(window_.rowText(4).find("\u03B1"), std::string::npos);  // 224, alpha
  // A later change of a control-code cell is sent as its glyph too.
  screen_.setCursor(20, 5);
  screen_.writeChar(13);
  const auto later = present();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_FALSE(hasControlBytes(withoutSequences(later[0])));
  EXPECT_EQ(window_.rowText(20), "    \u266A");
}

// In a Latin-1 locale the screen is written in Latin-1: its own letters as its bytes, the rest as
// ASCII stand-ins; and typed bytes are read in it.
TEST_F(PresenterTest, ALatin1LocaleGetsLatin1AndStandIns) {
  TerminalOptions options;
  options.codeset = "ISO-8859-1";
  attach(options);
  EXPECT_FALSE(terminal_->decoderOptions().utf8);
  EXPECT_EQ(terminal_->decoderOptions().upperHalf[0xE9 - 0x80], U'\u00E9');
  screen_.locate(1, 1);
  for (const int code : {0x82, 0x01, 0xC4, 0xC9, 0xE1, int{'A'}}) screen_.writeChar(static_cast<std::uint8_t>(code));
  const auto writes = present();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_NE(writes[0].find("\xE9o-+\xDF"
                           "A"),
            std::string::npos);
  for (const char c : withoutSequences(writes[0])) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b < 0x80 || b == 0xE9 || b == 0xDF) << int{b};
  }
}

TEST_F(PresenterTest, CursorIsPlacedShapedAndShownAsTheModelSays) {
  attach();
  struct Case {
    const char* name;
    bool visible;
    CursorShape shape;
    VtermScreen::Shape expected;
  };
  const Case table[] = {
      {"overwrite: underline", true, CursorShape::underline, VtermScreen::Shape::underline},
      {"insert: block", true, CursorShape::halfBlock, VtermScreen::Shape::block},
      {"hidden", false, CursorShape::underline, VtermScreen::Shape::block},
  };
  int column = 5;
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    screen_.setCursor(7, ++column);
    screen_.showCursor(c.visible, c.shape);
    present();
    EXPECT_EQ(window_.cursorVisible(), c.visible);
    if (c.visible) {
      EXPECT_EQ(window_.cursorShape(), c.expected);
      EXPECT_FALSE(window_.cursorBlinks());
      EXPECT_EQ(window_.cursorRow(), 7);
      EXPECT_EQ(window_.cursorColumn(), column);
    }
  }
}

TEST_F(PresenterTest, CursorIsHiddenWhileCellsChange) {
  attach();
  screen_.showCursor(true);
  present();
  screen_.locate(4, 4);
  screen_.printText("AB", false);
  screen_.showCursor(true);
  const auto writes = present();
  ASSERT_EQ(writes.size(), 1u);
  const std::string& w = writes[0];
  const auto hide = w.find("\x1b[?25l");
  const auto text = w.find("AB");
  const auto show = w.rfind("\x1b[?25h");
  ASSERT_NE(hide, std::string::npos);
  ASSERT_NE(text, std::string::npos);
  ASSERT_NE(show, std::string::npos);
  EXPECT_LT(hide, text);
  EXPECT_GT(show, text);
  EXPECT_EQ(window_.cursorColumn(), 6);
}

TEST_F(PresenterTest, PendingWrapShowsTheCursorInColumn80) {
  attach();
  screen_.locate(5, 80);
  screen_.printText("Z", false);
  ASSERT_EQ(screen_.cursorColumn(), 81);
  screen_.showCursor(true);
  present();
  EXPECT_EQ(window_.cursorRow(), 5);
  EXPECT_EQ(window_.cursorColumn(), 80);
}

TEST_F(PresenterTest, OneBellPerRequest) {
  attach();
  present();
  EXPECT_EQ(window_.bells(), 0);
  screen_.ringBell();
  present();
  EXPECT_EQ(window_.bells(), 1);
  present();
  EXPECT_EQ(window_.bells(), 1) << "an old request rings no more";
  screen_.ringBell();
  screen_.ringBell();
  present();
  EXPECT_EQ(window_.bells(), 3);
}

TEST_F(PresenterTest, LinuxConsoleGetsItsOwnCursorSizes) {
  TerminalOptions options;
  options.term = "linux";
  attach(options);
  screen_.showCursor(true, CursorShape::underline);
  auto writes = present();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_NE(writes[0].find("\x1b[?2c"), std::string::npos);
  screen_.showCursor(true, CursorShape::halfBlock);
  writes = present();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_NE(writes[0].find("\x1b[?4c"), std::string::npos);
  terminal_->giveBack();
  writes = drain();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_TRUE(writes[0].ends_with("\x1b[0m\x1b[?25h\x1b[?0c")) << writes[0];
}

// What stays after the end: the last frame's text in the terminal's own colours, the cursor shown
// where it was told to go, the terminal's cursor style back.
TEST(Presenter, GiveBackLeavesTheLastFrameInTheTerminalsOwnColours) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> text;  // rows and what they hold
    CursorAtEnd where;
    int row, column;  // where the cursor is left
  };
  const Case table[] = {
      {"as the model has it", {{2, "  LAST FRAME"}}, CursorAtEnd::asModel, 2, 13},
      {"below the text", {{2, "TOP"}, {9, "LOWEST"}}, CursorAtEnd::belowText, 10, 1},
      {"below a blank screen", {}, CursorAtEnd::belowText, 1, 1},
      {"below text on the last row", {{25, "BOTTOM"}}, CursorAtEnd::belowText, 25, 1},
  };
  // A presenter whose end a row of the table checks.
  struct Ending : Presenter {
    void check(const Case& c) {
      attach();
      for (const auto& [row, text] : c.text) {
        screen_.locate(row, 1);
        screen_.printText(text, false);
      }
      screen_.showCursor(true, CursorShape::halfBlock);
      present();
      screen_.showCursor(false);
      present();
      terminal_->giveBack(c.where);
      const auto writes = drain();
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_TRUE(writes[0].ends_with("\x1b[0m\x1b[?25h\x1b[0 q")) << writes[0];
      EXPECT_TRUE(window_.cursorVisible());
      EXPECT_EQ(window_.cursorRow(), c.row);
      EXPECT_EQ(window_.cursorColumn(), c.column);
      // Text on the last row scrolls up by one to make room below it.
      const int scrolled = c.row == 25 && c.where == CursorAtEnd::belowText ? 1 : 0;
      for (const auto& [row, text] : c.text) {
        EXPECT_EQ(window_.rowText(row - scrolled), text);
        EXPECT_EQ(window_.colours(row - scrolled, 1), "default/default");
      }
      EXPECT_EQ(window_.colours(12, 40), "default/default");
      screen_.printText("more", false);
      EXPECT_TRUE(present().empty()) << "nothing is drawn once the terminal is given back";
    }
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    Ending().check(c);
  }
}

// NO_COLOR: the screen is drawn in the terminal's own colours from the first frame on.
TEST_F(PresenterTest, NoColorDrawsInTheTerminalsOwnColours) {
  TerminalOptions options;
  options.noColor = true;
  options.trueColor = true;
  attach(options);
  screen_.locate(3, 5);
  screen_.printText("PLAIN", false);
  present();
  screen_.locate(20, 1);
  screen_.printText("LATER", false);
  present();
  EXPECT_EQ(window_.rowText(3), "    PLAIN");
  EXPECT_EQ(window_.rowText(20), "LATER");
  for (const auto& [row, column] : {std::pair{3, 5}, {3, 60}, {20, 1}, {25, 80}}) {
    EXPECT_EQ(window_.colours(row, column), "default/default") << row << "," << column;
  }
}

TEST(Terminal, WithoutATerminalNothingHappens) {
  Terminal terminal;
  TextScreen screen;
  EXPECT_FALSE(terminal.available());
  EXPECT_FALSE(terminal.attach(-1, {}));
  terminal.present(screen.image());
  terminal.giveBack();
  EXPECT_EQ(terminal.fd(), -1);
}

// The other end of a pseudo-terminal, standing for a terminal emulator: it keeps what the program
// writes and answers the queries the way a terminal of the chosen kind does.
class Peer {
 public:
  enum class Kind { kitty, legacy, silent, xterm, xtermAltAsEsc };

  explicit Peer(Kind kind, int rows = 25, int columns = 80) : kind_(kind) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) std::abort();
    reader_ = std::thread([this] { run(); });
  }
  ~Peer() {
    stop_ = true;
    ::close(slave_);
    reader_.join();
    ::close(master_);
  }
  int slave() const { return slave_; }
  void type(std::string_view bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }
  void resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(master_, TIOCSWINSZ, &size);
  }
  // Waits until the program has written `text` (after what was already waited for).
  bool waitFor(std::string_view text) {
    std::unique_lock lock(mutex_);
    const bool found = changed_.wait_for(lock, std::chrono::seconds(5),
                                         [&] { return output_.find(text, waited_) != std::string::npos; });
    if (found) waited_ = output_.find(text, waited_) + text.size();
    return found;
  }
  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }
  // Something for the peer to type when it is asked for the device attributes.
  void typeBeforeAnswering(std::string bytes) {
    std::lock_guard lock(mutex_);
    typedAhead_ = std::move(bytes);
  }

 private:
  void run() {
    char buffer[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(n));
      answer();
      changed_.notify_all();
    }
  }
  // Answers every query that arrived since the last look, in order.
  void answer() {
    static constexpr std::string_view kKnown[] = {"\x1b[?u",   "\x1bP$q q\x1b\\", "\x1b[c",
                                                  "\x1b[>31u", "\x1b[<u",         "\x1b[?1036$p"};
    for (;;) {
      std::size_t first = std::string::npos;
      std::string_view which;
      for (const std::string_view known : kKnown) {
        const std::size_t at = output_.find(known, scanned_);
        if (at < first) {
          first = at;
          which = known;
        }
      }
      if (first == std::string::npos) {
        // Keep a tail that may be the start of a query still on its way.
        if (output_.size() > scanned_ + 8) scanned_ = output_.size() - 8;
        return;
      }
      scanned_ = first + which.size();
      if (kind_ == Kind::silent) continue;
      std::string reply;
      if (which == "\x1b[>31u") flags_ = 31;
      if (which == "\x1b[<u") flags_ = 0;
      if (which == "\x1b[?u" && kind_ == Kind::kitty) {
        reply = "\x1b[?" + std::to_string(flags_) + "u";
      }
      if (which == kKnown[1] && kind_ == Kind::kitty) reply = "\x1bP1$r3 q\x1b\\";
      // xterm knows its mode 1036, metaSendsEscape: off as it comes, or on by the user's resource.
      if (which == kKnown[5] && kind_ == Kind::xterm) reply = "\x1b[?1036;2$y";
      if (which == kKnown[5] && kind_ == Kind::xtermAltAsEsc) reply = "\x1b[?1036;1$y";
      if (which == "\x1b[c") reply = std::exchange(typedAhead_, "") + "\x1b[?62;22c";
      if (!reply.empty()) (void)!::write(master_, reply.data(), reply.size());
    }
  }

  Kind kind_;
  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;       // everything the program wrote
  std::size_t scanned_ = 0;  // how far the queries were answered
  std::size_t waited_ = 0;   // how far waitFor has looked
  int flags_ = 0;            // the keyboard-protocol flags in force
  std::string typedAhead_;   // typed just before the answer
};

TerminalOptions quickOptions() {
  TerminalOptions options;
  options.term = "xterm-256color";
  options.queryTimeoutMs = 100;
  return options;
}

TEST(TerminalOnAPty, KittyTerminalGetsTheProtocolPushedAndPoppedAtTheEnd) {
  Peer peer(Peer::Kind::kitty);
  termios before{};
  ::tcgetattr(peer.slave(), &before);
  Terminal terminal;
  ASSERT_TRUE(terminal.attach(peer.slave(), quickOptions()));
  EXPECT_TRUE(terminal.keyboardProtocol());
  EXPECT_TRUE(terminal.decoderOptions().releasesReported);
  EXPECT_TRUE(peer.waitFor("\x1b[>31u"));
  termios raw{};
  ::tcgetattr(peer.slave(), &raw);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);

  TextScreen screen;
  screen.showCursor(true);
  terminal.present(screen.image());
  terminal.giveBack();
  // The user's own cursor style (3, from the DECRQSS answer) comes back, and the flags are popped.
  EXPECT_TRUE(peer.waitFor("\x1b[0m\x1b[?25h\x1b[3 q\x1b[<u"));
  termios after{};
  ::tcgetattr(peer.slave(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST(TerminalOnAPty, LegacyTerminalGetsNoProtocol) {
  Peer peer(Peer::Kind::legacy);
  Terminal terminal;
  ASSERT_TRUE(terminal.attach(peer.slave(), quickOptions()));
  EXPECT_FALSE(terminal.keyboardProtocol());
  EXPECT_FALSE(terminal.decoderOptions().releasesReported);
  terminal.giveBack();
  EXPECT_TRUE(peer.waitFor("\x1b[0m\x1b[?25h"));
  EXPECT_EQ(peer.output().find("\x1b[>"), std::string::npos);
  EXPECT_EQ(peer.output().find("\x1b[<u"), std::string::npos);
}

TEST(TerminalOnAPty, SilentTerminalIsWaitedForOnlyBriefly) {
  Peer peer(Peer::Kind::silent);
  Terminal terminal;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(terminal.attach(peer.slave(), quickOptions()));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::seconds(1));
  EXPECT_FALSE(terminal.keyboardProtocol());
  terminal.giveBack();
}

// Stock xterm sends Alt as the 8th bit: its metaSendsEscape is switched on at the start and off
// again at the end. Where the user has it on already, or the terminal does not know it, nothing is
// sent.
TEST(TerminalOnAPty, XtermSendsAltAsEscWhileTheProgramRuns) {
  struct Case {
    const char* name;
    Peer::Kind kind;
    bool switched;
  };
  const Case table[] = {
      {"stock xterm", Peer::Kind::xterm, true},
      {"xterm with metaSendsEscape", Peer::Kind::xtermAltAsEsc, false},
      {"a terminal without the mode", Peer::Kind::legacy, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    Peer peer(c.kind);
    Terminal terminal;
    ASSERT_TRUE(terminal.attach(peer.slave(), quickOptions()));
    EXPECT_EQ(terminal.restoreSequence().ends_with("\x1b[?1036l"), c.switched);
    terminal.giveBack();
    ASSERT_TRUE(peer.waitFor("\x1b[?25h"));
    const std::string output = peer.output();
    const auto on = output.find("\x1b[?1036h");
    const auto off = output.find("\x1b[?1036l");
    EXPECT_EQ(on != std::string::npos, c.switched);
    EXPECT_EQ(off != std::string::npos, c.switched);
    if (c.switched) {
      EXPECT_LT(on, off);
    }
  }
}

TEST(TerminalOnAPty, KeysTypedDuringTheQueriesAreKept) {
  Peer peer(Peer::Kind::legacy);
  peer.typeBeforeAnswering("42\r");
  Terminal terminal;
  ASSERT_TRUE(terminal.attach(peer.slave(), quickOptions()));
  const std::string early = terminal.takeEarlyInput();
  EXPECT_EQ(early.substr(0, 3), "42\r");
  EXPECT_TRUE(terminal.takeEarlyInput().empty());
  terminal.giveBack();
}

TEST(TerminalOnAPty, CrashRestoreIsRegisteredAtOnce) {
  Peer peer(Peer::Kind::kitty);
  termios before{};
  ::tcgetattr(peer.slave(), &before);
  Terminal terminal;
  ASSERT_TRUE(terminal.attach(peer.slave(), quickOptions()));
  emergencyRestore();
  EXPECT_TRUE(peer.waitFor("\x1b[0m\x1b[?25h\x1b[<u"));
  termios after{};
  ::tcgetattr(peer.slave(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(TerminalOnAPty, SuspendGivesBackAndResumeTakesAgainAndRedraws) {
  Peer peer(Peer::Kind::kitty);
  Terminal terminal;
  ASSERT_TRUE(terminal.attach(peer.slave(), quickOptions()));
  TextScreen screen;
  screen.printText("KEPT", false);
  terminal.present(screen.image());
  ASSERT_TRUE(peer.waitFor("KEPT"));

  terminal.suspend();
  EXPECT_TRUE(peer.waitFor("\x1b[<u"));
  termios cooked{};
  ::tcgetattr(peer.slave(), &cooked);
  EXPECT_NE(cooked.c_lflag & ICANON, 0u);

  terminal.resume();
  EXPECT_TRUE(peer.waitFor("\x1b[>31u"));
  termios raw{};
  ::tcgetattr(peer.slave(), &raw);
  EXPECT_EQ(raw.c_lflag & ICANON, 0u);
  terminal.present(screen.image());
  EXPECT_TRUE(peer.waitFor("\x1b[2J"));
  EXPECT_TRUE(peer.waitFor("KEPT"));
  terminal.giveBack();
}

TEST(Terminal, TheTitleStackIsTrustedWhereTheTerminalSaysWhatItIs) {
  struct Case {
    const char* name;
    const char* term;
    std::vector<std::pair<std::string, std::string>> environment;
    bool keeps;
  };
  const Case table[] = {
      {"xterm", "xterm", {{"XTERM_VERSION", "XTerm(379)"}}, true},
      {"VTE (GNOME Terminal, LXTerminal)", "xterm-256color", {{"VTE_VERSION", "7006"}}, true},
      {"kitty", "xterm-kitty", {}, true},
      {"tmux", "tmux-256color", {{"TMUX", "/tmp/tmux-0/default,1,0"}}, true},
      {"something that calls itself xterm", "xterm-256color", {}, false},
      {"GNU screen started from a VTE", "screen", {{"VTE_VERSION", "7006"}}, false},
      {"the Linux console", "linux", {}, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    const auto lookup = [&c](const char* name) -> std::string_view {
      for (const auto& [key, value] : c.environment) {
        if (key == name) return value;
      }
      return {};
    };
    EXPECT_EQ(keepsTitleStack(c.term, lookup), c.keeps);
  }
}

TEST(TerminalOnAPty, OurTitleIsShownWhileWeRunAndTheUsersComesBackAtEveryEnd) {
  const std::string pushAndSet = std::string("\x1b[22;0t\x1b]2;") + std::string(kWindowTitle) + "\x1b\\";
  const std::string pop = "\x1b[23;0t";
  struct Case {
    const char* name;
    const char* term;
    bool titleStack;
    bool shown;
  };
  const Case table[] = {
      {"a terminal with a title stack", "xterm-256color", true, true},
      {"one without", "xterm-256color", false, false},
      {"the Linux console", "linux", true, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    Peer peer(Peer::Kind::legacy);
    TerminalOptions options = quickOptions();
    options.term = c.term;
    options.titleStack = c.titleStack;
    Terminal terminal;
    ASSERT_TRUE(terminal.attach(peer.slave(), options));
    EXPECT_EQ(terminal.titlePushed(), c.shown);
    // Registered at once: a crash pops it too.
    EXPECT_EQ(terminal.restoreSequence().find(pop) != std::string::npos, c.shown);
    terminal.suspend();
    EXPECT_FALSE(terminal.titlePushed());
    terminal.resume();
    EXPECT_EQ(terminal.titlePushed(), c.shown);
    terminal.giveBack();
    // The cursor shown at the suspend and at the end: everything has arrived.
    ASSERT_TRUE(peer.waitFor("\x1b[?25h"));
    ASSERT_TRUE(peer.waitFor("\x1b[?25h"));
    const std::string output = peer.output();
    // Pushed and set at the start and at the resume, popped at the suspend and at the end.
    std::vector<std::string> steps;
    for (std::size_t at = 0; at < output.size(); ++at) {
      if (output.compare(at, pushAndSet.size(), pushAndSet) == 0) steps.emplace_back("ours");
      if (output.compare(at, pop.size(), pop) == 0) steps.emplace_back("the user's");
    }
    const std::vector<std::string> expected =
        c.shown ? std::vector<std::string>{"ours", "the user's", "ours", "the user's"} : std::vector<std::string>{};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(output.find("\x1b]"), c.shown ? output.find(pushAndSet) + 7 : std::string::npos);
  }
}

TEST(TerminalOnAPty, ACrashGivesTheUserTheirTitleBack) {
  Peer peer(Peer::Kind::legacy);
  TerminalOptions options = quickOptions();
  options.titleStack = true;
  Terminal terminal;
  ASSERT_TRUE(terminal.attach(peer.slave(), options));
  emergencyRestore();
  EXPECT_TRUE(peer.waitFor("\x1b[0m\x1b[?25h\x1b[23;0t"));
  terminal.giveBack();
}

TEST(TerminalOnAPty, SmallWindowShowsTheNoticeUntilItIsLargeEnough) {
  Peer peer(Peer::Kind::legacy, 20, 70);
  Terminal terminal;
  ASSERT_TRUE(terminal.attach(peer.slave(), quickOptions()));
  TextScreen screen;
  screen.locate(12, 30);
  screen.printText("THE PROGRAM GOES ON", false);
  terminal.present(screen.image());
  ASSERT_TRUE(peer.waitFor(kTooSmallNotice));

  peer.resize(25, 80);
  terminal.onResize();
  terminal.present(screen.image());
  ASSERT_TRUE(peer.waitFor("THE PROGRAM GOES ON"));
  terminal.giveBack();
  ASSERT_TRUE(peer.waitFor("\x1b[?25h"));

  VtermScreen window(25, 80);
  const std::string output = peer.output();
  window.write(output.substr(output.rfind("\x1b[2J")));
  EXPECT_EQ(window.rowText(12), std::string(29, ' ') + "THE PROGRAM GOES ON");
  EXPECT_EQ(window.rowText(1), "");
}

// An 80 x 24 window: the terminal is asked for 25 rows; while it keeps 24, the screen is seen
// through a view of rows 1 to 24 that moves down to rows 2 to 25 while row 25 has text.
TEST(TerminalOnAPty, A24RowWindowAsksFor25AndShowsTheScreenThroughAView) {
  Peer peer(Peer::Kind::legacy, 24, 80);
  Terminal terminal;
  ASSERT_TRUE(terminal.attach(peer.slave(), quickOptions()));
  EXPECT_TRUE(peer.waitFor("\x1b[8;25t"));
  TextScreen screen;
  screen.locate(1, 1);
  screen.printText("FIRST ROW", false);
  screen.locate(24, 1);
  screen.printText("ROW 24", false);
  screen.locate(9, 5);
  screen.showCursor(true);
  terminal.present(screen.image());
  // Each frame is whole once the cursor is shown again at its end.
  ASSERT_TRUE(peer.waitFor("ROW 24"));
  ASSERT_TRUE(peer.waitFor("\x1b[?25h"));
  const auto window = [&] {
    VtermScreen w(24, 80);
    const std::string output = peer.output();
    w.write(output.substr(output.rfind("\x1b[2J")));
    return w.text() + "cursor " + std::to_string(w.cursorRow()) + "," + std::to_string(w.cursorColumn());
  };
  EXPECT_EQ(window(), "FIRST ROW" + std::string(23, '\n') + "ROW 24\ncursor 9,5");

  screen.setFunctionKeyLine(true);
  terminal.present(screen.image());
  ASSERT_TRUE(peer.waitFor(screens::functionKeyLine()));
  ASSERT_TRUE(peer.waitFor("\x1b[?25h"));
  EXPECT_EQ(window(), std::string(22, '\n') + "ROW 24\n" + screens::functionKeyLine() + "\ncursor 8,5");

  screen.setFunctionKeyLine(false);
  terminal.present(screen.image());
  ASSERT_TRUE(peer.waitFor("FIRST ROW"));
  ASSERT_TRUE(peer.waitFor("\x1b[?25h"));
  EXPECT_EQ(window(), "FIRST ROW" + std::string(23, '\n') + "ROW 24\ncursor 9,5");
  terminal.giveBack();
}

TEST(TerminalOnAPty, A25RowWindowIsNotAskedToGrow) {
  Peer peer(Peer::Kind::legacy);
  Terminal terminal;
  ASSERT_TRUE(terminal.attach(peer.slave(), quickOptions()));
  terminal.giveBack();
  ASSERT_TRUE(peer.waitFor("\x1b[?25h"));
  EXPECT_EQ(peer.output().find("\x1b[8;"), std::string::npos);
}

std::size_t countOf(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A window resized as fast as a script can, within one frame interval (a long one here): the first
// resize is drawn at once, all the others share one drawing, of the last size, once the interval
// is over.
TEST(TerminalOnAPty, AStormOfResizesIsDrawnOncePerFrameInterval) {
  Peer peer(Peer::Kind::legacy);
  std::atomic<int> wakes{0};
  Terminal terminal;
  terminal.wakeWhenWritable([&] { ++wakes; });
  TerminalOptions options = quickOptions();
  options.frameIntervalMs = 2000;
  ASSERT_TRUE(terminal.attach(peer.slave(), options));
  TextScreen screen;
  screen.printText("STORM", false);
  terminal.present(screen.image());
  ASSERT_TRUE(peer.waitFor("STORM"));

  for (int i = 1; i <= 300; ++i) {
    peer.resize(25, 80 + i % 2);
    terminal.onResize();
    terminal.present(screen.image());
  }
  peer.resize(30, 90);
  terminal.onResize();
  terminal.present(screen.image());
  ASSERT_TRUE(peer.waitFor("\x1b[2J"));
  EXPECT_EQ(countOf(peer.output(), "\x1b[2J"), 2u) << "the first drawing and the first resize";

  for (int i = 0; i < 1000 && wakes == 0; ++i) ::poll(nullptr, 0, 10);
  EXPECT_EQ(wakes, 1);
  screen.printText("LAST", false);
  terminal.present(screen.image());
  ASSERT_TRUE(peer.waitFor("LAST"));
  EXPECT_EQ(countOf(peer.output(), "\x1b[2J"), 3u);
  terminal.giveBack();
}

// A screen presented with its revision: one that has not changed since is not painted again (a
// cell changed behind the revision's back stays unsent), yet a bell, a resize and a new revision
// each are; a resize the program was not told of is found with the next change.
TEST(TerminalOnAPty, AnUnchangedRevisionSendsNothingButBellsResizesAndChangesGo) {
  Peer peer(Peer::Kind::legacy);
  Terminal terminal;
  ASSERT_TRUE(terminal.attach(peer.slave(), quickOptions()));
  ScreenImage image;
  auto put = [&](std::string_view word) {
    for (std::size_t i = 0; i < 8; ++i) image.cells[4][9 + i].code = i < word.size() ? word[i] : ' ';
  };
  put("ALPHA");
  terminal.present(image, 1);
  ASSERT_TRUE(peer.waitFor("ALPHA"));

  put("BRAVO");
  terminal.present(image, 1);  // skipped: "BRAVO" is never sent
  put("ALPHA");
  ++image.bells;
  terminal.present(image, 1);
  ASSERT_TRUE(peer.waitFor("\a"));
  put("CHARLIE");
  terminal.present(image, 2);
  ASSERT_TRUE(peer.waitFor("CHARLIE"));

  peer.resize(25, 81);
  terminal.onResize();
  terminal.present(image, 2);
  ASSERT_TRUE(peer.waitFor("\x1b[2J"));
  ASSERT_TRUE(peer.waitFor("CHARLIE"));

  ::poll(nullptr, 0, 2 * static_cast<int>(quickOptions().frameIntervalMs));  // resizes apart: no coalescing
  peer.resize(25, 80);                                                       // no SIGWINCH for this one
  put("DELTA");
  terminal.present(image, 2);
  put("ECHO");
  terminal.present(image, 3);
  ASSERT_TRUE(peer.waitFor("\x1b[2J"));
  ASSERT_TRUE(peer.waitFor("ECHO"));
  const std::string output = peer.output();
  terminal.giveBack();
  EXPECT_EQ(output.find("BRAVO"), std::string::npos);
  EXPECT_EQ(output.find("DELTA"), std::string::npos);
  EXPECT_EQ(countOf(output, "\x1b[2J"), 3u) << "the first drawing and the two resizes";
}

// A pseudo-terminal whose reader has stopped: nothing reads what the program writes until the
// test drains it into the window.
class StalledPty {
 public:
  StalledPty() {
    winsize size{};
    size.ws_row = TextScreen::kRows;
    size.ws_col = TextScreen::kColumns;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) std::abort();
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~StalledPty() {
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }
  int slave() const { return slave_; }
  // Reads what there is now into the window; the bytes read.
  std::string drain() {
    std::string got;
    char buffer[8192];
    for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
    window.write(got);
    return got;
  }
  // The terminal goes away, as when its window is closed.
  void hangUp() {
    ::close(master_);
    master_ = -1;
  }

  VtermScreen window{TextScreen::kRows, TextScreen::kColumns};

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Ends the test process if a call blocks: a terminal that stops reading must never hold us.
class Deadline {
 public:
  Deadline() { ::alarm(60); }
  ~Deadline() { ::alarm(0); }
};

// Fills the terminal's buffer many times over: each frame is drawn in full.
void presentFullFrames(Terminal& terminal, TextScreen& screen, int frames) {
  for (int i = 1; i <= frames; ++i) {
    screen.locate(1, 1);
    screen.printText("FRAME " + std::to_string(i), false);
    terminal.invalidate();
    terminal.present(screen.image());
  }
}

TEST(TerminalThatStopsReading, PresentingNeverWaitsAndTheNewestFrameFollowsWhenItReadsAgain) {
  const Deadline deadline;
  StalledPty pty;
  std::atomic<int> wakes{0};
  Terminal terminal;
  terminal.wakeWhenWritable([&] { ++wakes; });
  ASSERT_TRUE(terminal.attach(pty.slave(), quickOptions()));
  TextScreen screen;
  presentFullFrames(terminal, screen, 200);  // some 440 KB, far more than the terminal holds

  // The terminal reads again: each wake-up lets the main thread send what waits.
  std::size_t read = 0;
  for (int round = 0; round < 1000 && pty.window.rowText(1) != "FRAME 200"; ++round) {
    const int seen = wakes;
    read += pty.drain().size();
    for (int i = 0; i < 100 && wakes == seen; ++i) ::poll(nullptr, 0, 10);
    terminal.present(screen.image());
  }
  read += pty.drain().size();
  EXPECT_EQ(pty.window.rowText(1), "FRAME 200");
  EXPECT_GT(wakes, 0);
  // No backlog: what the terminal held, and the newest frame.
  EXPECT_LT(read, 100'000u);
  terminal.giveBack();
}

TEST(TerminalThatStopsReading, TheEndReachesItWhenItReadsAgain) {
  const Deadline deadline;
  StalledPty pty;
  termios found{};
  ::tcgetattr(pty.slave(), &found);
  Terminal terminal;
  ASSERT_TRUE(terminal.attach(pty.slave(), quickOptions()));
  TextScreen screen;
  screen.showCursor(true);
  presentFullFrames(terminal, screen, 100);
  const std::string restore = terminal.restoreSequence();
  terminal.giveBack();  // returns, though nothing reads
  termios after{};
  ::tcgetattr(pty.slave(), &after);
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  EXPECT_EQ(after.c_iflag, found.c_iflag);
  const std::string read = pty.drain();
  ASSERT_GE(read.size(), restore.size());
  EXPECT_EQ(read.substr(read.size() - restore.size()), restore);
  EXPECT_TRUE(pty.window.cursorVisible());
}

TEST(TerminalThatStopsReading, AHungUpTerminalHoldsNothing) {
  const Deadline deadline;
  StalledPty pty;
  Terminal terminal;
  ASSERT_TRUE(terminal.attach(pty.slave(), quickOptions()));
  TextScreen screen;
  presentFullFrames(terminal, screen, 20);
  pty.hangUp();
  presentFullFrames(terminal, screen, 20);
  terminal.giveBack();
}

}  // namespace
}  // namespace tessavox
