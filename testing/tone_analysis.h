#pragma once
// Analysis of a recording of the tones: where each tone begins and ends, its pitch, the gaps between
// runs of tones, and how pure each steady tone is.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessavox::bench {

// How the samples of a raw recording are stored (mono, little-endian).
enum class SampleFormat { float32, int16 };

// Reads a raw mono recording into samples at full scale 1; empty when the file cannot be read.
std::vector<float> readRawRecording(const std::string& path, SampleFormat format);

// One tone found in a recording.
struct FoundTone {
  double firstSample = 0;      // where it begins, in samples from the recording's start
  double lengthSamples = 0;    // how long it lasts, in samples
  double lengthFastTicks = 0;  // the same in fast ticks of 2048 timer cycles
  double frequencyHz = 0;      // from the line fitted through its zero crossings
  double spuriousFreeDb = 0;   // fundamental over the strongest spur; NaN when too short to tell
};

// A stretch of silence between two runs of tones.
struct Gap {
  double firstSample = 0;    // the first silent sample
  double lengthSamples = 0;  // how long the silence lasts
};

// What a recording holds.
struct ToneList {
  std::vector<FoundTone> tones;  // in order
  std::vector<Gap> gaps;         // silences between runs (not the ones before the first or after the last)
};

// Lists the tones of a recording. A run of tones is a stretch of sound between silences; inside it
// a tone ends where the spacing of the zero crossings changes. Each boundary is placed where the
// lines fitted through the crossings on both sides meet, which holds for a square whose phase is
// continuous across the change; a run's ends are its first and last sounding samples.
ToneList listTones(std::span<const float> samples, int sampleRateHz);

// Fundamental over the strongest spur (anything from 20 Hz to 20 kHz off the harmonics below half
// the sample rate), in dB, from a Kaiser-windowed FFT over the longest power-of-two stretch of
// `samples`; NaN when the stretch is too short to tell the harmonics apart.
double spuriousFreeRangeDb(std::span<const float> samples, int sampleRateHz, double fundamentalHz);

// A square wave switched on whole samples, for comparison: +level for the first half of each period.
std::vector<float> naiveSquare(double frequencyHz, int sampleRateHz, std::size_t count, double level);

// How closely a recorded run of back-to-back tones of one length keeps to the fast-tick grid, on
// which tick k begins at sample floor(k * 2048 * rate / 1193180) of the stream.
struct RunFigures {
  std::size_t tones = 0;          // tones found
  std::size_t gaps = 0;           // silences between runs of tones
  double worstStartSamples = 0;   // tone i against the sample of tick first + i * ticksPerTone: the drift
  double worstLengthSamples = 0;  // a tone's length against the grid's length for its ticks
  double worstPitchHz = 0;        // an inner tone's pitch against its timer divisor's (1193180 / divisor)
};

// Checks a list of tones that were played back to back, each `ticksPerTone` fast ticks long, from
// the first tone's tick on. The recording may begin anywhere: the grid's phase and offset are
// fitted to the tones' starts. `delaySamples` is how far the sound lags its tick. The first and the
// last tone border on silence and have fewer crossings, so they are left out of the pitch.
RunFigures checkRun(const ToneList& list, int sampleRateHz, double delaySamples, int ticksPerTone);

// The timer divisor that sounds the pitch nearest to `frequencyHz`.
std::uint16_t nearestDivisor(double frequencyHz);

// The lowest spurious-free range among the inner tones of `list` sounded with `divisor` (the first
// and the last tone are left out); NaN when there is none.
double worstSpuriousFreeDb(const ToneList& list, std::uint16_t divisor);

// The times of the zero crossings of `samples`, found on the band-limited wave through the samples
// (by linear interpolation within half a window of the ends).
std::vector<double> zeroCrossings(std::span<const float> samples);

}  // namespace tessavox::bench
