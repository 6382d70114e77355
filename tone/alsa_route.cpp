#include "tone/alsa_route.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace tessavox {
namespace {

// libasound's own reports stay off the screen.
void silentAlsa(const char*, int, const char*, int, const char*, ...) {}

// Sets up `pcm` for the stream: float mono at 48 kHz, the buffer and periods wanted, started by the
// first frame; a negative error code on failure.
int configure(snd_pcm_t* pcm, std::uint64_t& bufferFrames) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err >= 0) err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE);
  if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm, hw, 1);
  unsigned rate = kSampleRateHz;
  if (err >= 0) err = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
  // The "near" call may settle on another rate. At 44100 Hz the same samples would sound about 8%
  // low and slow, so the device is refused instead.
  if (err >= 0 && rate != static_cast<unsigned>(kSampleRateHz)) err = -EINVAL;
  unsigned bufferUs = AlsaRoute::kBufferUs;
  unsigned periodUs = AlsaRoute::kPeriodUs;
  if (err >= 0) err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr);
  if (err >= 0) err = snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr);
  if (err >= 0) err = snd_pcm_hw_params(pcm, hw);
  snd_pcm_uframes_t buffer = 0;
  if (err >= 0) err = snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  bufferFrames = buffer;
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if (err >= 0) err = snd_pcm_sw_params_current(pcm, sw);
  // One frame is enough to start playback, also after snd_pcm_prepare() in recover(), so there is
  // no explicit start call.
  if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
  if (err >= 0) err = snd_pcm_sw_params(pcm, sw);
  if (err >= 0) err = snd_pcm_prepare(pcm);
  return err;
}

}  // namespace

AlsaRoute::AlsaRoute(std::string device) : device_(std::move(device)) { snd_lib_error_set_handler(&silentAlsa); }

AlsaRoute::~AlsaRoute() { close(); }

bool AlsaRoute::probe(std::string* why) {
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  std::uint64_t frames = 0;
  if (err >= 0) {
    err = configure(pcm, frames);
    snd_pcm_close(pcm);
  }
  if (err < 0 && why != nullptr) *why = snd_strerror(err);
  return err >= 0;
}

bool AlsaRoute::open(const StreamSamples& samples) {
  close();
  lost_ = false;
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  if (configure(pcm, bufferFrames_) < 0) {
    snd_pcm_close(pcm);
    return false;
  }
  pcm_ = pcm;
  samples_ = samples;
  made_ = 0;
  firm_ = 0;
  written_ = 0;
  return true;
}

bool AlsaRoute::recover(long error) {
  if (error == -EPIPE) return snd_pcm_prepare(pcm_) >= 0;
  if (error == -ESTRPIPE) {
    // The machine slept: the card wakes up in its own time.
    int err = -EAGAIN;
    // Waits about a second at most, on the caller's thread. If the device cannot resume or is
    // still not ready, preparing it afresh is the fallback.
    for (int i = 0; i < 100 && (err = snd_pcm_resume(pcm_)) == -EAGAIN; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return err >= 0 || snd_pcm_prepare(pcm_) >= 0;
  }
  return error == -EAGAIN;
}

bool AlsaRoute::feed() {
  // The end of the sound as it stands goes to the card only once the card is about to run out.
  std::uint64_t to = made_;
  // Firm samples go out at once; the tail after them may still be replaced by a following tone.
  // With firm_ 48000 and made_ 48256, feeding stops at 48000 until the card holds fewer than 1440
  // frames, then goes on to 48256. A failed delay reading counts as low.
  if (written_ < firm_) {
    to = firm_;
  } else if (firm_ < made_) {
    snd_pcm_sframes_t delay = 0;
    const bool low = snd_pcm_delay(pcm_, &delay) < 0 || delay < static_cast<snd_pcm_sframes_t>(kTailLeadFrames);
    if (!low) to = written_;
  }
  while (!lost_ && written_ < to) {
    const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
    if (room < 0) {
      lost_ = !recover(room);
      continue;
    }
    if (room == 0) break;
    const auto run = std::min<std::uint64_t>(samples_.runFrom(written_, to), static_cast<std::uint64_t>(room));
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples_.from(written_), run);
    if (n == -EAGAIN) break;
    if (n < 0) {
      lost_ = !recover(n);
      continue;
    }
    written_ += static_cast<std::uint64_t>(n);
  }
  return !lost_;
}

void AlsaRoute::write(std::uint64_t from, std::uint64_t end, std::uint64_t firm) {
  if (pcm_ == nullptr || lost_) return;
  if (from < written_) {
    // What the card has not played yet is taken back and written again.
    const snd_pcm_sframes_t rewindable = snd_pcm_rewindable(pcm_);
    if (rewindable > 0) {
      const auto want = std::min<std::uint64_t>(written_ - from, static_cast<std::uint64_t>(rewindable));
      const snd_pcm_sframes_t back = snd_pcm_rewind(pcm_, want);
      if (back > 0) written_ -= static_cast<std::uint64_t>(back);
    }
  }
  made_ = std::max(end, written_);
  firm_ = std::max(std::min(firm, made_), written_);
  feed();
}

void AlsaRoute::service(std::uint64_t) {
  if (pcm_ != nullptr && !lost_) feed();
}

std::optional<std::uint64_t> AlsaRoute::heard() const {
  if (pcm_ == nullptr || lost_) return std::nullopt;
  snd_pcm_sframes_t delay = 0;
  // An underrun or a suspend: no reading now; service() recovers the card.
  if (snd_pcm_delay(pcm_, &delay) < 0) return std::nullopt;
  const auto held = static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0));
  return written_ > held ? written_ - held : 0;
}

std::uint64_t AlsaRoute::serviceBy() const {
  if (pcm_ == nullptr || written_ >= made_) return kNoSample;
  // Half the buffer before what was given runs out; the end of the sound before the card runs dry.
  const std::uint64_t lead = written_ < firm_ ? bufferFrames_ / 2 : kTailLeadFrames;
  return written_ > lead ? written_ - lead : 0;
}

void AlsaRoute::close() {
  if (pcm_ == nullptr) return;
  // Drop discards what is still queued, where a drain would play it out first.
  snd_pcm_drop(pcm_);
  snd_pcm_close(pcm_);
  pcm_ = nullptr;
}

}  // namespace tessavox
