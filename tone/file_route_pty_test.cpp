// ctest label "threads": these tests start programs in pseudo-terminals; ThreadSanitizer runs them.
// End to end: the file route as the program uses it, in a pseudo-terminal. A recording that cannot
// be made is refused before the terminal is touched; one that stops later is said on standard
// error once the terminal is back, with exit code 1; neither ever holds the program.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/command_line.h"
#include "testing/child_process.h"
#include "testing/program_in_pty.h"
#include "testing/pty_session.h"
#include "testing/scratch_directory.h"
#include "tone/file_route.h"

namespace tessavox {
namespace {

using testing::freshPtyModes;
using testing::PtyOptions;
using testing::PtySession;
using testing::sttyForm;
using namespace std::chrono_literals;

// The pty's own line ends: what the program wrote, as the emulator received it.
std::string onThePty(std::string text) {
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.replace(at, 1, "\r\n");
  return text;
}

// Whether this machine lets a test mount a file system of its own, in a mount namespace that ends
// with it (unshare -rm); the reason when not.
std::optional<std::string> noPrivateMounts(const std::filesystem::path& scratch) {
  const std::filesystem::path folder = scratch / "probe_mount";
  std::filesystem::create_directory(folder);
  const auto ran =
      testing::runForOutput({"unshare", "-rm", "mount", "-t", "tmpfs", "-o", "size=16k", "none", folder.string()}, {},
                            scratch / "mount.out", scratch / "mount.err");
  if (ran) return std::nullopt;
  return "no private mounts here: " + testing::fileText(scratch / "mount.err");
}

// A shell line that runs `line` in a mount namespace of its own, with a small tmpfs mounted at
// `folder` with `options`; the tmpfs goes when the line ends.
std::string onAPrivateTmpfs(const std::filesystem::path& folder, const char* options, const std::string& line) {
  return "exec unshare -rm /bin/sh -c 'mount -t tmpfs -o " + std::string(options) + " none " + folder.string() +
         " && " + line + "'";
}

// A FIFO made in the scratch folder, and a reader of it opened (non-blocking) by the test: it reads
// what the case says.
class FifoReader {
 public:
  explicit FifoReader(const std::filesystem::path& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
  }
  ~FifoReader() { closeIt(); }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  // Reads what is there now; counts it.
  void drain() {
    char buffer[65536];
    for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0;) got_ += static_cast<std::size_t>(n);
  }
  void closeIt() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Bytes read so far.
  std::size_t got() const { return got_; }

