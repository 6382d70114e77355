#include "tone/file_route.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/command_line.h"
#include "runtime/os.h"

namespace tessavox {
namespace {

static_assert(std::endian::native == std::endian::little, "the recording is little-endian, as the machine");

using Clock = std::chrono::steady_clock;

// Never waiting for a reader, never becoming the controlling terminal, never passed on.
constexpr int kOpenFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

constexpr char kReaderStopped[] = "its reader stopped reading";

// Zeros to write silence from.
constexpr std::array<char, 16 * 1024> kZeros{};

void putU32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void putU16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Why opening `path` failed with `error`: a FIFO without a reader says so in words.
std::string openFailure(const std::string& path, int error) {
  struct stat found {};
  if (error == ENXIO && ::stat(path.c_str(), &found) == 0 && S_ISFIFO(found.st_mode)) return "nobody reads the FIFO";
  return std::strerror(error);
}

// 0 when `count` descriptors more can be had now, else why not.
int spareDescriptorsError(int count) {
  std::array<int, 4> fds{-1, -1, -1, -1};
  int error = 0;
  for (int i = 0; i < count && i < static_cast<int>(fds.size()); ++i) {
    fds[i] = openWakeFd();
    if (fds[i] < 0) {
      error = errno;
      break;
    }
  }
  for (int& fd : fds) closeFd(fd);
  return error;
}

std::int64_t msToNs(int ms) { return std::int64_t{ms} * 1'000'000; }

}  // namespace

std::unique_ptr<FileRoute> FileRoute::openRecording(std::string path, double steadySpeed, std::string* why) {
  // The descriptors the rest of the program needs are looked for before the file is touched, so
  // that a refusal leaves an existing recording as it was.
  if (const int error = spareDescriptorsError(kSpareDescriptors + 1); error != 0) {
    *why = std::strerror(error);
    return nullptr;
  }
  std::unique_ptr<FileRoute> route;
  try {
    route.reset(new FileRoute(std::move(path), steadySpeed));
    route->waiting_.reserve(kWaitingBytes);
  } catch (const std::bad_alloc&) {
    *why = std::strerror(ENOMEM);
    return nullptr;
  }
  const char* name = route->path_.c_str();
  bool made = true;
  route->fd_ = ::open(name, kOpenFlags | O_CREAT | O_EXCL, 0644);
  if (route->fd_ < 0 && errno == EEXIST) {
    made = false;
    route->fd_ = ::open(name, kOpenFlags | O_CREAT | O_TRUNC, 0644);
  }
  if (route->fd_ < 0) {
    *why = openFailure(route->path_, errno);
    return nullptr;
  }
  struct stat found {};
  route->regular_ = ::fstat(route->fd_, &found) == 0 && S_ISREG(found.st_mode);
  if (route->headerBytes_ > 0) route->send(wavHeader(0));
  if (route->failed_) {
    *why = route->why_;
    // Nothing of a refused recording is left behind.
    if (made) ::unlink(name);
    return nullptr;
  }
  return route;
}

std::string FileRoute::probeRecording(const std::string& path) {
  struct stat found {};
  const bool exists = ::stat(path.c_str(), &found) == 0;
  const auto refused = [](const std::string& reason) {
    return "TESSAVOX_AUDIO names it; it cannot be made now (" + reason + "): the program would refuse to start";
  };
  if (exists && S_ISFIFO(found.st_mode)) {
    if (::access(path.c_str(), W_OK) != 0) return refused(std::strerror(errno));
    return "TESSAVOX_AUDIO names a FIFO: the program needs its reader to be there at the start (not tried now: "
           "opening it would end the reader's input)";
  }
  const int fd = exists ? ::open(path.c_str(), kOpenFlags) : ::open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return refused(openFailure(path, errno));
  ::close(fd);
  if (!exists) {
    ::unlink(path.c_str());
    return "TESSAVOX_AUDIO names it; it can be made now (it was made and removed again): the program makes it at "
           "its start, and the recording begins with the first tone";
  }
  if (S_ISREG(found.st_mode)) {
    return "TESSAVOX_AUDIO names it; it can be written now (it was opened, not changed): the program empties it at "
           "its start, and the recording begins with the first tone";
  }
  return "TESSAVOX_AUDIO names it; it can be written now: the recording begins with the first tone";
}

std::string FileRoute::wavHeader(std::uint64_t dataBytes) {
  const auto data = static_cast<std::uint32_t>(std::min<std::uint64_t>(dataBytes, 0xFFFFFFFFu - kWavHeaderBytes));
  std::string h;
  h += "RIFF";
  putU32(h, static_cast<std::uint32_t>(kWavHeaderBytes - 8 + data));
  h += "WAVEfmt ";
  putU32(h, 18);
  putU16(h, 3);  // IEEE float
  putU16(h, 1);  // mono
  putU32(h, kSampleRateHz);
  putU32(h, kSampleRateHz * 4);
  putU16(h, 4);   // bytes per frame
  putU16(h, 32);  // bits per sample
  putU16(h, 0);   // no extension
  h += "fact";
  putU32(h, 4);
  putU32(h, data / 4);
  h += "data";
  putU32(h, data);
  return h;
}

FileRoute::FileRoute(std::string path, double steadySpeed)
    : path_(std::move(path)), headerBytes_(endsWith(path_, ".wav") ? kWavHeaderBytes : 0), steadySpeed_(steadySpeed) {}

FileRoute::~FileRoute() {
  settle();
  closeFd(fd_);
}

// A file's size and header tell what it holds: whole samples, as many as the header says. (A
// FIFO's reader has what it has; its header cannot be written again.)
void FileRoute::settle() {
  if (!regular_ || fd_ < 0) return;
  const std::uint64_t whole = dataBytes() / sizeof(float) * sizeof(float);
  taken_ = std::min(taken_, headerBytes_ + whole);
  if (taken_ < headerBytes_) return;
  // Cuts a sample a failed write left half-written, or makes the silence the file ends in whole.
  (void)!::ftruncate(fd_, static_cast<off_t>(taken_));
  if (headerBytes_ > 0) {
    const std::string header = wavHeader(whole);
    (void)!::pwrite(fd_, header.data(), header.size(), 0);
  }
}

void FileRoute::fail(std::string why) {
  if (failed_) return;
  failed_ = true;
  why_ = std::move(why);
  silenceBytes_ = 0;
  waiting_.clear();
  waitingFrom_ = 0;
  settle();
}

void FileRoute::took(std::size_t bytes) {
  taken_ += bytes;
  if (bytes > 0) waitingSinceNs_ = steadyNs();
}

// What waits goes first, the silence before the bytes; until `deadline` if it must (a stretch's
// end), else as much as the FIFO takes now.
void FileRoute::sendWaiting(TimePoint deadline) {
  while (silenceBytes_ > 0 && !failed_) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(silenceBytes_, kZeros.size()));
    const WriteResult r = writeWaiting(fd_, std::string_view(kZeros.data(), piece), deadline);
    took(r.written);
    silenceBytes_ -= r.written;
    if (r.outcome == WriteOutcome::gone) fail(std::strerror(r.error));
    if (r.outcome == WriteOutcome::full) return;
  }
  if (failed_ || waitingFrom_ == waiting_.size()) return;
  const WriteResult r =
      writeWaiting(fd_, std::string_view(waiting_.data() + waitingFrom_, waiting_.size() - waitingFrom_), deadline);
  took(r.written);
  waitingFrom_ += r.written;
  if (r.outcome == WriteOutcome::gone) fail(std::strerror(r.error));
  if (waitingFrom_ == waiting_.size()) {
    waiting_.clear();
    waitingFrom_ = 0;
  }
}

