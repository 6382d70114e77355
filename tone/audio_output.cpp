#include "tone/audio_output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <system_error>

#include "runtime/os.h"
#include "runtime/program_end.h"

namespace tessavox {
namespace {

// Fast tick k begins at sample floor(k * 2048 * 48000 / 1193180) = floor(k * 4915200 / 59659).
constexpr std::uint64_t kTickNumerator = std::uint64_t{kCyclesPerFastTick} * AudioOutput::kSampleRateHz / 20;
constexpr std::uint64_t kTickDenominator = kTimerClockHz / 20;
static_assert(kTickNumerator * 20 == std::uint64_t{kCyclesPerFastTick} * AudioOutput::kSampleRateHz &&
              kTickDenominator * 20 == kTimerClockHz);
static_assert((AudioOutput::kRingSamples & (AudioOutput::kRingSamples - 1)) == 0);

// The samples of silence made at a time after the known tones, until the fade has died away.
constexpr std::size_t kTailPiece = 256;

std::uint64_t tickStart(std::uint64_t tick) { return tick * kTickNumerator / kTickDenominator; }

std::chrono::steady_clock::time_point steadyAt(std::int64_t ns) {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace

AudioOutput::AudioOutput(ToneGenerator& tones, std::unique_ptr<SoundRoute> route, AudioOptions options)
    : tones_(tones), soundRoute_(std::move(route)), options_(options) {
  tones_.setQueueListener(this);
}

AudioOutput::~AudioOutput() {
  stop();
  tones_.setQueueListener(nullptr);
}

void AudioOutput::start() {
  if (thread_.joinable()) return;
  try {
    ring_.assign(kRingSamples, 0.0f);
    wave_ = std::make_unique<SquareWave>(kSampleRateHz);
    saved_ = std::make_unique<SquareWave>(*wave_);
  } catch (const std::bad_alloc&) {
    fatalError(error::outOfMemory);
  }
  stopping_.store(false, std::memory_order_release);
  route_.store(AudioRoute::asleep, std::memory_order_release);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    route_.store(AudioRoute::stopped, std::memory_order_release);
    fatalError(error::outOfMemory);
  }
}

void AudioOutput::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(wakeMutex_);
    stopping_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  thread_.join();
  route_.store(AudioRoute::stopped, std::memory_order_release);
}

void AudioOutput::toneQueued(bool startedPlayer) {
  // The silent clock needs no word of a tone that follows one that sounds: the tick it sleeps for
  // is the same, and it takes the tone then.
  if (!startedPlayer && !makingSound_.load(std::memory_order_acquire)) return;
  {
    const std::lock_guard lock(wakeMutex_);
    ++queued_;
  }
  wake_.notify_all();
}

void AudioOutput::tonesStopped() {
  if (!makingSound_.load(std::memory_order_acquire)) return;
  {
    const std::lock_guard lock(wakeMutex_);
    ++queued_;
  }
  wake_.notify_all();
}

void AudioOutput::run() {
  if (soundRoute_) soundRoute_->prepare();
  for (;;) {
    route_.store(AudioRoute::asleep, std::memory_order_release);
    {
      // Nothing sounds: no stream is open and nothing runs until playTone starts the player.
      std::unique_lock lock(wakeMutex_);
      wake_.wait(lock, [this] { return stopping_.load(std::memory_order_acquire) || tones_.playing(); });
      seenQueued_ = queued_;
    }
    if (stopping_.load(std::memory_order_acquire)) break;
    playStretch();
  }
}

bool AudioOutput::learn() {
  const QueueView view = tones_.queueView();
  if (view.stretch != stretch_) return false;
  while (nextIndex_ != view.tail) {
    const QueuedTone tone = tones_.queuedTone(nextIndex_);
    known_[nextIndex_ % ToneGenerator::kRoom] = Known{knownEndTick_, tone.length, tone.divisor};
    knownEndTick_ += tone.length;
    ++nextIndex_;
  }
  return true;
}

std::optional<std::uint8_t> AudioOutput::toneStartingAt(std::uint32_t tick) const {
  for (std::uint8_t i = nextIndex_;
       i != firstIndex_ && static_cast<std::uint8_t>(nextIndex_ - i) < ToneGenerator::kRoom;) {
    --i;
    const Known& k = known_[i % ToneGenerator::kRoom];
    if (k.startTick == tick) return i;
    if (k.startTick < tick) break;
  }
  return std::nullopt;
}

void AudioOutput::renderSamples(std::uint64_t at, std::size_t count, SpeakerState speaker) {
  while (count > 0) {
    const std::size_t start = static_cast<std::size_t>(at & (kRingSamples - 1));
    const std::size_t run = std::min<std::size_t>(count, kRingSamples - start);
    wave_->render(&ring_[start], run, speaker);
    at += run;
    count -= run;
  }
}

void AudioOutput::render(std::uint64_t heard) {
  const std::uint64_t limit = std::max(heard, origin_) + kAheadSamples;
  while (rendered_ < limit) {
    if (renderIndex_ == nextIndex_) {
      // The end of the known tones: made as the end of the sound, and made again should a tone follow.
      if (!tailOut_) {
        *saved_ = *wave_;
        std::uint64_t at = rendered_;
        do {
          renderSamples(at, kTailPiece, SpeakerState{});
          at += kTailPiece;
        } while (!wave_->silent() && at - rendered_ < 16 * kTailPiece);
        tailEnd_ = at;
        tailOut_ = true;
      }
      return;
    }
    const Known& k = known_[renderIndex_ % ToneGenerator::kRoom];
    const std::uint64_t toneEnd = tickStart(std::uint64_t{k.startTick} + k.length);
    if (rendered_ >= toneEnd) {
      ++renderIndex_;
      continue;
    }
    if (tailOut_) {
      *wave_ = *saved_;
      tailOut_ = false;
      // A pulling route's callback may have taken a part of the end already: that part stays as it
      // was, and the tone goes on after it, on its own phase.
      const std::uint64_t kept = soundRoute_->retract(rendered_ - origin_) + origin_;
      if (kept > rendered_) {
        std::array<float, kTailPiece> skipped{};
        for (std::uint64_t at = rendered_; at < kept;) {
          const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(kTailPiece, kept - at));
          wave_->render(skipped.data(), run, SpeakerState{true, k.divisor});
          at += run;
        }
        rendered_ = std::min(kept, toneEnd);
      }
      dirtyFrom_ = std::min(dirtyFrom_, rendered_);
      continue;
    }
    const std::uint64_t to = std::min(toneEnd, limit);
    renderSamples(rendered_, static_cast<std::size_t>(to - rendered_), SpeakerState{true, k.divisor});
    rendered_ = to;
  }
}

