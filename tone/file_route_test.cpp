#include "tone/file_route.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/scratch_directory.h"

namespace tessavox {
namespace {

using namespace std::chrono_literals;

// The stream's samples as the renderer keeps them: each of a ring's samples has a value of its
// own, so that what reaches the file can be checked sample by sample.
struct Ring {
  std::vector<float> storage = std::vector<float>(std::size_t{1} << 16);
  Ring() {
    for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<float>(i % 1000 + 1) / 4096.0f;
  }
  StreamSamples samples() const { return StreamSamples{storage.data(), storage.size() - 1, 0}; }
  float at(std::uint64_t i) const { return storage[i & (storage.size() - 1)]; }
};

// The samples [from, to) of a stream, made and reached by the steady clock, in pieces of a
// quarter of a second, as the sound clock hands them on.
void play(FileRoute& route, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t at = from; at < to;) {
    at = std::min<std::uint64_t>(to, at + kSampleRateHz / 4);
    route.write(at, at, at);
    route.service(at);
  }
}

std::string bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t u32At(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

std::vector<float> samplesOf(const std::string& bytes, std::size_t skip) {
  std::vector<float> samples((bytes.size() - skip) / sizeof(float));
  std::memcpy(samples.data(), bytes.data() + skip, samples.size() * sizeof(float));
  return samples;
}

std::unique_ptr<FileRoute> openOrFail(const std::filesystem::path& path) {
  std::string why;
  auto route = FileRoute::openRecording(path.string(), 1.0, &why);
  EXPECT_TRUE(route) << why;
  return route;
}

// A limit of the size a file may grow to, for the test's process, with SIGXFSZ ignored as the
// program ignores it: a write past the limit writes up to it, and the next fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &found_);
    rlimit limit = found_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &found_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit found_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

// A write that fails part of the way through a sample (the file reaches its limit, as a disk that
// fills up) stops the recording: the file keeps the whole samples before it, no more, and a WAV
// header tells exactly those.
TEST(FileRoute, AFailedWriteLeavesWholeSamplesAndAHeaderThatTellsThem) {
  struct Case {
    const char* name;
    std::uint64_t header;  // bytes before the samples
  };
  for (const Case c : {Case{"x.wav", FileRoute::kWavHeaderBytes}, Case{"x.raw", 0}}) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch("tessavox_file_route");
    const auto path = scratch.path() / c.name;
    Ring ring;
    {
      auto route = openOrFail(path);
      ASSERT_TRUE(route);
      const FileSizeLimit limit(c.header + 1000 * sizeof(float) + 2);  // half-way into sample 1000
      ASSERT_TRUE(route->open(ring.samples()));
      play(*route, 0, 2000);
      EXPECT_TRUE(route->lost());
      EXPECT_FALSE(route->open(ring.samples())) << "the recording stays stopped";
      EXPECT_EQ(route->endReport(), "the recording " + path.string() + " stopped after 0.0 s: File too large");
      route->close();
    }
    const std::string bytes = bytesOf(path);
    ASSERT_EQ(bytes.size(), c.header + 1000 * sizeof(float)) << "whole samples only";
    if (c.header > 0) {
      EXPECT_EQ(bytes.substr(0, c.header), FileRoute::wavHeader(1000 * sizeof(float)));
      EXPECT_EQ(u32At(bytes, 4), bytes.size() - 8) << "RIFF's size";
      EXPECT_EQ(u32At(bytes, 54), bytes.size() - c.header) << "data's size";
    }
    const std::vector<float> samples = samplesOf(bytes, c.header);
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], ring.at(i)) << "at " << i;
  }
}

// A FIFO: opened for reading by the test (its read end non-blocking), so that the recording can be
// opened, and read as the case says.
class Fifo {
 public:
  explicit Fifo(const std::filesystem::path& path) : path_(path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader_, 0);
  }
  ~Fifo() { closeReader(); }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  void closeReader() {
    if (reader_ >= 0) ::close(reader_);
    reader_ = -1;
  }
  // Reads what is there now.
  std::string drain() {
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader_, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }

 private:
  std::filesystem::path path_;
  int reader_ = -1;
};

