#include "tone/sound_renderer.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/blocking_waits.h"

namespace tessavox {
namespace {

// A route that pulls: its callback has taken `taken` samples of the end made before the renderer
// makes it again.
class PullingRoute final : public SoundRoute {
 public:
  explicit PullingRoute(std::uint64_t taken) : taken_(taken) {}
  const char* name() const override { return "pulling"; }
  bool hasPosition() const override { return true; }
  bool pulls() const override { return true; }
  bool open(const StreamSamples&) override { return true; }
  std::uint64_t retract(std::uint64_t from) override { return from + taken_; }
  void write(std::uint64_t, std::uint64_t, std::uint64_t) override {}
  std::optional<std::uint64_t> heard() const override { return std::nullopt; }
  bool lost() const override { return false; }
  void close() override {}

 private:
  std::uint64_t taken_;
};

class SoundRendererTest : public ::testing::Test {
 protected:
  // Queues a tone of `hz` for `ticks` fast ticks... (2.275 clock ticks are 75 fast ticks).
  void queue(std::int16_t hz) { tones.playTone(hz, 2.275f, waits); }
  // The samples of [from, to) as made.
  std::vector<float> made(std::uint64_t from, std::uint64_t to) const {
    std::vector<float> v;
    for (std::uint64_t i = from; i < to; ++i) v.push_back(renderer.at(i));
    return v;
  }
  // What one wave makes of `tones` back to back from silence, then `silence` samples of silence.
  static std::vector<float> direct(const std::vector<std::uint16_t>& divisors, std::size_t silence) {
    SquareWave wave(kSampleRateHz);
    std::vector<float> out;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < divisors.size(); ++i) {
      const std::uint64_t end = tickStartSample(75 * (i + 1));
      std::vector<float> piece(end - at);
      wave.render(piece.data(), piece.size(), SpeakerState{true, divisors[i]});
      out.insert(out.end(), piece.begin(), piece.end());
      at = end;
    }
    std::vector<float> rest(silence);
    wave.render(rest.data(), rest.size(), SpeakerState{});
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }

  // A stretch of one 440 Hz tone begun on a stream from its first sample, made as far ahead as the
  // renderer goes.
  void makeOneTone() {
    queue(440);
    stretch.begin(tones.queueView());
    stretch.learn(tones);
    renderer.beginStretch();
    renderer.beginStream(0, stretch.firstIndex(), nullptr);
    renderer.render(stretch, SoundRenderer::kAheadSamples);
  }

  Wakeup wakeup;
  ToneGenerator tones{wakeup};
  BlockingWaits waits{wakeup};
  ToneStretch stretch;
  SoundRenderer renderer;
};

// The known tones, then the end of the sound as a fade into silence; a tone that follows makes
// the end again from where the known tones ended, as one wave would have made it.
TEST_F(SoundRendererTest, MakesTheKnownTonesAndTheEndAgainWhenAToneFollows) {
  makeOneTone();
  const std::uint64_t firstEnd = tickStartSample(75);
  ASSERT_TRUE(renderer.allMade(stretch));
  const std::optional<NewSamples> first = renderer.takeNew();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->from, 0u);
  EXPECT_EQ(first->firm, firstEnd);
  EXPECT_GT(first->end, firstEnd);
  EXPECT_LE(first->end, firstEnd + 16 * SoundRenderer::kTailPieceSamples);
  EXPECT_EQ(made(0, first->end), direct({kTimerClockHz / 440}, first->end - firstEnd));
  EXPECT_FALSE(renderer.takeNew()) << "nothing new";

  queue(880);
  stretch.learn(tones);
  renderer.render(stretch, SoundRenderer::kAheadSamples);
  const std::optional<NewSamples> second = renderer.takeNew();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->from, firstEnd) << "made again from the end of the known tones";
  const std::uint64_t end = second->end;
  EXPECT_EQ(made(0, end), direct({kTimerClockHz / 440, kTimerClockHz / 880}, end - tickStartSample(150)));
}

// A route that pulls had taken part of the end already: those samples stay as they were heard, and
// the tone that follows begins after them.
TEST_F(SoundRendererTest, WhatAPullingRouteTookOfTheEndStays) {
  PullingRoute route(100);
  queue(440);
  stretch.begin(tones.queueView());
  stretch.learn(tones);
  renderer.beginStretch();
  renderer.beginStream(0, stretch.firstIndex(), &route);
  renderer.render(stretch, SoundRenderer::kAheadSamples);
  renderer.takeNew();
  const std::uint64_t firstEnd = tickStartSample(75);
  const std::vector<float> tail = made(firstEnd, firstEnd + 100);
  queue(880);
  stretch.learn(tones);
  renderer.render(stretch, SoundRenderer::kAheadSamples);
  const std::optional<NewSamples> next = renderer.takeNew();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->from, firstEnd + 100);
  EXPECT_EQ(made(firstEnd, firstEnd + 100), tail);
  float loudest = 0;
  for (const float v : made(firstEnd + 100, tickStartSample(150))) loudest = std::max(loudest, std::abs(v));
  EXPECT_GT(loudest, 0.2f) << "the second tone sounds after them";
}

// A stop fades out from its sample, with silence after the fade, and all of it is final.
TEST_F(SoundRendererTest, AStopFadesOutFromItsSample) {
  makeOneTone();
  renderer.takeNew();
  const std::uint64_t from = 3000;
  const auto fade = static_cast<std::uint64_t>(renderer.fadeSamples());
  const float atFrom = renderer.at(from);
  EXPECT_EQ(renderer.fadeOutFrom(from), from + fade);
  EXPECT_EQ(renderer.at(from), atFrom) << "the fade begins at full level";
  for (std::uint64_t i = from + fade; i < renderer.made(); ++i) ASSERT_EQ(renderer.at(i), 0.0f) << i;
  const std::optional<NewSamples> faded = renderer.takeNew();
  ASSERT_TRUE(faded);
  EXPECT_EQ(faded->from, from);
  EXPECT_EQ(faded->firm, faded->end) << "nothing is made again after a stop";
}

}  // namespace
}  // namespace tessavox
