#pragma once
// The alsa route: the tones straight to a sound card through libasound, where no sound server
// answers.

#include <cstdint>
#include <optional>
#include <string>

#include "tone/sound_route.h"

struct _snd_pcm;

namespace tessavox {

// Keeps about 250 ms in the card's buffer, in periods of about 64 ms, takes what is heard from
// snd_pcm_delay, and stops with snd_pcm_drop; an underrun (EPIPE) or a suspend (ESTRPIPE) is
// recovered from, and the stream goes on.
class AlsaRoute final : public SoundRoute {
 public:
  // The card's buffer and its periods, in microseconds.
  static constexpr unsigned kBufferUs = 250'000;
  static constexpr unsigned kPeriodUs = 64'000;
  // The end of the sound (the fade) is given to the card once it holds less than this.
  static constexpr std::uint64_t kTailLeadFrames = kSampleRateHz * 30 / 1000;

  // Plays on `device` ("default" unless the user names one).
  explicit AlsaRoute(std::string device);
  ~AlsaRoute() override;
  AlsaRoute(const AlsaRoute&) = delete;
  AlsaRoute& operator=(const AlsaRoute&) = delete;

  const char* name() const override { return "alsa"; }
  bool hasPosition() const override { return true; }
  bool open(const StreamSamples& samples) override;
  void write(std::uint64_t from, std::uint64_t end, std::uint64_t firm) override;
  void service(std::uint64_t) override;
  std::uint64_t serviceBy() const override;
  std::optional<std::uint64_t> heard() const override;
  bool lost() const override { return lost_; }
  void close() override;

  // Whether the device opens for playback as the route wants it; `why` gets libasound's reason.
  bool probe(std::string* why);

 private:
  bool feed();
  bool recover(long error);

  std::string device_;              // the device's name
  _snd_pcm* pcm_ = nullptr;         // the open device
  bool lost_ = false;               // the device failed beyond recovery
  StreamSamples samples_;           // the stream's samples
  std::uint64_t made_ = 0;          // samples of the stream made
  std::uint64_t firm_ = 0;          // ... of which those before this are not made again
  std::uint64_t written_ = 0;       // ... and given to the device
  std::uint64_t bufferFrames_ = 0;  // the device's buffer
};

}  // namespace tessavox
