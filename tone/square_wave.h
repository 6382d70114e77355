#pragma once
// The speaker's sound: a band-limited square wave at the timer's pitch, faded in and out at the
// ends of each run of tones.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tone/tone_generator.h"

namespace tessavox {

// Makes the samples of what the speaker does, a stretch at a time. The output is the naive square
// (its level switched on whole samples) plus, around each edge, the difference between the naive
// step and a windowed-sinc step placed at the edge's exact time between samples, so no harmonic
// above half the sample rate folds back into the audible band. Between edges a sample costs one
// store and one add; in silence, nothing. Allocates only when it is made; a copy shares the edge
// table, and assigning one wave to a copy of it allocates nothing, so a stream can go back to
// where it stood.
class SquareWave {
 public:
  // Level of the square's flat halves, as a fraction of full scale (about -12 dBFS); the
  // band-limited edges overshoot it, to about 0.33 where edges come close together.
  static constexpr double kPeakLevel = 0.25;
  // Half the length of the step kernel, in samples; the sound lags the speaker by this much...
  static constexpr int kKernelHalfTaps = 32;
  // ...plus the fade, which must see a run's end coming.
  static constexpr int kFadeMs = 3;

  // Builds the edge table for `sampleRateHz` (about 0.13 MB); throws std::bad_alloc without room.
  explicit SquareWave(int sampleRateHz);

  // Makes the next `count` samples into `out`, for a speaker doing `speaker` all through them.
  void render(float* out, std::size_t count, SpeakerState speaker);
  // Drops what it was making: the next sample begins from silence, as after a stop. For a stream
  // that goes on on another device after the first was lost.
  void reset();

  // Samples between a change of the speaker and its sound in the output.
  int delaySamples() const { return kKernelHalfTaps + fadeSamples_; }
  // Samples of the fade-in at a run's start and the fade-out before its end.
  int fadeSamples() const { return fadeSamples_; }
  // Whether every sample from here on is silence until the speaker sounds again: the last run's
  // fade-out has been made.
  bool silent() const { return pending_ == 0 && level_ == 0.0f; }

 private:
  static constexpr int kPhases = 1024;               // table rows per sample of edge time
  static constexpr int kTaps = 2 * kKernelHalfTaps;  // samples one edge's difference reaches
  static constexpr std::size_t kChunk = 256;         // samples made at a time

  void renderChunk(float* out, std::size_t count, SpeakerState speaker);
  void addEdge(std::size_t sample, double row, float delta);
  void output(float* out, std::size_t count);
  void setDivisor(std::uint16_t divisor);

  int sampleRateHz_;   // output samples per second
  int fadeSamples_;    // fade length in samples
  std::size_t delay_;  // delaySamples()
  std::shared_ptr<const std::vector<float>>
      edges_;                    // per edge phase: what the samples around it differ from the naive step
  const float* rows_ = nullptr;  // edges_'s first row, which every copy shares
  std::vector<float> fadeGain_;  // gain by distance to the nearest silent sample

  // The wave from the next output sample on: window_[i] is the band-limited square at that sample
  // plus i, and sounding_[i] whether the square sounded there. The speaker's next sample lands at
  // index delay_.
  std::vector<float> window_;
  std::vector<std::uint8_t> sounding_;
  std::vector<std::uint16_t> toSilence_;  // scratch: distance to the next silent sample, capped
  std::size_t pending_ = 0;               // window_ and sounding_ are zero from this index on

  bool speakerOn_ = false;         // the speaker sounded during the last sample
  std::uint16_t divisor_ = 0;      // divisor of the pitch that sounds
  bool audible_ = false;           // that pitch lies below half the sample rate
  std::uint64_t phase_ = 0;        // position in the period, as a fraction of 2^64
  std::uint64_t phaseStep_ = 0;    // phase advance per sample
  std::uint64_t halfSamples_ = 0;  // half a period: whole samples...
  std::uint64_t halfRest_ = 0;     // ...and the phase left over, below phaseStep_
  double rowsPerStep_ = 0;         // kPhases / phaseStep_: table rows per unit of phase
  float level_ = 0;                // the naive square's level now
  int fromSilence_ = 0;            // output samples since the last silent one, capped at the fade
};

}  // namespace tessavox