 private:
  int fd_ = -1;
  std::size_t got_ = 0;
};

// A recording that cannot be made: one line on standard error that names it and says why, exit
// code 1, and not a byte to the terminal, whose modes stay as they were.
TEST(RecordingAtStart, ARecordingThatCannotBeMadeIsRefusedBeforeTheTerminalIsTouched) {
  ScratchDirectory scratch("tessavox_recording");
  const std::filesystem::path dir = scratch.path();
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "ro");
  const std::optional<std::string> noMounts = noPrivateMounts(dir);
  const std::string program = TESSAVOX_BINARY;
  struct Case {
    const char* name;
    std::string path;  // TESSAVOX_AUDIO=file:path
    std::string line;  // the shell line that starts the program
    std::string why;
    bool needsMounts = false;
    bool needsOwnDescriptors = false;  // the sanitizers' runtime takes some of the few there are
  };
  const Case cases[] = {
      {"a FIFO that nobody reads", (dir / "fifo").string(), "exec " + program, "nobody reads the FIFO"},
      {"a folder that does not exist", "/nonexistent/dir/x.raw", "exec " + program, "No such file or directory"},
      {"a folder", dir.string(), "exec " + program, "Is a directory"},
      {"a read-only file system", (dir / "ro" / "x.wav").string(),
       onAPrivateTmpfs(dir / "ro", "ro,size=16k", "exec " + program), "Read-only file system", true},
      {"no descriptor left for it", (dir / "x.wav").string(), "ulimit -n 5; exec " + program, "Too many open files",
       false, true},
      {"control bytes in the path", (dir / "x\x1b[2Jy" / "z.raw").string(), "exec " + program,
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsMounts && noMounts) {
      std::printf("skipped '%s': %s\n", c.name, noMounts->c_str());
      continue;
    }
#ifdef TESSAVOX_SANITIZED
    if (c.needsOwnDescriptors) continue;
#endif
    ScratchFile errors;
    PtyOptions options;
    options.environment = {"TESSAVOX_AUDIO=file:" + c.path};
    PtySession s({"/bin/sh", "-c", "exec 2>" + errors.path() + "; " + c.line}, options);
    EXPECT_EQ(s.waitForExit(), 1);
    EXPECT_EQ(errors.text(), "tessavox: the recording " + shownText(c.path) + " cannot be made: " + c.why + "\n");
    EXPECT_EQ(s.output(), "") << "nothing on the terminal";
    EXPECT_EQ(sttyForm(s.modes()), sttyForm(freshPtyModes()));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x.wav")) << "a refused recording leaves nothing behind";
}

// How a run that records ends.
enum class End { x, sigterm };

// Starts bank 1 and waits for its run screen.
bool toTheBankRun(PtySession& s) {
  if (!s.waitForText(testing::kMinutesPromptText)) return false;
  s.send("1\r");
  if (!s.waitForText("YOUR SELECTION")) return false;
  s.send("1\r");
  return s.waitForText("Press F10 To End The Program");
}

// Reads what the program writes for `duration`, as a terminal that keeps reading does; the FIFO's
// reader reads meanwhile if it `reads`.
void runFor(PtySession& s, std::chrono::milliseconds duration, FifoReader* reader, bool reads) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    s.waitUntil([](const PtySession&) { return false; }, 20ms);
    if (reader != nullptr && reads) reader->drain();
  }
}

// Ends the run as the case says: X at the exit prompt, or SIGTERM, which must be acted on within a
// second whatever the recording does. The exit code.
std::optional<int> endTheRun(PtySession& s, End end) {
  if (end == End::x) {
    s.send(testing::kF10Key);
    if (!s.waitForText(testing::kExitPromptText)) return std::nullopt;
    s.send("x");
    return s.waitForExit();
  }
  const auto sent = std::chrono::steady_clock::now();
  ::kill(s.pid(), SIGTERM);
  const std::optional<int> code = s.waitForExit();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s) << "SIGTERM is acted on within a second";
  return code;
}

// Seconds of sound in `dataBytes`, as the report writes them.
double secondsOf(std::uint64_t dataBytes) { return static_cast<double>(dataBytes) / sizeof(float) / kSampleRateHz; }

