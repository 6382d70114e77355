// ctest label "threads": the hand-over is tried with a callback on a thread of its own too.
#include "tone/ring_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace tessavox {
namespace {

// A ring of 256 samples whose stream sample i holds i + 1 (0 is silence), its sample 0 at `origin`.
struct Ring {
  explicit Ring(std::uint64_t origin = 0) : storage(256) {
    for (std::uint64_t i = 0; i < storage.size(); ++i) storage[(origin + i) & 255] = static_cast<float>(i + 1);
    samples = StreamSamples{storage.data(), 255, origin};
  }
  std::vector<float> storage;
  StreamSamples samples;
};

// What one cycle gives out, after the steps before it.
struct TakeCase {
  const char* name;
  std::uint64_t origin;     // the ring's index of sample 0
  std::uint64_t published;  // the bound
  std::size_t before;       // samples taken by cycles before (of 16 at a time)
  std::size_t count;        // the cycle's samples
  bool held;                // hold() before the cycle
  std::optional<std::uint64_t> first;
  std::vector<float> expected;  // what the cycle gives out (stream sample + 1, or 0)
  std::uint64_t takenAfter;
};

std::vector<float> run(std::uint64_t from, std::uint64_t to) {
  std::vector<float> v;
  for (std::uint64_t i = from; i < to; ++i) v.push_back(static_cast<float>(i + 1));
  return v;
}
std::vector<float> join(std::vector<float> a, std::size_t zeros) {
  a.insert(a.end(), zeros, 0.0f);
  return a;
}

TEST(RingFeed, EachCycleTakesTheRingBelowTheBoundAndSilenceAfterIt) {
  const TakeCase cases[] = {
      {"nothing published: silence, and the stream has not begun", 0, 0, 0, 8, false, std::nullopt, join({}, 8), 0},
      {"the first cycle from sample 0", 0, 100, 0, 8, false, 0, run(0, 8), 8},
      {"the bound within the cycle: silence after it, and the count goes on", 0, 20, 16, 8, false, 16,
       join(run(16, 20), 4), 24},
      {"all past the bound: silence", 0, 20, 32, 8, false, 32, join({}, 8), 40},
      {"across the ring's end", 250, 100, 0, 12, false, 0, run(0, 12), 12},
      {"held: silence, nothing taken", 0, 100, 16, 8, true, std::nullopt, join({}, 8), 16},
  };
  for (const TakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ring ring(c.origin);
    RingFeed feed;
    feed.begin(ring.samples);
    feed.publish(c.published);
    std::vector<float> out(16);
    for (std::size_t done = 0; done < c.before; done += 16) feed.take(out.data(), 16);
    if (c.held) feed.hold();
    out.assign(c.count, -1.0f);
    EXPECT_EQ(feed.take(out.data(), c.count), c.first);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(feed.taken(), c.takenAfter);
  }
}

TEST(RingFeed, BeginStartsAStreamAfreshAfterAHold) {
  Ring ring;
  RingFeed feed;
  feed.begin(ring.samples);
  feed.publish(100);
  std::vector<float> out(16);
  feed.take(out.data(), 16);
  feed.hold();
  feed.begin(ring.samples);
  EXPECT_EQ(feed.taken(), 0u);
  EXPECT_EQ(feed.take(out.data(), 16), std::nullopt) << "nothing published yet";
  feed.publish(100);
  EXPECT_EQ(feed.take(out.data(), 16), 0u);
  EXPECT_EQ(out, run(0, 16));
}

// The stop: the next cycle fades from its own first sample, whatever it is, then gives silence.
TEST(RingFeed, TheStopFadesFromTheNextCyclesFirstSample) {
  Ring ring;
  RingFeed feed;
  feed.begin(ring.samples);
  feed.publish(200);
  std::vector<float> out(32);
  feed.take(out.data(), 24);
  EXPECT_EQ(feed.fadeEnd(), std::nullopt);
  feed.askFade(16);
  EXPECT_EQ(feed.fadeEnd(), std::nullopt) << "no cycle has begun it yet";
  EXPECT_EQ(feed.take(out.data(), 32), 24u);
  EXPECT_EQ(feed.fadeEnd(), 40u);
  for (std::size_t j = 0; j < 32; ++j) {
    SCOPED_TRACE(j);
    const double gain = j < 16 ? std::cos(std::numbers::pi / 2 * static_cast<double>(j) / 16) : 0.0;
    EXPECT_FLOAT_EQ(out[j], static_cast<float>((24 + j + 1) * gain));
  }
  EXPECT_EQ(out[0], 25.0f) << "the fade begins at full level";
  feed.take(out.data(), 32);
  EXPECT_EQ(out, join({}, 32)) << "silence after the fade";
  EXPECT_EQ(feed.fadeEnd(), 40u);
}

// retract(): what the callback has claimed stays as it was; below the new bound it takes only what
// was published before, and the samples made again from the returned one on.
TEST(RingFeed, RetractReturnsTheFirstSampleNotTaken) {
  Ring ring;
  RingFeed feed;
  feed.begin(ring.samples);
  feed.publish(200);
  std::vector<float> out(16);
  feed.take(out.data(), 16);
  feed.take(out.data(), 16);
  EXPECT_EQ(feed.retract(20), 32u) << "the callback took past it";
  EXPECT_EQ(feed.retract(100), 100u) << "not yet taken";
  feed.take(out.data(), 16);  // 32..47, below the new bound
  EXPECT_EQ(out, run(32, 48));
  for (int i = 0; i < 3; ++i) feed.take(out.data(), 16);  // 48..95
  feed.take(out.data(), 16);                              // 96..111: the bound at 100
  EXPECT_EQ(out, join(run(96, 100), 12));
  ring.storage[112] = -1.0f;
  feed.publish(150);
  feed.take(out.data(), 16);
  EXPECT_EQ(out[0], -1.0f) << "made again, and published";
}

// The callback on a thread of its own, as the library's data thread, while the sound clock makes
// the end again and again: no sample it gives out is one that a retract() said it had not taken
// and that was then made again. Each round tags what it makes; a sample given out with a tag older
// than a round that made it again from at or before it is a fault (and ThreadSanitizer sees any
// read of a sample while it is made).
TEST(RingFeed, TheCallbackNeverGivesOutASampleMadeAgainAfterRetract) {
  constexpr std::uint64_t kRing = 1 << 16;
  constexpr int kRounds = 3000;
  constexpr std::uint64_t kStep = 300;  // each round makes this many from where it may
  constexpr std::uint64_t kRedo = 100;  // ... after asking for the last this many again
  std::vector<float> storage(kRing, 0.0f);
  const auto value = [](std::uint64_t i, int round) { return static_cast<float>((i % 1000) * 10000 + round + 1); };
  RingFeed feed;
  feed.begin(StreamSamples{storage.data(), kRing - 1, 0});

  std::vector<float> given(kRounds * kStep + 1024 * 64, 0.0f);
  std::atomic<bool> stop{false};
  std::thread callback([&] {
    float out[64];
    while (!stop.load(std::memory_order_acquire)) {
      // A device asks at its own pace; this one keeps near the bound, where the races are.
      if (feed.taken() > feed.published() + 32) {
        std::this_thread::yield();
        continue;
      }
      if (const auto first = feed.take(out, 64)) {
        if (*first + 64 > given.size()) break;
        std::copy(out, out + 64, given.begin() + static_cast<std::ptrdiff_t>(*first));
      }
      std::this_thread::yield();
    }
  });

  std::vector<int> latest(given.size(), -1);  // the last round that made sample i again from at or before it
  std::uint64_t end = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The clock keeps just ahead of the callback, as a renderer that is late: the end it makes
    // again is where the callback takes.
    while (end > feed.taken() + kStep / 2) std::this_thread::yield();
    const std::uint64_t from = end > kRedo ? end - kRedo : 0;
    const std::uint64_t kept = feed.retract(from);
    ASSERT_GE(kept, from);
    for (std::uint64_t i = kept; i < kept + kStep; ++i) {
      storage[i & (kRing - 1)] = value(i, round);
      latest[i] = round;
    }
    end = kept + kStep;
    feed.publish(end);
  }
  stop.store(true, std::memory_order_release);
  callback.join();

  const std::uint64_t taken = std::min<std::uint64_t>(feed.taken(), end);
  // Once the callback has claimed a sample, no round makes it again: what it gave out is the last
  // round's.
  int faults = 0;
  std::uint64_t sounded = 0;
  for (std::uint64_t i = 0; i < taken; ++i) {
    if (given[i] == 0.0f) continue;  // silence: the callback was past the bound
    ++sounded;
    const auto v = static_cast<std::uint64_t>(given[i]);
    const int round = static_cast<int>(v % 10000) - 1;
    if (v / 10000 != i % 1000 || round != latest[i]) ++faults;
  }
  EXPECT_EQ(faults, 0);
  EXPECT_GT(sounded, kRounds * (kStep - kRedo) / 4) << "the callback took little: the test tried little";
}

}  // namespace
}  // namespace tessavox
