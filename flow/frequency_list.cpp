/*
 * Serves a constant table of floats one value at a time, each FrequencyList keeping its own read
 * position over the shared data. Values alternate between frequency and bank, so a reader takes
 * two per pair and must test the frequency for the terminator before asking for a bank: 9999 has
 * none after it. Only rewind makes the list readable again once it is used up.
 */
#include "flow/frequency_list.h"

#include <array>

#include "runtime/program_end.h"

namespace tessavox {
namespace {

// In reading order, in the groups they were written in: frequency, bank; 9999 ends the list.
constexpr std::array<float, 193> kValues{
    20,   0,  120,  1,  727,  1,  787,  1,  880,  1,             //
    20,   0,  120,  2,  800,  2,  880,  2,  1560, 2,             //
    20,   0,  400,  3,  660,  3,  727,  3,  1500, 3,             //
    20,   0,  600,  4,  727,  4,  740,  4,  2000, 4,             //
    20,   0,  625,  5,  659,  5,  727,  5,  1800, 5,             //
    20,   0,  690,  6,  1570, 6,  2008, 6,  2128, 6,             //
    20,   0,  727,  7,  776,  7,  787,  7,  880,  7,             //
    20,   0,  727,  8,  787,  8,  880,  8,  1550, 8,             //
    20,   0,  80,   9,  120,  9,  500,  9,  1600, 9,             //
    622,  10, 660,  10, 727,  10, 787,  10, 880,  10,            //
    660,  11, 727,  11, 784,  11, 787,  11, 880,  11,            //
    727,  12, 787,  12, 800,  12, 880,  12, 2489, 12,            //
    120,  13, 666,  13, 690,  13, 727,  13, 1840, 13, 1998, 13,  //
    20,   0,  80,   14, 120,  14, 400,  14, 500,  14,            //
    600,  14, 622,  14, 625,  14, 660,  14, 666,  14,            //
    690,  14, 727,  14, 740,  14, 776,  14, 784,  14,            //
    787,  14, 800,  14, 880,  14, 1500, 14, 1550, 14,            //
    1560, 14, 1570, 14, 1600, 14, 1800, 14, 1840, 14,            //
    1998, 14, 2000, 14, 2008, 14, 2128, 14, 2489, 14, 9999,
};

}  // namespace

std::size_t FrequencyList::size() { return kValues.size(); }

// Leaves every read position alone; an index past the end throws std::out_of_range.
float FrequencyList::valueAt(std::size_t index) { return kValues.at(index); }

void FrequencyList::rewind() { position_ = 0; }

float FrequencyList::readValue() {
  // The terminator is an ordinary value here: read 193 returns it, read 194 ends up in this
  // branch. The unchecked access below relies on fatalError not returning.
  if (position_ >= kValues.size()) fatalError(error::outOfData);
  return kValues[position_++];
}

}  // namespace tessavox
