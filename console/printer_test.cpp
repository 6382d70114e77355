// ctest label "threads": some of these tests start threads, so ThreadSanitizer runs them too.
#include "console/printer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/os.h"
#include "testing/cups_server.h"
#include "testing/program_in_pty.h"
#include "testing/pty_session.h"
#include "testing/scratch_directory.h"
#include "testing/screens.h"

namespace tessavox {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void echoText(Printer& printer, std::string_view text) {
  for (char c : text) printer.echo(static_cast<std::uint8_t>(c));
}

// The echo as the screen sends it: a line end is 13 and 10.
void echoLine(Printer& printer, std::string_view text) {
  echoText(printer, text);
  echoText(printer, "\r\n");
}

// A spooler that appends each job's text to a file.
std::vector<std::string> appendingTo(const std::string& path) { return {"tee", "-a", path}; }

// What this process writes to its standard output and standard error while it lives: a spooler's
// word must never reach the program's screen.
class CapturedOutput {
 public:
  explicit CapturedOutput(const std::string& path) : path_(path) {
    std::fflush(nullptr);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (int fd : {1, 2}) {
      saved_[fd - 1] = ::dup(fd);
      ::dup2(file, fd);
    }
    ::close(file);
  }
  ~CapturedOutput() { restore(); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  // Puts the streams back; what was written meanwhile.
  std::string restore() {
    if (saved_[0] >= 0) {
      std::fflush(nullptr);
      for (int fd : {1, 2}) {
        ::dup2(saved_[fd - 1], fd);
        ::close(saved_[fd - 1]);
        saved_[fd - 1] = -1;
      }
    }
    return readFile(path_);
  }

 private:
  std::string path_;
  int saved_[2] = {-1, -1};
};

class SpoolerPrinterTest : public ::testing::Test {
 protected:
  // The program ignores SIGPIPE from its start: a spooler that goes away before it has read the
  // echo must not end the test process either, whichever test meets it first.
  void SetUp() override { ignoreBrokenPipe(); }

  std::string file(const char* name) const { return (folder_.path() / name).string(); }

