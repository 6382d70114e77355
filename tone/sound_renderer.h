#pragma once
// The renderer: the samples of a stretch's known tones, made into a ring ahead of what is heard;
// the end of the known tones made as the end of the sound (the fade), and made again as a tone when
// one follows; and a stop's fade.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tone/sound_route.h"
#include "tone/square_wave.h"
#include "tone/tone_stretch.h"

namespace tessavox {

// Samples the route has not been handed yet: [from, end) of the stretch, made or made again; those
// from `firm` on are the end of the sound as it stands.
struct NewSamples {
  std::uint64_t from = 0;  // the first sample made (again) since the last hand-over
  std::uint64_t end = 0;   // the end of what is made
  std::uint64_t firm = 0;  // the end of the known tones: the fade after it is made again should a tone follow
};

// Makes the samples of one stream of a stretch, indexed by the stretch's sample. Allocates only when
// it is made.
class SoundRenderer {
 public:
  // Samples kept: what is made ahead of what is heard and a little behind it; a power of two.
  static constexpr std::uint64_t kRingSamples = std::uint64_t{1} << 16;
  // The most made ahead of what is heard, so that a long tone is made piece by piece.
  static constexpr std::uint64_t kAheadSamples = kSampleRateHz / 2;
  // The samples of silence made at a time after the known tones, until the fade has died away.
  static constexpr std::uint64_t kTailPieceSamples = 256;

  // Sets aside the ring and the wave; throws std::bad_alloc without room.
  SoundRenderer();

  // The ring as a route reads it, for a stream whose sample 0 is the stretch's sample `origin`.
  StreamSamples samples(std::uint64_t origin) const;
  // A new stretch: the wave begins from silence.
  void beginStretch();
  // A stream begins at the stretch's sample `origin` with the tone at queue index `index` (the tone
  // that takes the tick there); `route` (nullptr for none) is told when the end is made again. A
  // stream that takes over in the middle of a stretch begins from silence.
  void beginStream(std::uint64_t origin, std::uint8_t index, SoundRoute* route);
  // Makes the known tones of `stretch` up to `limit`, then the end of the sound after them.
  void render(const ToneStretch& stretch, std::uint64_t limit);
  // What has been made or made again since the last call; nothing when nothing has.
  std::optional<NewSamples> takeNew();
  // A stop: fades the sound out from the stretch's sample `from` (silence after the fade) and
  // returns where the fade ends; takeNew() then hands over the samples changed.
  std::uint64_t fadeOutFrom(std::uint64_t from);

  // The end of what is made: the fade after the known tones when it has been made.
  std::uint64_t made() const { return tailOut_ ? tailEnd_ : rendered_; }
  // The end of the known tones made.
  std::uint64_t rendered() const { return rendered_; }
  // Whether every known tone of `stretch` has been made, and the end after them too.
  bool allMade(const ToneStretch& stretch) const { return tailOut_ && renderIndex_ == stretch.nextIndex(); }
  // How many of the known tones of `stretch` are still to be made, the one being made included.
  std::uint8_t tonesBehind(const ToneStretch& stretch) const {
    return static_cast<std::uint8_t>(stretch.nextIndex() - renderIndex_);
  }
  // Whether a known tone is still being made (a long tone, piece by piece).
  bool makingTone(const ToneStretch& stretch) const { return renderIndex_ != stretch.nextIndex(); }
  // Samples between a change of the speaker and its sound.
  int delaySamples() const { return wave_->delaySamples(); }
  // Samples of a stop's fade.
  int fadeSamples() const { return wave_->fadeSamples(); }
  // The stretch's sample `i` as made.
  float at(std::uint64_t i) const { return ring_[i & (kRingSamples - 1)]; }

 private:
  void renderSamples(std::uint64_t at, std::uint64_t count, SpeakerState speaker);
  void makeTail();
  void takeBackTail();

  std::vector<float> ring_;            // kRingSamples of them
  std::unique_ptr<SquareWave> wave_;   // makes them
  std::unique_ptr<SquareWave> saved_;  // the wave at the end of the known tones, before the fade
  std::vector<float> scratch_;         // the tail's samples made again where a route has taken them
  SoundRoute* route_ = nullptr;        // told when the end is made again
  std::uint64_t origin_ = 0;           // the stretch's sample that is the stream's sample 0
  std::uint8_t renderIndex_ = 0;       // queue index of the tone being made
  std::uint64_t rendered_ = 0;         // samples of the known tones made
  bool tailOut_ = false;               // the fade after them has been made too
  std::uint64_t tailEnd_ = 0;          // ... up to here
  std::uint64_t newFrom_ = 0;          // made (or made again) and not yet handed over from here on
  bool stopped_ = false;               // a stop's fade has been made: nothing more is
};

}  // namespace tessavox
