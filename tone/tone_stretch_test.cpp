/*
 * Checks the conversion between fast ticks and 48 kHz samples, then drives a ToneStretch beside a
 * live ToneGenerator. The stretch begins from a queue view, learns the queued tones, and is told
 * of ticks as the generator runs them.
 */
#include "tone/tone_stretch.h"

#include <gtest/gtest.h>

#include "testing/blocking_waits.h"

namespace tessavox {
namespace {

// The tick grid: floor(k * 2048 * 48000 / 1193180), and its inverse.
TEST(ToneStretchTest, TheTickGridAndItsInverse) {
  EXPECT_EQ(tickStartSample(0), 0u);
  EXPECT_EQ(tickStartSample(1), 82u);
  EXPECT_EQ(tickStartSample(75), 6179u);
  // 59,659 is 1193180 / 20, so the division is exact here: 98304000 / 20 = 4,915,200, with nothing
  // floored away.
  EXPECT_EQ(tickStartSample(59'659), 4'915'200u);
  for (std::uint64_t k = 0; k < 3000; ++k) {
    ASSERT_EQ(ticksBegunBy(tickStartSample(k)), k + 1) << k;
    // Tick 0 starts at sample 0, where subtracting 1 would wrap the unsigned value.
    if (tickStartSample(k) > 0) {
      ASSERT_EQ(ticksBegunBy(tickStartSample(k) - 1), k) << k;
    }
  }
}

// The tones learned from the queue, where each begins, and how a stretch ends.
TEST(ToneStretchTest, LearnsTheTonesAndTellsHowTheStretchEnded) {
  Wakeup wakeup;
  ToneGenerator tones(wakeup);
  BlockingWaits waits(wakeup);
  ToneStretch stretch;
  tones.playTone(440, 1.0f, waits);  // 33 fast ticks
  tones.playTone(880, 1.0f, waits);
  stretch.begin(tones.queueView());
  ASSERT_TRUE(stretch.learn(tones));
  EXPECT_EQ(stretch.knownEndTick(), 66u);
  EXPECT_EQ(stretch.toneStartingAt(0), stretch.firstIndex());
  // Adding 1 promotes to int; the cast wraps 255 + 1 back to 0.
  EXPECT_EQ(stretch.toneStartingAt(33), static_cast<std::uint8_t>(stretch.firstIndex() + 1));
  EXPECT_FALSE(stretch.toneStartingAt(20));
  EXPECT_EQ(stretch.tone(stretch.firstIndex()).endSample(), tickStartSample(33));
  EXPECT_FALSE(stretch.ended(tones));
  // One tick beyond the known end of 66.
  for (int i = 0; i < 67; ++i) {
    tones.onFastTick();
    stretch.ticksRan(1);
  }
  EXPECT_EQ(stretch.ended(tones), StretchEnd::played);

  tones.playTone(440, 1.0f, waits);
  stretch.begin(tones.queueView());
  stretch.learn(tones);
  tones.stopTones();
  EXPECT_EQ(stretch.ended(tones), StretchEnd::stopped);
  // Queued after the stop, so learning must refuse it without a new begin.
  tones.playTone(440, 1.0f, waits);
  EXPECT_FALSE(stretch.learn(tones)) << "another stretch";
}

}  // namespace
}  // namespace tessavox