void AudioOutput::writeToRoute() {
  // A clock of its own needs the silence after the end to run on.
  const std::uint64_t end = tailOut_ ? tailEnd_ : rendered_;
  if (dirtyFrom_ >= end) return;
  soundRoute_->write(dirtyFrom_ - origin_, end - origin_, rendered_ - origin_);
  dirtyFrom_ = end;
  if (soundRoute_->lost()) {
    const std::int64_t now = steadyNs();
    goSilent(now, heardNow(now));
  }
}

bool AudioOutput::openStream(std::uint32_t tick, std::uint8_t index) {
  route_.store(AudioRoute::opening, std::memory_order_release);
  origin_ = tickStart(tick);
  if (!soundRoute_->open(StreamSamples{ring_.data(), kRingSamples - 1, origin_})) return false;
  onRoute_ = true;
  makingSound_.store(true, std::memory_order_release);
  positioned_ = soundRoute_->hasPosition();
  heard_.reset();
  openedNs_ = steadyNs();
  steadyNs_ = steadyNs();
  steadySample_ = origin_;
  // A stream that takes over in the middle of a stretch begins from silence, with the tone at `tick`.
  if (tick != 0) wave_->reset();
  rendered_ = origin_;
  renderIndex_ = index;
  tailOut_ = false;
  dirtyFrom_ = origin_;
  route_.store(AudioRoute::device, std::memory_order_release);
  render(origin_);
  writeToRoute();
  return true;
}

void AudioOutput::goSilent(std::int64_t nowNs, std::uint64_t atSample) {
  if (onRoute_) soundRoute_->close();
  onRoute_ = false;
  makingSound_.store(false, std::memory_order_release);
  positioned_ = false;
  steadyNs_ = nowNs;
  steadySample_ = atSample;
  nextTryNs_ = nowNs + std::int64_t{options_.retryIntervalMs} * 1'000'000;
  route_.store(AudioRoute::paced, std::memory_order_release);
}

