#pragma once
// The speaker's sound: a band-limited square wave at the timer's pitch, faded in and out at the
// ends of each run of tones.

#include <array>
#include <cstdint>
#include <vector>

#include "tone/tone_generator.h"

namespace tessavox {

// Makes one sample at a time from what the speaker does. Each edge of the square is a windowed-sinc
// step placed at the edge's exact time between samples, so no harmonic above half the sample rate
// folds back into the audible band. Allocates only when it is made.
class SquareWave {
 public:
  // Peak level of the square, as a fraction of full scale (about -12 dBFS).
  static constexpr double kPeakLevel = 0.25;
  // Half the length of the step kernel, in samples; the sound lags the speaker by this much...
  static constexpr int kKernelHalfTaps = 80;
  // ...plus the fade, which must see a run's end coming.
  static constexpr int kFadeMs = 3;

  // Builds the step table for `sampleRateHz` (about 0.7 MB); throws std::bad_alloc without room.
  explicit SquareWave(int sampleRateHz);

  // The next sample, for a speaker doing `speaker` from this sample's start on.
  float next(SpeakerState speaker);

  // Samples between a change of the speaker and its sound in the output.
  int delaySamples() const { return kKernelHalfTaps + fadeSamples_; }
  // Samples of the fade-in at a run's start and the fade-out before its end.
  int fadeSamples() const { return fadeSamples_; }

 private:
  static constexpr int kPhases = 512;                         // table rows per sample of edge time
  static constexpr int kStepTaps = 2 * kKernelHalfTaps + 1;   // increments one edge adds
  static constexpr std::size_t kRing = 256;                   // ring length, above every reach
  static constexpr std::size_t kRingMask = kRing - 1;

  void addStep(std::uint64_t sample, double fraction, double delta);
  void setDivisor(std::uint16_t divisor);

  int sampleRateHz_;                    // output samples per second
  int fadeSamples_;                     // fade length in samples
  std::vector<double> steps_;           // per edge phase: the sample increments of a unit step
  std::vector<double> fadeGain_;        // gain by distance to the nearest silent sample
  double dcPole_;                       // the DC blocker's pole

  std::uint64_t now_ = 0;               // index of the sample whose speaker state comes next
  bool speakerOn_ = false;              // the speaker sounded during the last sample
  bool sounding_ = false;               // ... and its pitch lies below half the sample rate
  std::uint16_t divisor_ = 0;           // divisor of the pitch that sounds
  bool audible_ = false;                // that pitch lies below half the sample rate
  std::uint64_t phase_ = 0;             // position in the period, as a fraction of 2^64
  std::uint64_t phaseStep_ = 0;         // phase advance per sample
  double level_ = 0;                    // the unfiltered square's level now
  std::array<double, kRing> increments_{};  // pending band-limited increments, by sample
  std::array<bool, kRing> soundingAt_{};    // whether the square sounded, by sample
  double filtered_ = 0;                 // the band-limited square at the last sample taken
  std::uint64_t lastStepAt_ = 0;        // the sample of the latest edge
  double dcIn_ = 0;                     // the DC blocker's last input
  double dcOut_ = 0;                    // ... and output
  std::array<float, kRing> held_{};             // samples waiting for their fade gain
  std::array<std::uint16_t, kRing> toSilence_{};  // distance to the next silent sample, capped
  int fromSilence_ = 0;                 // distance back to the last silent sample, capped
};

}  // namespace tessavox