  ScratchDirectory folder_{"tessavox_printer"};
};

TEST_F(SpoolerPrinterTest, EachStretchOfEchoReachesTheSpooler) {
  const std::string path = file("jobs");
  {
    SpoolerPrinter printer(appendingTo(path), CharacterSet());
    echoLine(printer, "AB");
    printer.endOfEcho();
    printer.waitForClosedJobs();  // two jobs at once would append in either order
    echoText(printer, "C");       // no line end: sent when the echo ends
    printer.endOfEcho();
    printer.endOfEcho();  // an echo that printed nothing starts no job
    printer.waitForClosedJobs();
  }
  EXPECT_EQ(readFile(path), "AB\nC");
}

TEST_F(SpoolerPrinterTest, EachCharacterGoesAsItsGlyphInTheSpoolersCharacterSet) {
  // A, é, ░ and ☺ (codes 65, 130, 176 and 1), and a line end; then ≈ and ² (247, 253).
  const std::string echoed = "A\x82\xB0\x01\r\n\xF7\xFD";
  struct Case {
    const char* codeset;
    std::string document;
  };
  const Case cases[] = {
      {"UTF-8", "A\xC3\xA9\xE2\x96\x91\xE2\x98\xBA\n\xE2\x89\x88\xC2\xB2"},
      // Latin-1 has é and ², and the stand-ins of the screen's other glyphs.
      {"ISO-8859-1", "A\xE9#o\n~\xB2"},
      {"ANSI_X3.4-1968", "Ae#o\n~2"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codeset);
    const std::string path = file("job") + std::to_string(n++);
    SpoolerPrinter printer(appendingTo(path), CharacterSet(c.codeset));
    echoText(printer, echoed);
    printer.endOfEcho();
    printer.waitForClosedJobs();
    EXPECT_EQ(readFile(path), c.document);
  }
}

TEST_F(SpoolerPrinterTest, NoSpoolerOrARefusedJobDiscardsTheEchoWithoutAWord) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
  };
  const Case cases[] = {
      {"no lp", {"tessavox-no-such-spooler"}},
      // As lp answers a queue that refuses the job: a word on each stream, a failure, nothing read.
      {"refused", {"sh", "-c", "echo 'request id is echo-1'; echo 'lp: refused' >&2; exit 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string written;
    {
      CapturedOutput output(file("output"));
      SpoolerPrinter printer(c.command, CharacterSet());
      echoLine(printer, "lost");
      printer.endOfEcho();
      echoLine(printer, "lost again");
      printer.endOfEcho();
      printer.waitForClosedJobs();
      written = output.restore();
    }
    EXPECT_EQ(written, "");
  }
}

TEST_F(SpoolerPrinterTest, AStretchThatTheSpoolerRefusedIsNotCarriedIntoTheNext) {
  // The first job fails at once without reading; the second one prints.
  const std::string flag = file("refused_once");
  const std::string path = file("jobs");
  SpoolerPrinter printer({"sh", "-c", "if [ -e \"$0\" ]; then cat >> \"$1\"; else : > \"$0\"; exit 1; fi", flag, path},
                         CharacterSet());
  echoLine(printer, "lost");
  printer.endOfEcho();
  printer.waitForClosedJobs();
  echoLine(printer, "printed");
  printer.endOfEcho();
  printer.waitForClosedJobs();
  EXPECT_EQ(readFile(path), "printed\n");
}

TEST_F(SpoolerPrinterTest, ASpoolerThatStopsReadingDoesNotStopTheProgram) {
  // The spooler reads one line's worth and leaves: the pipe fills, then breaks. Neither may block
  // or kill us (SIGPIPE is ignored, as the program does at start), and the next stretch of echo
  // is a job of its own that prints.
  ignoreBrokenPipe();
  const std::string path = file("jobs");
  SpoolerPrinter printer({"sh", "-c", "head -c 80 >> \"$0\"", path}, CharacterSet());
  const std::string line(79, 'x');
  for (int i = 0; i < 2000; ++i) echoLine(printer, line);
  printer.endOfEcho();
  printer.waitForClosedJobs();
  echoLine(printer, "next");
  printer.endOfEcho();
  printer.waitForClosedJobs();
  EXPECT_EQ(readFile(path), line + "\nnext\n");
}

// Whether the text is valid UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool validUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    int more = 0;
    char32_t c = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      more = 1;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      more = 2;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      more = 3;
      c = b & 0x07;
    } else {
      return false;
    }
    if (i + more >= text.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (c < kLeast[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

// The pieces of text on a screen: what stands between runs of two or more blanks.
std::vector<std::string> piecesOf(std::string_view screen) {
  std::vector<std::string> pieces;
  std::string piece;
  int blanks = 0;
  const auto flush = [&] {
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    if (!piece.empty()) pieces.push_back(piece);
    piece.clear();
  };
  for (const char c : screen) {
    if (c == '\n') {
      flush();
      blanks = 0;
      continue;
    }
    blanks = c == ' ' ? blanks + 1 : 0;
    if (blanks == 2) flush();
    if (c != ' ' || !piece.empty()) piece += c;
  }
  flush();
  return pieces;
}

// Sound that goes nowhere, at once.
const char* const kQuiet[] = {"TESSAVOX_AUDIO=file:/dev/null", "TESSAVOX_AUDIO_SPEED=10"};

// Ctrl+Alt+E as xterm sends it: the printer echo's key.
constexpr char kEchoKey[] = "\x1b\x05";

TEST(PrinterEchoThroughCups, OneStretchIsOneCompletedJobOfTheScreensGlyphsInUtf8) {
  if (const std::string missing = testing::CupsServer::missing(); !missing.empty()) {
    GTEST_SKIP() << "no print spooler to test with: " << missing;
  }
  testing::CupsServer cups;
  ASSERT_TRUE(cups.start()) << cups.log();

  testing::PtyOptions options;
  options.environment = cups.clientEnvironment();
  options.environment.insert(options.environment.end(), std::begin(kQuiet), std::end(kQuiet));
  testing::PtySession s({TESSAVOX_BINARY}, options);
  const auto bellsRung = [&s](int n) { return s.waitUntil([n](const auto& p) { return p.screen().bells() >= n; }); };
  ASSERT_TRUE(s.waitForText(testing::kMinutesPromptText)) << s.text();
  // The key also reaches the line editor, which rings the bell: by then the echo is on.
  s.send(kEchoKey);
  ASSERT_TRUE(bellsRung(1));
  s.send("\xC3\xA9\xE2\x96\x91\r");  // é░, no number
  ASSERT_TRUE(s.waitForText("Redo from start")) << s.text();
  s.send("1\r");
  ASSERT_TRUE(s.waitForText("PAGE 1 OF 15")) << s.text();
  s.send(kEchoKey);
  ASSERT_TRUE(bellsRung(2));
  s.send(testing::kF10Key);
  s.send("\r");  // the exit prompt comes once the entry is done
  ASSERT_TRUE(s.waitForText(testing::kExitPromptText)) << s.text();
  s.send("x");
  EXPECT_EQ(s.waitForExit(), 0);

  ASSERT_TRUE(cups.waitForCompletedJobs(1)) << cups.log();
  const std::vector<int> completed = cups.jobs("completed");
  ASSERT_EQ(completed.size(), 1U) << cups.log();
  // Completed, not aborted or cancelled: the filters took the text.
  EXPECT_TRUE(cups.completedInFull(completed[0])) << cups.log();
  const std::optional<std::string> document = cups.document(completed[0]);
  ASSERT_TRUE(document.has_value()) << cups.log();
  EXPECT_TRUE(validUtf8(*document)) << *document;
  // The line typed when the echo went on is echoed whole at Enter, then the answer and the prompt
  // asked again with its entry.
  EXPECT_EQ(document->find("\xC3\xA9\xE2\x96\x91\n\nRedo from start\nINPUT NUMBER OF MINUTES PER FREQUENCY -->  ? 1\n"),
            0U)
      << *document;
  EXPECT_EQ(document->find('\r'), std::string::npos) << *document;
  for (const std::string& piece : piecesOf(screens::kPage1Drawn)) {
    EXPECT_NE(document->find(piece), std::string::npos) << piece << " is not in:\n" << *document;
  }
}

TEST(PrinterEchoThroughCups, AStoppedSpoolerOrARefusingQueueCostsTheProgramNothing) {
  if (const std::string missing = testing::CupsServer::missing(); !missing.empty()) {
    GTEST_SKIP() << "no print spooler to test with: " << missing;
  }
  struct Case {
    const char* name;
    bool accepting;
    bool running;
  };
  const Case cases[] = {
      {"stopped spooler", true, false},
      {"queue refusing jobs", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CupsServer cups(c.accepting);
    ASSERT_TRUE(cups.start()) << cups.log();
    if (!c.running) cups.stop();
    testing::PtyOptions options;
    options.environment = cups.clientEnvironment();
    options.environment.insert(options.environment.end(), std::begin(kQuiet), std::end(kQuiet));
    testing::PtySession s({TESSAVOX_BINARY}, options);
    ASSERT_TRUE(s.waitForText(testing::kMinutesPromptText)) << s.text();
    s.send(kEchoKey);
    s.send("1\r");
    ASSERT_TRUE(s.waitForText("PAGE 1 OF 15")) << s.text();
    s.send(kEchoKey);
    s.send("\r");
    // The program goes on as if nothing were printed, and no word of lp's reaches the screen.
    ASSERT_TRUE(s.waitForText("PAGE 2 OF 15")) << s.text();
    EXPECT_EQ(s.text().find("lp"), std::string::npos) << s.text();
    s.send(testing::kF10Key);
    s.send("\r");
    ASSERT_TRUE(s.waitForText(testing::kExitPromptText)) << s.text();
    s.send("x");
    EXPECT_EQ(s.waitForExit(), 0);
    if (c.running) {
      EXPECT_EQ(cups.jobs("completed"), std::vector<int>{});
      EXPECT_EQ(cups.jobs("not-completed"), std::vector<int>{});
    }
  }
}

}  // namespace
}  // namespace tessavox