// Keeps what a FIFO could not take, behind what already waits; room for kWaitingBytes, set aside
// at start-up.
void FileRoute::keep(std::string_view bytes) {
  if (failed_ || bytes.empty()) return;
  if (!anythingWaits()) waitingSinceNs_ = steadyNs();
  if (waiting_.size() - waitingFrom_ + bytes.size() > kWaitingBytes) {
    fail(kReaderStopped);
    return;
  }
  if (waiting_.size() + bytes.size() > waiting_.capacity()) {
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(waitingFrom_));
    waitingFrom_ = 0;
  }
  waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
}

// Hands `bytes` on behind what waits; what the FIFO cannot take now waits.
void FileRoute::send(std::string_view bytes) {
  if (failed_) return;
  if (anythingWaits()) sendWaiting(Clock::now());
  if (anythingWaits()) {
    keep(bytes);
    return;
  }
  const WriteResult r = writeSome(fd_, bytes);
  took(r.written);
  if (r.outcome == WriteOutcome::gone) fail(std::strerror(r.error));
  if (r.outcome == WriteOutcome::full) keep(bytes.substr(r.written));
}

void FileRoute::addSilence(std::uint64_t samples) {
  const std::uint64_t bytes = samples * sizeof(float);
  if (failed_ || bytes == 0) return;
  if (regular_) {
    // A hole: it reads as zeros, costs no disk, and takes no time to write.
    if (::lseek(fd_, static_cast<off_t>(bytes), SEEK_CUR) < 0) {
      fail(std::strerror(errno));
      return;
    }
    taken_ += bytes;
    return;
  }
  if (waitingFrom_ < waiting_.size()) {
    // Behind bytes that wait, the silence waits as bytes too.
    for (std::uint64_t left = bytes; left > 0 && !failed_;) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kZeros.size()));
      keep(std::string_view(kZeros.data(), piece));
      left -= piece;
    }
    return;
  }
  if (!anythingWaits()) waitingSinceNs_ = steadyNs();
  silenceBytes_ += bytes;
  sendWaiting(Clock::now());
}