// A FIFO's reader that goes away, or takes nothing for too long, stops the recording; the program
// is never held by it. Its report counts what the FIFO took: what its reader gets.
TEST(FileRoute, AFifoWhoseReaderStopsOrGoesStopsTheRecording) {
  enum class Reader { closes, takesNoMore, pauses, isLateAtTheEnd };
  struct Case {
    const char* name;
    Reader reader;
    const char* why;
  };
  const Case cases[] = {
      {"the reader closes it", Reader::closes, "Broken pipe"},
      {"more than two seconds of sound wait for it", Reader::takesNoMore, "its reader stopped reading"},
      {"it takes nothing for over a second", Reader::pauses, "its reader stopped reading"},
      {"what waits at a stretch's end is not taken in time", Reader::isLateAtTheEnd, "its reader stopped reading"},
  };
  ::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch("tessavox_file_route");
    const auto path = scratch.path() / "f";
    Fifo fifo(path);
    Ring ring;
    auto route = openOrFail(path);
    ASSERT_TRUE(route);
    ASSERT_TRUE(route->open(ring.samples()));
    const auto start = std::chrono::steady_clock::now();
    switch (c.reader) {
      case Reader::closes:
        play(*route, 0, 1000);
        fifo.closeReader();
        play(*route, 1000, 2000);
        break;
      case Reader::takesNoMore:
        play(*route, 0, 3 * kSampleRateHz);
        break;
      case Reader::pauses:
        play(*route, 0, kSampleRateHz / 2);
        EXPECT_FALSE(route->lost()) << "the samples wait";
        std::this_thread::sleep_for(std::chrono::milliseconds(FileRoute::kPatienceMs + 100));
        play(*route, kSampleRateHz / 2, kSampleRateHz / 2 + 100);
        break;
      case Reader::isLateAtTheEnd:
        play(*route, 0, kSampleRateHz / 2);
        route->close();
        break;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(route->lost());
    const std::size_t got = c.reader == Reader::closes ? 1000 * sizeof(float) : fifo.drain().size();
    EXPECT_EQ(route->dataBytes(), got);
    EXPECT_GT(got, 0u);
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(got) / sizeof(float) / kSampleRateHz);
    EXPECT_EQ(route->endReport(), "the recording " + path.string() + " stopped after " + seconds + " s: " + c.why);
    if (c.reader == Reader::isLateAtTheEnd) {
      EXPECT_GE(took, std::chrono::milliseconds(FileRoute::kEndPatienceMs));
      EXPECT_LT(took, std::chrono::milliseconds(FileRoute::kEndPatienceMs + 500)) << "the end waits a bounded time";
    }
    if (c.reader == Reader::takesNoMore) {
      EXPECT_LT(took, 500ms) << "nothing waits for the reader";
    }
    route->close();
  }
}

