/*
 * Checks the frequency table as data and then the reading of it. The data tests go through the
 * static size and valueAt, partly by way of frequenciesByBank, and so need no list object or read
 * position. The last two tests each make their own FrequencyList and count reads exactly, to land
 * just before or just after the terminator.
 */
#include "flow/frequency_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "runtime/program_end.h"
#include "testing/program_ends.h"

namespace tessavox {
namespace {

// The pairs of the list, by bank, in the order the list holds them.
std::map<int, std::vector<float>> frequenciesByBank() {
  std::map<int, std::vector<float>> banks;
  // The condition needs a whole pair, so the lone terminator stays out: the last pair is at 190
  // and 191, and 192 fails the test.
  for (std::size_t i = 0; i + 1 < FrequencyList::size(); i += 2) {
    banks[static_cast<int>(FrequencyList::valueAt(i + 1))].push_back(FrequencyList::valueAt(i));
  }
  return banks;
}

TEST(FrequencyList, NinetySixPairsThenTheTerminator) {
  ASSERT_EQ(FrequencyList::size(), 193u);
  EXPECT_EQ(FrequencyList::valueAt(192), kEndOfFrequencies);
  for (std::size_t i = 0; i < 192; i += 2) {
    SCOPED_TRACE(i);
    EXPECT_NE(FrequencyList::valueAt(i), kEndOfFrequencies);
  }
}

// The bank run multiplies the seconds per frequency by 4, 5, 6 or 29: the sizes of the banks.
TEST(FrequencyList, BankSizesMatchTheRunsFactors) {
  // The sizes add up to the 96 pairs: 10 of bank 0, nine banks of 4, three of 5, one of 6 and one
  // of 29.
  const std::map<int, std::size_t> expected{{0, 10}, {1, 4}, {2, 4},  {3, 4},  {4, 4},  {5, 4},  {6, 4},  {7, 4},
                                            {8, 4},  {9, 4}, {10, 5}, {11, 5}, {12, 5}, {13, 6}, {14, 29}};
  std::map<int, std::size_t> sizes;
  for (const auto& [bank, frequencies] : frequenciesByBank()) sizes[bank] = frequencies.size();
  EXPECT_EQ(sizes, expected);
  EXPECT_EQ(frequenciesByBank()[0], std::vector<float>(10, 20.0f));
}

TEST(FrequencyList, BanksStandTogetherInRisingOrderWithRisingFrequencies) {
  int lastBank = 0;
  float lastFrequency = 0;
  for (std::size_t i = 0; i + 1 < FrequencyList::size(); i += 2) {
    const float frequency = FrequencyList::valueAt(i);
    const int bank = static_cast<int>(FrequencyList::valueAt(i + 1));
    SCOPED_TRACE(i);
    // The cast drops any fraction, so equality here shows that the bank is a whole number.
    EXPECT_EQ(FrequencyList::valueAt(i + 1), static_cast<float>(bank));
    if (bank == 0) continue;  // the 20 Hz pairs that no run plays sit between the banks
    // A bank that came back after a later one would be lower than lastBank, so this also proves
    // that no bank is split.
    EXPECT_GE(bank, lastBank);
    // Frequencies start afresh with each bank: bank 1 ends at 880 and bank 2 begins at 120.
    if (bank == lastBank) {
      EXPECT_GT(frequency, lastFrequency);
    }
    EXPECT_GE(frequency, 80.0f);
    EXPECT_LE(frequency, 2489.0f);
    lastBank = bank;
    lastFrequency = frequency;
  }
}

TEST(FrequencyList, BankFourteenHoldsEveryOtherFrequencyBut659) {
  const auto banks = frequenciesByBank();
  const std::vector<float>& all = banks.at(14);
  EXPECT_EQ(all.front(), 80.0f);
  EXPECT_EQ(all.back(), 2489.0f);
  for (int bank = 1; bank <= 13; ++bank) {
    for (const float f : banks.at(bank)) {
      SCOPED_TRACE(f);
      const bool inFourteen = std::find(all.begin(), all.end(), f) != all.end();
      // Works in both directions: 659 must be missing from bank 14, and every other frequency must
      // be in it.
      EXPECT_EQ(inFourteen, f != 659.0f);
      if (f == 659.0f) {
        EXPECT_EQ(bank, 5);
      }
    }
  }
  // The loop would also pass if 659 stood nowhere, so bank 5 is spelled out.
  EXPECT_EQ(banks.at(5), (std::vector<float>{625, 659, 727, 1800}));
}

TEST(FrequencyList, ReadsInOrderFromTheStartWithoutARewind) {
  FrequencyList list;
  EXPECT_EQ(list.readValue(), 20.0f);
  EXPECT_EQ(list.readValue(), 0.0f);
  EXPECT_EQ(list.readValue(), 120.0f);
  list.rewind();
  EXPECT_EQ(list.readValue(), 20.0f);
  // One read is already done, so 191 more stop just before the terminator; the rewind is thus
  // tried from deep in the list as well as near its start.
  for (int i = 2; i < 193; ++i) list.readValue();
  list.rewind();
  for (int i = 1; i < 193; ++i) list.readValue();
  EXPECT_EQ(list.readValue(), 9999.0f);
}

TEST(FrequencyList, ReadingPastTheTerminatorIsOutOfData) {
  FrequencyList list;
  list.rewind();
  // These 193 reads use up the terminator too, so the next one is the first with nothing left.
  for (int i = 0; i < 193; ++i) list.readValue();
  EXPECT_EQ(fatalErrorOf([&] { list.readValue(); }), error::outOfData);
}

}  // namespace
}  // namespace tessavox