bool FileRoute::open(const StreamSamples& samples) {
  if (failed_) return false;
  if (closedNs_ >= 0) {
    // The silence since the last stretch, as long as the steady clock says.
    const double seconds = static_cast<double>(steadyNs() - closedNs_) / 1e9 * steadySpeed_;
    addSilence(static_cast<std::uint64_t>(std::max(0.0, seconds) * kSampleRateHz));
    if (failed_) return false;
  }
  samples_ = samples;
  streaming_ = true;
  made_ = 0;
  written_ = 0;
  return true;
}

void FileRoute::write(std::uint64_t, std::uint64_t end, std::uint64_t) {
  // What is made again lies after what has been heard, which alone is in the file.
  made_ = std::max(made_, end);
}

void FileRoute::service(std::uint64_t steadySample) {
  if (!streaming_ || failed_) return;
  if (anythingWaits()) {
    sendWaiting(Clock::now());
    if (anythingWaits() && steadyNs() - waitingSinceNs_ > msToNs(kPatienceMs)) fail(kReaderStopped);
  }
  const std::uint64_t to = std::min(steadySample, made_);
  while (written_ < to && !failed_) {
    const std::size_t run = samples_.runFrom(written_, to);
    send(std::string_view(reinterpret_cast<const char*>(samples_.from(written_)), run * sizeof(float)));
    written_ += run;
  }
}

void FileRoute::close() {
  if (!streaming_) return;
  streaming_ = false;
  closedNs_ = steadyNs();
  // What waits for a FIFO's reader at the end of a stretch goes now, or the recording ends here:
  // the run may end with this stretch, and nothing is left behind unsaid.
  if (anythingWaits()) sendWaiting(Clock::now() + std::chrono::milliseconds(kEndPatienceMs));
  if (anythingWaits()) fail(kReaderStopped);
  settle();
}

std::string FileRoute::endReport() const {
  if (!failed_) return {};
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f",
                static_cast<double>(dataBytes()) / sizeof(float) / static_cast<double>(kSampleRateHz));
  return "the recording " + shownText(path_) + " stopped after " + seconds + " s: " + why_;
}

}  // namespace tessavox
