/*
 * Copies a stream's samples from the ring into a callback's buffer one cycle at a time, with
 * silence where nothing may be read. begin() resets the stream, publish() and retract() move the
 * bound, and take() advances the claim by the whole cycle, whether or not the ring could fill it.
 * A fade is asked for on one side and gets its starting sample on the other, in the next take()
 * that isn't held.
 */
#include "tone/ring_feed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tessavox {
namespace {

// The stop's fade: a quarter of a cosine, as the renderer's own stop.
float fadeGain(std::uint64_t d, std::uint32_t fadeSamples) {
  if (d >= fadeSamples) return 0.0f;
  return static_cast<float>(std::cos(std::numbers::pi / 2 * static_cast<double>(d) / fadeSamples));
}

}  // namespace

void RingFeed::begin(const StreamSamples& samples) {
  ring_.store(samples.ring, std::memory_order_relaxed);
  mask_.store(samples.mask, std::memory_order_relaxed);
  origin_.store(samples.origin, std::memory_order_relaxed);
  end_.store(0, std::memory_order_relaxed);
  taken_.store(0, std::memory_order_relaxed);
  fadeAsked_.store(0, std::memory_order_relaxed);
  fadeFrom_.store(kNoSample, std::memory_order_relaxed);
  held_.store(false, std::memory_order_seq_cst);
}

void RingFeed::publish(std::uint64_t end) { end_.store(end, std::memory_order_seq_cst); }

std::uint64_t RingFeed::retract(std::uint64_t from) {
  end_.store(from, std::memory_order_seq_cst);
  // The claim can already lie past the new bound: with 32 taken, retract(20) returns 32, and
  // retract(100) returns 100.
  return std::max(from, taken_.load(std::memory_order_seq_cst));
}

void RingFeed::askFade(std::uint32_t fadeSamples) {
  // At least 1, because 0 stands for no fade asked.
  fadeAsked_.store(std::max<std::uint32_t>(fadeSamples, 1), std::memory_order_seq_cst);
}

std::optional<std::uint64_t> RingFeed::fadeEnd() const {
  const std::uint64_t from = fadeFrom_.load(std::memory_order_seq_cst);
  if (from == kNoSample) return std::nullopt;
  return from + fadeAsked_.load(std::memory_order_seq_cst);
}

std::optional<std::uint64_t> RingFeed::take(float* out, std::size_t count) {
  // Held first: begin() sets the rest before it lets go.
  const bool held = held_.load(std::memory_order_seq_cst);
  const std::uint64_t p = taken_.load(std::memory_order_relaxed);
  // Only a stream with nothing taken waits here; once p has moved on, a bound of 0 gives silence
  // but the count continues.
  if (held || (p == 0 && end_.load(std::memory_order_seq_cst) == 0)) {
    std::fill(out, out + count, 0.0f);
    return std::nullopt;
  }
  // The claim comes before the look at the bound: a retract() either sees it, or is seen here.
  const std::uint64_t claim = p + count;
  taken_.store(claim, std::memory_order_seq_cst);
  const std::uint64_t end = end_.load(std::memory_order_seq_cst);

  std::uint64_t fadeFrom = fadeFrom_.load(std::memory_order_relaxed);
  const std::uint32_t fade = fadeAsked_.load(std::memory_order_seq_cst);
  if (fadeFrom == kNoSample && fade != 0) {
    fadeFrom = p;
    fadeFrom_.store(p, std::memory_order_seq_cst);
  }
  // The bound may lie below p after a retract(); the max then makes the readable part empty, so
  // the unsigned differences below can't wrap around.
  const std::uint64_t readable =
      std::max(p, std::min({claim, end, fadeFrom == kNoSample ? kNoSample : fadeFrom + fade}));

  const float* ring = ring_.load(std::memory_order_relaxed);
  const std::uint64_t mask = mask_.load(std::memory_order_relaxed);
  const std::uint64_t origin = origin_.load(std::memory_order_relaxed);
  for (std::uint64_t i = p; i < readable;) {
    const std::uint64_t start = (origin + i) & mask;
    // Copies up to the ring's end, then on from index 0: with origin 250 and mask 255, 12 samples
    // go as 6 and 6.
    const auto run = static_cast<std::size_t>(std::min(readable - i, mask + 1 - start));
    std::memcpy(out + (i - p), ring + start, run * sizeof(float));
    i += run;
  }
  std::fill(out + (readable - p), out + count, 0.0f);
  if (fadeFrom != kNoSample) {
    for (std::uint64_t i = p; i < readable; ++i) out[i - p] *= fadeGain(i - fadeFrom, fade);
  }
  // Counted after the last read of the ring, with release to pair with the acquire in cycles().
  cycles_.store(cycles_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  return p;
}

}  // namespace tessavox