// The silence between two stretches is in the recording, as long as it lasted; a file gets it as a
// hole, a FIFO as zeros. A reader that keeps reading gets every sample.
TEST(FileRoute, TheSilenceBetweenStretchesIsRecorded) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a file");
    ScratchDirectory scratch("tessavox_file_route");
    const auto path = scratch.path() / "x.wav";
    std::optional<Fifo> pipe;
    if (fifo) pipe.emplace(path);
    Ring ring;
    std::string got;
    std::uint64_t dataBytes = 0;
    {
      auto route = openOrFail(path);
      ASSERT_TRUE(route);
      ASSERT_TRUE(route->open(ring.samples()));
      play(*route, 0, 1000);
      route->close();
      if (pipe) got += pipe->drain();
      std::this_thread::sleep_for(200ms);
      ASSERT_TRUE(route->open(ring.samples()));
      for (int i = 0; i < 100 && pipe; ++i) {
        got += pipe->drain();  // the silence goes as the FIFO takes it
        route->service(0);
      }
      play(*route, 0, 1000);
      route->close();
      EXPECT_FALSE(route->lost());
      EXPECT_EQ(route->endReport(), "");
      dataBytes = route->dataBytes();
    }
    const std::string bytes = pipe ? got + pipe->drain() : bytesOf(path);
    ASSERT_EQ(bytes.size(), FileRoute::kWavHeaderBytes + dataBytes);
    if (!pipe) {
      EXPECT_EQ(bytes.substr(0, FileRoute::kWavHeaderBytes), FileRoute::wavHeader(dataBytes));
    }
    const std::vector<float> samples = samplesOf(bytes, FileRoute::kWavHeaderBytes);
    const std::size_t silence = samples.size() - 2000;
    EXPECT_GT(silence, 0.19 * kSampleRateHz);
    EXPECT_LT(silence, 0.5 * kSampleRateHz);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const float expected = i < 1000 ? ring.at(i) : i < 1000 + silence ? 0.0f : ring.at(i - 1000 - silence);
      ASSERT_EQ(samples[i], expected) << "at " << i;
    }
  }
}

// With too few descriptors left for the rest of the program, the recording is refused before its
// file is touched: one that was there keeps what it held.
TEST(FileRoute, TooFewDescriptorsRefuseTheRecordingAndLeaveTheFileAlone) {
#ifdef TESSAVOX_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  ScratchDirectory scratch("tessavox_file_route");
  const auto path = scratch.path() / "x.wav";
  std::ofstream(path) << "an earlier recording";
  const int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit found{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &found), 0);
  rlimit tooFew = found;
  // Room for the recording and one descriptor of the program's, not two.
  tooFew.rlim_cur = static_cast<rlim_t>(lowest) + FileRoute::kSpareDescriptors;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tooFew), 0);
  std::string why;
  const bool opened = FileRoute::openRecording(path.string(), 1.0, &why) != nullptr;
  ::setrlimit(RLIMIT_NOFILE, &found);
  EXPECT_FALSE(opened);
  EXPECT_EQ(why, "Too many open files");
  EXPECT_EQ(bytesOf(path), "an earlier recording");
}

// --probe tries the recording as the start would, and changes nothing: a new file is made and
// removed again, an existing one is opened for writing but not emptied, and a FIFO is not opened.
TEST(FileRoute, TheProbeTellsWhetherTheRecordingCanBeMadeAndChangesNothing) {
  ScratchDirectory scratch("tessavox_file_route");
  const auto folder = scratch.path();
  std::ofstream(folder / "old.wav") << "an earlier recording";
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    std::string said;
  };
  const std::string refused = "TESSAVOX_AUDIO names it; it cannot be made now (";
  const Case cases[] = {
      {folder / "new.wav",
       "TESSAVOX_AUDIO names it; it can be made now (it was made and removed again): the program makes it at its "
       "start, and the recording begins with the first tone"},
      {folder / "old.wav",
       "TESSAVOX_AUDIO names it; it can be written now (it was opened, not changed): the program empties it at its "
       "start, and the recording begins with the first tone"},
      {folder / "fifo",
       "TESSAVOX_AUDIO names a FIFO: the program needs its reader to be there at the start (not tried now: opening "
       "it would end the reader's input)"},
      {folder, refused + "Is a directory): the program would refuse to start"},
      {folder / "no" / "x.raw", refused + "No such file or directory): the program would refuse to start"},
      {"/dev/null", "TESSAVOX_AUDIO names it; it can be written now: the recording begins with the first tone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(FileRoute::probeRecording(c.path.string()), c.said);
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "new.wav"));
  EXPECT_EQ(bytesOf(folder / "old.wav"), "an earlier recording");
}

}  // namespace
}  // namespace tessavox
