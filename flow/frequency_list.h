#pragma once
// The frequency list: 96 pairs of a frequency in hertz and its bank number, then the terminator.

#include <cstddef>

namespace tessavox {

// The terminator, where a frequency is expected.
inline constexpr float kEndOfFrequencies = 9999.0f;

// The list with its read position.
class FrequencyList {
 public:
  // Number of values, the terminator included.
  static std::size_t size();
  // The value at an index from 0, for tests of the data.
  static float valueAt(std::size_t index);

  // Sets the read position back to the first value.
  void rewind();
  // The value at the read position, which moves one on; "Out of DATA" past the terminator.
  float readValue();

 private:
  std::size_t position_ = 0;  // index of the next value; a read before any rewind starts at 0
};

}  // namespace tessavox
