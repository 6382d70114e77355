#pragma once
// The file route: records what would be heard, raw 32-bit float little-endian mono at 48 kHz, or
// as a WAV file (IEEE float) when the path ends in ".wav"; from the first tone to the end, with the
// silence between stretches of tones, at the pace of the steady clock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tone/sound_route.h"

namespace tessavox {

// Writes each sample once the steady clock has reached it, so that a stop is recorded where it was
// heard. The file is opened at start-up (a recording that cannot be made is refused there), and
// never waited for: a FIFO is opened and written without blocking. A write that fails stops the
// recording for good, and endReport() says where and why; the file then holds whole samples only,
// and a WAV file's header tells their number (written again at each end of a stretch).
class FileRoute final : public SoundRoute {
 public:
  // Bytes of the WAV header: RIFF, "fmt " (with its extension size), "fact" and "data".
  static constexpr std::size_t kWavHeaderBytes = 58;
  // How long a FIFO's reader may take nothing while samples wait for it before the recording
  // stops ("its reader stopped reading").
  static constexpr int kPatienceMs = 1000;
  // ... and the most sound that may wait for it meanwhile, set aside at start-up; more, and the
  // recording stops too.
  static constexpr std::size_t kWaitingBytes = 2 * kSampleRateHz * sizeof(float);
  // How long the end of a stretch waits for a FIFO's reader to take what waits for it; what it has
  // not taken by then is lost, and the recording stops there.
  static constexpr int kEndPatienceMs = 300;
  // Descriptors that must be left once the recording is open: the least the rest of the program
  // starts with (the readers' wake-up and the terminal). Fewer, and the recording is refused.
  static constexpr int kSpareDescriptors = 2;

  // Opens the recording at `path` for the run: made, or emptied, and a WAV header written; a FIFO
  // is opened without waiting for a reader. `steadySpeed` is how fast the steady clock runs (for
  // the silence between stretches). Nothing when it cannot be made; `why` then gets the reason
  // (strerror's, or "nobody reads the FIFO").
  static std::unique_ptr<FileRoute> openRecording(std::string path, double steadySpeed, std::string* why);
  // For --probe: whether the recording at `path` could be made now, as one line, changing nothing
  // (an existing file is opened for writing but not emptied, a new one made and removed again; a
  // FIFO is not opened, as its reader would see an end of its input).
  static std::string probeRecording(const std::string& path);
  // The WAV header for `dataBytes` bytes of samples.
  static std::string wavHeader(std::uint64_t dataBytes);

  ~FileRoute() override;
  FileRoute(const FileRoute&) = delete;
  FileRoute& operator=(const FileRoute&) = delete;

  const char* name() const override { return "file"; }
  bool hasPosition() const override { return false; }
  bool open(const StreamSamples& samples) override;
  void write(std::uint64_t from, std::uint64_t end, std::uint64_t firm) override;
  void service(std::uint64_t steadySample) override;
  std::optional<std::uint64_t> heard() const override { return std::nullopt; }
  bool lost() const override { return failed_; }
  void close() override;
  std::string endReport() const override;

  // Bytes of samples the file (or the FIFO) has taken so far.
  std::uint64_t dataBytes() const { return taken_ > headerBytes_ ? taken_ - headerBytes_ : 0; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  FileRoute(std::string path, double steadySpeed);
  void send(std::string_view bytes);
  void sendWaiting(TimePoint deadline);
  void keep(std::string_view bytes);
  void addSilence(std::uint64_t samples);
  void took(std::size_t bytes);
  void fail(std::string why);
  void settle();
  bool anythingWaits() const { return silenceBytes_ > 0 || waitingFrom_ < waiting_.size(); }

  std::string path_;                 // where the recording goes
  std::uint64_t headerBytes_;        // the WAV header's bytes before the samples; 0 for raw
  double steadySpeed_;               // the steady clock's speed
  int fd_ = -1;                      // the recording, open from start-up on
  bool regular_ = false;             // a regular file: seekable, and never full
  bool failed_ = false;              // a write failed: the recording ended there
  std::string why_;                  // ... and why
  StreamSamples samples_;            // the stream's samples
  bool streaming_ = false;           // a stream is open
  std::uint64_t made_ = 0;           // samples of the stream made so far
  std::uint64_t written_ = 0;        // ... and handed on (taken by the file, or waiting)
  std::uint64_t taken_ = 0;          // bytes the file has taken, its header's included
  std::int64_t closedNs_ = -1;       // steady time the last stream ended; -1 before the first
  std::uint64_t silenceBytes_ = 0;   // zeros owed to a FIFO before the bytes waiting below
  std::vector<char> waiting_;        // bytes a FIFO could not take yet, in order
  std::size_t waitingFrom_ = 0;      // ... of which those before this have gone
  std::int64_t waitingSinceNs_ = 0;  // steady time something began to wait, or the FIFO last took some
};

}  // namespace tessavox
