#pragma once
// Analysis of a recording of the tones: where each tone begins and ends, its pitch, the gaps between
// runs of tones, and how pure each steady tone is.

#include <cstddef>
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

// Fundamental over the strongest spur (anything off the harmonics below half the sample rate and off
// DC), in dB, from a Kaiser-windowed FFT over the longest power-of-two stretch of `samples`; NaN when
// the stretch is too short to tell the harmonics apart.
double spuriousFreeRangeDb(std::span<const float> samples, int sampleRateHz, double fundamentalHz);

// A square wave switched on whole samples, for comparison: +level for the first half of each period.
std::vector<float> naiveSquare(double frequencyHz, int sampleRateHz, std::size_t count, double level);

// The times of the zero crossings of `samples`, by linear interpolation between the two samples
// around each.
std::vector<double> zeroCrossings(std::span<const float> samples);

}  // namespace tessavox::bench