std::uint64_t AudioOutput::heardNow(std::int64_t nowNs) {
  if (onRoute_ && positioned_) {
    // A route with a position keeps to its own clock.
    soundRoute_->service(0);
    const std::optional<std::uint64_t> raw = soundRoute_->heard();
    // The end is near: no tone known after the one that sounds, and its end within a tenth of a second.
    const bool drained =
        tailOut_ && renderIndex_ == nextIndex_ && origin_ + heard_.lastReading() + kSampleRateHz / 10 >= rendered_;
    if (drained && heard_.stillFor(nowNs) > kDrainedStallNs && (!raw || *raw <= heard_.lastReading())) {
      return origin_ + heard_.coast(nowNs);
    }
    const bool stalled = heard_.moving() ? heard_.stillFor(nowNs) > kStallNs : nowNs - openedNs_ > kStallNs;
    if (raw && !stalled) return origin_ + heard_.update(*raw, nowNs);
    // No reading just now (a server's timing after its buffer was written over): the estimate runs on.
    if (!raw && !stalled && !soundRoute_->lost()) return origin_ + heard_.at(nowNs);
    // Lost: the silent clock goes on from where the route's clock would stand now.
    const std::uint64_t at = origin_ + heard_.at(nowNs);
    goSilent(nowNs, at);
    return at;
  }
  if (nowNs <= steadyNs_) return steadySample_;
  return steadySample_ + static_cast<std::uint64_t>(static_cast<double>(nowNs - steadyNs_) * kSampleRateHz *
                                                    options_.steadySpeed / 1e9);
}

std::int64_t AudioOutput::timeOf(std::uint64_t sample, std::int64_t nowNs) {
  if (onRoute_ && positioned_) return heard_.timeOf(sample > origin_ ? sample - origin_ : 0, nowNs);
  if (sample <= steadySample_) return nowNs;
  return steadyNs_ + static_cast<std::int64_t>(std::ceil(static_cast<double>(sample - steadySample_) * 1e9 /
                                                         (kSampleRateHz * options_.steadySpeed)));
}

void AudioOutput::waitFor(std::uint64_t sample, bool wakeOnEvents) {
  const std::int64_t now = steadyNs();
  // A microsecond more: the estimate has passed the sample when it wakes, not just reached it. A
  // clock held back by its last reading looks again in a millisecond.
  const std::int64_t at = timeOf(sample, now);
  const std::int64_t due = at <= now ? now + 1'000'000 : at + 1'000;
  if (!wakeOnEvents) {
    std::this_thread::sleep_until(steadyAt(due));
    return;
  }
  std::unique_lock lock(wakeMutex_);
  wake_.wait_until(lock, steadyAt(due),
                   [this] { return stopping_.load(std::memory_order_acquire) || queued_ != seenQueued_; });
  seenQueued_ = queued_;
}

// The ticks whose samples have been heard; the ticks a plan lets run early run with them. A silent
// stretch tries its route again on a tone boundary, and `now` moves on if it fails there.
void AudioOutput::runHeardTicks(std::uint64_t heard, std::uint64_t delay, std::int64_t& now) {
  for (bool more = true; more;) {
    const TickPlan plan = tones_.nextTicks();
    more = plan.due != 0 && heard >= tickStart(std::uint64_t{ticksRun_} + plan.due - 1) + delay;
    for (std::uint32_t i = 0; more && i < plan.count; ++i) {
      // Silent: the route is tried again on a tone boundary, where a new stream can begin.
      if (!onRoute_ && soundRoute_ != nullptr && now >= nextTryNs_) {
        if (const auto index = toneStartingAt(ticksRun_)) {
          if (openStream(ticksRun_, *index)) {
            more = false;
            break;
          }
          goSilent(steadyNs(), heard);
          now = steadyNs();
        }
      }
      tones_.onFastTick();
      ++ticksRun_;
    }
    if (onRoute_ && positioned_ && !more) break;
  }
}

