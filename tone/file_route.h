#pragma once
// The file route: records what would be heard, raw 32-bit float little-endian mono at 48 kHz, or
// as a WAV file (IEEE float) when the path ends in ".wav"; from the first tone to the end, with the
// silence between stretches of tones, at the pace of the steady clock.

#include <cstdint>
#include <string>

#include "tone/sound_route.h"

namespace tessavox {

// Writes each sample once the steady clock has reached it, so that a stop is recorded where it was
// heard; the file is made at the first tone, and a WAV header is written again with its sizes when
// the route is destroyed.
class FileRoute final : public SoundRoute {
 public:
  // Bytes of the WAV header: RIFF, "fmt " (with its extension size), "fact" and "data".
  static constexpr std::size_t kWavHeaderBytes = 58;

  // Records to `path`; `steadySpeed` is how fast the steady clock runs (for the silence between
  // stretches).
  FileRoute(std::string path, double steadySpeed);
  ~FileRoute() override;
  FileRoute(const FileRoute&) = delete;
  FileRoute& operator=(const FileRoute&) = delete;

  const char* name() const override { return "file"; }
  bool hasPosition() const override { return false; }
  bool open(const StreamSamples& samples) override;
  void write(std::uint64_t from, std::uint64_t end, std::uint64_t firm) override;
  // Writes the samples up to `steadySample`, which the steady clock has reached.
  void service(std::uint64_t steadySample) override;
  std::optional<std::uint64_t> heard() const override { return std::nullopt; }
  bool lost() const override { return failed_; }
  void close() override;

  // The WAV header for `dataBytes` bytes of samples.
  static std::string wavHeader(std::uint64_t dataBytes);

 private:
  bool writeBytes(const void* bytes, std::size_t count);
  bool writeSilence(std::uint64_t samples);

  std::string path_;             // where the recording goes
  bool wav_;                     // the path ends in ".wav"
  double steadySpeed_;           // the steady clock's speed
  int fd_ = -1;                  // the file, from the first tone on
  bool failed_ = false;          // a write failed: the recording ends there
  StreamSamples samples_;        // the stream's samples
  bool streaming_ = false;       // a stream is open
  std::uint64_t made_ = 0;       // samples of the stream made so far
  std::uint64_t written_ = 0;    // ... and written to the file
  std::uint64_t dataBytes_ = 0;  // bytes of samples in the file
  std::int64_t closedNs_ = -1;   // steady time the last stream ended; -1 before the first
};

}  // namespace tessavox
