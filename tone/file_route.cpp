/*
 * Copies a stream's samples to a file as the steady clock passes them. `open` creates the file, or
 * on later streams first fills the gap with silence; `write` only raises the mark of what is made,
 * and `service` does the copying up to that mark. `close` stamps the time from which the next gap
 * is measured. A failed write sets `failed_`, which is not cleared, so later calls write nothing
 * more.
 */
#include "tone/file_route.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "runtime/os.h"

namespace tessavox {
namespace {

// Samples go out as they lie in memory, with no byte swapping.
static_assert(std::endian::native == std::endian::little, "the recording is little-endian, as the machine");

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

}  // namespace

// `wav_` tests `path_`, since `path` has been moved from by then; `path_` must stay declared
// before `wav_`.
FileRoute::FileRoute(std::string path, double steadySpeed)
    : path_(std::move(path)), wav_(endsWith(path_, ".wav")), steadySpeed_(steadySpeed) {}

FileRoute::~FileRoute() {
  if (fd_ < 0) return;
  if (wav_) {
    const std::string header = wavHeader(dataBytes_);
    // A pipe cannot go back; a file gets its sizes.
    (void)!::pwrite(fd_, header.data(), header.size(), 0);
  }
  ::close(fd_);
}

std::string FileRoute::wavHeader(std::uint64_t dataBytes) {
  // The cap keeps the 32-bit RIFF size, 50 + data, from wrapping. For 192000 bytes the sizes are
  // 192050 and 192000, with 48000 samples in "fact".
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

bool FileRoute::writeBytes(const void* bytes, std::size_t count) {
  const auto* p = static_cast<const char*>(bytes);
  while (count > 0 && !failed_) {
    const ssize_t n = ::write(fd_, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      break;
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return !failed_;
}

bool FileRoute::writeSilence(std::uint64_t samples) {
  static constexpr std::array<float, 1024> kZeros{};
  while (samples > 0 && !failed_) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(samples, kZeros.size()));
    writeBytes(kZeros.data(), n * sizeof(float));
    dataBytes_ += n * sizeof(float);
    samples -= n;
  }
  return !failed_;
}

bool FileRoute::open(const StreamSamples& samples) {
  if (failed_) return false;
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    // Zero sizes hold the header's place, so that samples start after it.
    if (wav_ && !writeBytes(wavHeader(0).data(), kWavHeaderBytes)) return false;
  } else if (closedNs_ >= 0) {
    // The silence since the last stretch, as long as the steady clock says.
    const double seconds = static_cast<double>(steadyNs() - closedNs_) / 1e9 * steadySpeed_;
    // At speed 2, a 250 ms gap gives 0.5 s, or 24000 zero samples. A negative value must not reach
    // the unsigned cast.
    if (!writeSilence(static_cast<std::uint64_t>(std::max(0.0, seconds) * kSampleRateHz))) return false;
  }
  samples_ = samples;
  streaming_ = true;
  // These two count within one stream; `dataBytes_` runs on across all of them.
  made_ = 0;
  written_ = 0;
  return true;
}

void FileRoute::write(std::uint64_t, std::uint64_t end, std::uint64_t) {
  // What is made again lies after what has been heard, which alone is in the file.
  made_ = std::max(made_, end);
}

void FileRoute::service(std::uint64_t steadySample) {
  // The clock may be ahead of what is made, so the lower of the two is the limit.
  const std::uint64_t to = std::min(steadySample, made_);
  while (written_ < to && !failed_) {
    const std::size_t run = samples_.runFrom(written_, to);
    writeBytes(samples_.from(written_), run * sizeof(float));
    dataBytes_ += run * sizeof(float);
    written_ += run;
  }
}

void FileRoute::close() {
  // A repeated close must not move `closedNs_`, or the next silence would come out too short.
  if (!streaming_) return;
  streaming_ = false;
  closedNs_ = steadyNs();
}

}  // namespace tessavox