// A write that fails once the run has begun stops the recording, and the run goes on with its
// timing; once the terminal has been given back, one line on standard error says where the
// recording stopped and why, and the exit code is 1 (a signal's own code stays). The seconds are
// those of the sound the file took.
TEST(RecordingInARun, ARecordingThatStopsIsSaidOnceTheTerminalIsBack) {
  enum class Target { devFull, fifoReaderStops, fifoReaderCloses, fullTmpfs };
  struct Case {
    const char* name;
    Target target;
    End end;
    const char* why;
    int code;
  };
  const Case cases[] = {
      {"/dev/full, then X", Target::devFull, End::x, "No space left on device", 1},
      {"/dev/full, then SIGTERM", Target::devFull, End::sigterm, "No space left on device", 128 + SIGTERM},
      {"a FIFO whose reader stops reading, then X", Target::fifoReaderStops, End::x, "its reader stopped reading", 1},
      {"a FIFO whose reader stops reading, SIGTERM meanwhile", Target::fifoReaderStops, End::sigterm,
       "its reader stopped reading", 128 + SIGTERM},
      {"a FIFO whose reader goes away", Target::fifoReaderCloses, End::x, "Broken pipe", 1},
      {"a full disk", Target::fullTmpfs, End::x, "No space left on device", 1},
  };
  ::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch("tessavox_recording");
    const std::filesystem::path dir = scratch.path();
    std::optional<FifoReader> reader;
    std::string path = "/dev/full";
    std::string line = std::string("exec ") + TESSAVOX_BINARY;
    if (c.target == Target::fifoReaderStops || c.target == Target::fifoReaderCloses) {
      path = (dir / "fifo").string();
      reader.emplace(path);
    }
    if (c.target == Target::fullTmpfs) {
      if (const auto noMounts = noPrivateMounts(dir)) {
        std::printf("skipped '%s': %s\n", c.name, noMounts->c_str());
        continue;
      }
      std::filesystem::create_directory(dir / "disk");
      path = (dir / "disk" / "x.wav").string();
      // The file goes with the namespace: a copy is kept for the test.
      line = onAPrivateTmpfs(
          dir / "disk", "size=200k",
          std::string(TESSAVOX_BINARY) + "; code=$?; cp " + path + " " + (dir / "kept.wav").string() + "; exit $code");
    }
    PtyOptions options;
    options.environment = {"TESSAVOX_AUDIO=file:" + path};
    // A full disk comes sooner at ten times the pace; a FIFO's patience is in real time.
    if (c.target == Target::fullTmpfs) options.environment.push_back("TESSAVOX_AUDIO_SPEED=10");
    PtySession s({"/bin/sh", "-c", line}, options);
    ASSERT_TRUE(toTheBankRun(s)) << s.text();
    FifoReader* fifo = reader ? &*reader : nullptr;
    runFor(s, 500ms, fifo, true);
    if (c.target == Target::fifoReaderCloses) reader->closeIt();
    const std::string countdown = s.rowText(4);
    // A stopped reader holds nothing: the countdown goes on meanwhile.
    runFor(s, c.end == End::sigterm ? 800ms : 2500ms, fifo, false);
    if (c.end == End::x) {
      EXPECT_NE(s.rowText(4), countdown) << "the run went on";
    }
    EXPECT_EQ(endTheRun(s, c.end), c.code);
    // What the file took: the FIFO's reader's, or the file's; after a reader that went away, what
    // it read and at most a pipe's worth more.
    double low = 0;
    double high = 0;
    if (c.target == Target::fifoReaderStops || c.target == Target::fifoReaderCloses) {
      reader->drain();
      low = high = secondsOf(reader->got());
      if (c.target == Target::fifoReaderCloses) high = secondsOf(reader->got() + 65'536);
    }
    if (c.target == Target::fullTmpfs) {
      // The header tells what the file holds: whole samples, up to the full disk.
      const std::string kept = testing::fileText(dir / "kept.wav");
      ASSERT_GT(kept.size(), FileRoute::kWavHeaderBytes + 100'000);
      const std::uint64_t dataBytes = kept.size() - FileRoute::kWavHeaderBytes;
      EXPECT_EQ(dataBytes % sizeof(float), 0u);
      EXPECT_EQ(kept.substr(0, FileRoute::kWavHeaderBytes), FileRoute::wavHeader(dataBytes));
      low = high = secondsOf(dataBytes);
    }
    const std::string& out = s.output();
    const std::string said = "tessavox: the recording " + path + " stopped after ";
    const std::size_t at = out.rfind(said);
    ASSERT_NE(at, std::string::npos) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
    EXPECT_GT(at, out.rfind("\x1b[?25h")) << "written once the terminal was given back";
    const double seconds = std::atof(out.c_str() + at + said.size());
    EXPECT_GE(seconds, low - 0.051) << out.substr(at);
    EXPECT_LE(seconds, high + 0.051) << out.substr(at);
    EXPECT_TRUE(out.ends_with(onThePty(std::string(" s: ") + c.why + "\n"))) << out.substr(at);
    EXPECT_EQ(sttyForm(s.modes()), sttyForm(freshPtyModes()));
  }
}

}  // namespace
}  // namespace tessavox