// The stream's sample at which the sound clock must look again: the next tick that matters, the
// next piece of a long tone, or when the route wants to hand over more; kNoSample for none.
std::uint64_t AudioOutput::nextWake(std::uint64_t delay) const {
  const TickPlan plan = tones_.nextTicks();
  std::uint64_t wake = plan.due != 0 ? tickStart(std::uint64_t{ticksRun_} + plan.due - 1) + delay : kNoSample;
  // A long tone is made piece by piece, half the look-ahead at a time.
  if (onRoute_ && renderIndex_ != nextIndex_ && rendered_ > kAheadSamples / 2) {
    wake = std::min(wake, rendered_ - kAheadSamples / 2);
  }
  if (onRoute_) {
    const std::uint64_t by = soundRoute_->serviceBy();
    if (by != kNoSample) wake = std::min(wake, origin_ + by);
  }
  return wake;
}

void AudioOutput::playStretch() {
  const QueueView view = tones_.queueView();
  stretch_ = view.stretch;
  firstIndex_ = nextIndex_ = view.head;
  knownEndTick_ = 0;
  ticksRun_ = 0;
  samplesDone_.store(0, std::memory_order_release);
  wave_->reset();
  learn();
  onRoute_ = false;
  positioned_ = false;
  if (soundRoute_ == nullptr || !openStream(0, view.head)) goSilent(steadyNs(), 0);
  const std::uint64_t delay = static_cast<std::uint64_t>(wave_->delaySamples());

  for (;;) {
    std::int64_t now = steadyNs();
    std::uint64_t heard = heardNow(now);
    if (!learn() || stopping_.load(std::memory_order_acquire)) {
      endStretch(End::stopped);
      return;
    }
    if (onRoute_) {
      render(heard);
      writeToRoute();
    }
    runHeardTicks(heard, delay, now);
    samplesDone_.store(heard, std::memory_order_release);
    if (onRoute_ && !positioned_) {
      soundRoute_->service(heard - origin_);
      if (soundRoute_->lost()) goSilent(now, heard);
    }

    const QueueView after = tones_.queueView();
    if (after.stretch != stretch_ || !after.playing) {
      const bool played = after.stretch == stretch_ && learn() && ticksRun_ == knownEndTick_ + 1;
      endStretch(played ? End::played : End::stopped);
      return;
    }
    const std::uint64_t wake = nextWake(delay);
    if (wake == kNoSample) continue;
    waitFor(wake, true);
  }
}

void AudioOutput::endStretch(End end) {
  if (!onRoute_) return;
  const std::int64_t now = steadyNs();
  const std::uint64_t heard = heardNow(now);
  if (!onRoute_) return;
  const std::uint64_t made = tailOut_ ? tailEnd_ : rendered_;
  std::uint64_t last = tailOut_ ? tailEnd_ : rendered_;
  if (end == End::stopped && soundRoute_->pulls()) {
    // A pulling route fades from the first sample its callback takes after the stop.
    if (const auto fadeEnd = soundRoute_->fadeOut(static_cast<std::uint32_t>(wave_->fadeSamples()))) {
      last = origin_ + *fadeEnd;
    }
  } else if (end == End::stopped) {
    // The fade, from just after what is heard; the sound after it is taken back.
    const std::uint64_t from = std::max(heard + (positioned_ ? kStopMarginSamples : 0), origin_);
    const auto fade = static_cast<std::uint64_t>(wave_->fadeSamples());
    if (from < made) {
      for (std::uint64_t i = from; i < made; ++i) {
        const std::uint64_t d = i - from;
        const float gain =
            d < fade ? static_cast<float>(std::cos(std::numbers::pi / 2 * static_cast<double>(d) / fade)) : 0.0f;
        ring_[i & (kRingSamples - 1)] *= gain;
      }
      soundRoute_->write(from - origin_, made - origin_, made - origin_);
    }
    last = std::min(last, from + fade);
  } else {
    // The end as it stands is the end: a route still holding it back hands it over now.
    soundRoute_->write(made - origin_, made - origin_, made - origin_);
  }
  // Let the end be heard before the stream closes, on the clock as it stood: a server's own clock
  // has no time for a while after its buffer was written over.
  std::this_thread::sleep_until(steadyAt(std::min(timeOf(last, now), now + 200'000'000)));
  if (onRoute_ && !positioned_) soundRoute_->service(last - origin_);
  if (onRoute_ && end == End::played) {
    soundRoute_->finish();
  } else if (onRoute_) {
    soundRoute_->close();
  }
  onRoute_ = false;
  positioned_ = false;
  makingSound_.store(false, std::memory_order_release);
}

}  // namespace tessavox
