// Soak in virtual time: the longest bank at an hour per frequency, 29 hours of sound, with every
// tone checked as it starts and nothing kept, so that the run's memory stays what it was at its
// first hour.

#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <cstdint>

#include "runtime/program_end.h"
#include "testing/session.h"

namespace tessavox {
namespace {

// Bank 14 in the order it plays.
constexpr std::array<int, 29> kBankFourteen{80,   120,  400,  500,  600,  622,  625,  660,  666,  690,
                                            727,  740,  776,  784,  787,  800,  880,  1500, 1550, 1560,
                                            1570, 1600, 1800, 1840, 1998, 2000, 2008, 2128, 2489};
constexpr std::uint16_t kDivisor5000 = 238;
constexpr std::uint16_t kDivisor10000 = 119;
constexpr std::uint64_t kTonesPerSecond = 8;
constexpr std::uint64_t kSecondsPerFrequency = 3600;
constexpr std::uint64_t kTonesPerFrequency = kTonesPerSecond * kSecondsPerFrequency;
constexpr std::uint64_t kTicksPerTone = 75;

// Checks each tone as it starts against the one the run must play next, keeping only counts.
struct ToneChecker {
  void take(const ToneRecord& tone) {
    const std::uint64_t i = count++;
    if (i == 0) first = tone.firstTick;
    const std::size_t frequency = static_cast<std::size_t>(i / kTonesPerFrequency);
    const std::uint16_t own =
        frequency < kBankFourteen.size() ? static_cast<std::uint16_t>(1193180 / kBankFourteen[frequency]) : 0;
    const std::uint16_t pattern[] = {own, kDivisor5000, own, kDivisor10000};
    const ToneRecord expected{pattern[i % 4], kTicksPerTone, first + kTicksPerTone * i};
    if (tone != expected && wrong++ == 0) {
      firstWrong = i;
      firstWrongTone = tone;
      firstWrongExpected = expected;
    }
    // The heap in use when each frequency begins: the same from the second one on.
    if (i % kTonesPerFrequency == 0 && frequency >= 1) {
      const struct mallinfo2 heap = mallinfo2();
      const std::size_t inUse = heap.uordblks + heap.hblkhd;  // small blocks and mapped ones
      if (frequency == 1) heapAtSecondFrequency = inUse;
      if (inUse != heapAtSecondFrequency) ++heapChanges;
    }
  }

  std::uint64_t count = 0;                // tones seen
  std::uint64_t first = 0;                // the first tone's first tick
  std::uint64_t wrong = 0;                // tones that differ from the expected one
  std::uint64_t firstWrong = 0;           // the index of the first of them
  ToneRecord firstWrongTone;              // and what it was
  ToneRecord firstWrongExpected;          // and what it should have been
  std::size_t heapAtSecondFrequency = 0;  // bytes in use as the second frequency began
  int heapChanges = 0;                    // later frequencies that began with other figures
};

TEST(BankRunSoak, BankFourteenAtAnHourPerFrequencyKeepsEveryToneOnItsTick) {
  Session s;
  ToneChecker checker;
  s.streamTones([&checker](const ToneRecord& tone) { checker.take(tone); });
  s.limits(100'000'000, 100'000'000);
  s.entry("60").entry("14").press(keys::character('X'));
  const SessionResult result = s.run();
  ASSERT_EQ(result.how, SessionEnd::program);
  EXPECT_EQ(result.programEnd.kind, EndKind::normal);

  const std::uint64_t tones = kBankFourteen.size() * kTonesPerFrequency;
  EXPECT_EQ(checker.count, tones);
  EXPECT_EQ(checker.wrong, 0u) << "first at tone " << checker.firstWrong << ": divisor "
                               << checker.firstWrongTone.divisor << " for " << checker.firstWrongExpected.divisor
                               << ", length " << checker.firstWrongTone.length << ", tick "
                               << checker.firstWrongTone.firstTick << " for " << checker.firstWrongExpected.firstTick;
  // The speaker falls silent on the tick after 29 hours of tones: none lost or gained on the way.
  EXPECT_EQ(s.fastTicks(), checker.first + tones * kTicksPerTone);
  EXPECT_TRUE(s.tones().empty());
  EXPECT_EQ(checker.heapChanges, 0) << "heap in use at the second frequency: " << checker.heapAtSecondFrequency;
}

}  // namespace
}  // namespace tessavox
