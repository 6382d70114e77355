#include "tone/audio_output.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "runtime/os.h"
#include "runtime/program_end.h"

namespace tessavox {
namespace {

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
    renderer_ = std::make_unique<SoundRenderer>();
  } catch (const std::bad_alloc&) {
    fatalError(error::outOfMemory);
  }
  clock_.emplace(options_.steadySpeed, static_cast<std::uint64_t>(renderer_->delaySamples()));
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

void AudioOutput::notifyClock() {
  {
    const std::lock_guard lock(wakeMutex_);
    ++queued_;
  }
  wake_.notify_all();
}

void AudioOutput::toneQueued(bool startedPlayer) {
  // The silent clock needs no word of a tone that follows one that sounds: the tick it sleeps for
  // is the same, and it takes the tone then. Nor does a stream whose ticks the waits run: the wait
  // that follows the queueing makes the tone.
  if (startedPlayer || (makingSound_.load(std::memory_order_acquire) && !waitsRun_.load(std::memory_order_acquire))) {
    notifyClock();
  }
}

void AudioOutput::tonesStopped() {
  if (makingSound_.load(std::memory_order_acquire)) notifyClock();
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

void AudioOutput::playStretch() {
  std::optional<std::int64_t> next;
  {
    const std::lock_guard lock(tickMutex_);
    beginStretch();
    waitsRun_.store(waitsMayLook(), std::memory_order_release);
    next = soundClockLook();
  }
  while (next) {
    waitUntil(*next);
    const std::lock_guard lock(tickMutex_);
    next = soundClockLook();
  }
  waitsRun_.store(false, std::memory_order_release);
}

// Whether the main thread's waits may run the ticks, and so make the looks between them: without
// a route, or on one whose looks never wait.
bool AudioOutput::waitsMayLook() const {
  return waitsRunTicks_ && (soundRoute_ == nullptr || soundRoute_->looksReturnAtOnce());
}

// A look of the sound clock's thread, with the tickMutex_ held, and when it looks next: when the
// ticks or the route need it; while the waits run the ticks and make the route's looks, long after,
// in case none does. Nothing once the stretch has ended.
std::optional<std::int64_t> AudioOutput::soundClockLook() {
  const std::optional<std::int64_t> wake = lookAgain(Looker::soundClock);
  if (!wake || !waitsRun_.load(std::memory_order_acquire)) return wake;
  return *wake > SoundClock::kNoWakeNs - kStandByNs ? SoundClock::kNoWakeNs : *wake + kStandByNs;
}

// A look of the sound clock, step by step: what is heard, the tones queued since, their samples,
// the ticks heard; when to look again, for the ticks or for the route's sake, or nothing once the
// stretch has ended. What may wait (ending the stretch on a route, opening a stream) a wait leaves
// to the sound clock's thread.
std::optional<std::int64_t> AudioOutput::lookAgain(Looker who) {
  const ClockStep heard = readClock(steadyNs());
  if (!stretch_.learn(tones_) || stopping_.load(std::memory_order_acquire)) {
    if (who == Looker::waits && onRoute_) return leaveToSoundClock();
    endStretch(StretchEnd::stopped);
    return std::nullopt;
  }
  makeSound(heard.sample, heard.routeSample);
  runHeardTicks(heard, steadyNs(), who);
  samplesDone_.store(heard.sample, std::memory_order_release);
  if (const std::optional<StretchEnd> end = stretch_.ended(tones_)) {
    if (who == Looker::waits && onRoute_) return leaveToSoundClock();
    endStretch(*end);
    return std::nullopt;
  }
  const std::int64_t now = steadyNs();
  const std::uint64_t tick = nextTickSample();
  const std::uint64_t forRoute = nextRouteSample();
  if (tick == kNoSample && forRoute == kNoSample) return now;
  return std::min(clock_->lookFor(tick, now), clock_->wakeFor(forRoute, now));
}

// A look of the waits finds what the sound clock's thread must do: it is woken for it, and the
// waits look again once it has.
std::optional<std::int64_t> AudioOutput::leaveToSoundClock() {
  notifyClock();
  return steadyNs() + kStartLookNs;
}

std::optional<std::int64_t> AudioOutput::runDueTicks() {
  if (!waitsRun_.load(std::memory_order_acquire)) {
    // A stretch the sound clock's thread has not taken up yet: looked at again in a millisecond.
    const bool starting = waitsMayLook() && route() != AudioRoute::stopped && tones_.playing();
    if (starting) return steadyNs() + kStartLookNs;
    return std::nullopt;
  }
  std::unique_lock lock(tickMutex_, std::try_to_lock);
  // The sound clock's thread runs them just now.
  if (!lock.owns_lock()) return steadyNs() + kStartLookNs;
  if (!waitsRun_.load(std::memory_order_acquire)) return std::nullopt;
  // The waits look again for the route's sake too: a look the sound clock's thread slept for
  // would mostly find that a tone queued meanwhile had put off what it was for.
  const std::optional<std::int64_t> next = lookAgain(Looker::waits);
  if (!next) {
    // The stretch has ended: the sound clock's thread goes to sleep until the next.
    waitsRun_.store(false, std::memory_order_release);
    notifyClock();
    return std::nullopt;
  }
  if (*next == SoundClock::kNoWakeNs) return std::nullopt;
  return next;
}

void AudioOutput::beginStretch() {
  const QueueView view = tones_.queueView();
  stretch_.begin(view);
  stretch_.learn(tones_);
  samplesDone_.store(0, std::memory_order_release);
  renderer_->beginStretch();
  onRoute_ = false;
  // The stretch begins once its stream is open, or once opening it has failed.
  const bool opened = soundRoute_ != nullptr && openStream(0, view.head);
  if (!opened || !soundRoute_->hasPosition()) clock_->runSteady(0, steadyNs());
  if (!opened) setAside(steadyNs());
}

// The route acts on its own time, then tells what it hears; the clock decides what that means.
ClockStep AudioOutput::readClock(std::int64_t nowNs) {
  RouteReading reading;
  if (onRoute_) {
    const std::uint64_t at = clock_->sampleAt(nowNs);
    soundRoute_->service(at > origin_ ? at - origin_ : 0);
    if (clock_->source() != ClockSource::steady) reading.heard = soundRoute_->heard();
    reading.lost = soundRoute_->lost();
    if (renderer_->allMade(stretch_)) reading.knownEnd = renderer_->rendered();
  }
  const ClockStep step = clock_->step(reading, nowNs);
  if (step.setAside) setAside(nowNs);
  return step;
}

// The sound ahead of what is heard; while the clock runs ahead of a route that stands, no further
// ahead of the route than the ring keeps what it has still to take.
void AudioOutput::makeSound(std::uint64_t heard, std::uint64_t routeHeard) {
  if (!onRoute_) return;
  // A route far behind the ticks (it coasts) would have its tones forgotten before they are made.
  if (renderer_->tonesBehind(stretch_) >= ToneGenerator::kRoom - 1) {
    setAside(steadyNs());
    return;
  }
  constexpr std::uint64_t kMostAheadOfRoute = SoundRenderer::kRingSamples - SoundRenderer::kAheadSamples;
  const std::uint64_t ahead = std::max(heard, origin_) + SoundRenderer::kAheadSamples;
  renderer_->render(stretch_, std::min(ahead, std::max(routeHeard, origin_) + kMostAheadOfRoute));
  handOver();
}

void AudioOutput::handOver() {
  const std::optional<NewSamples> fresh = renderer_->takeNew();
  if (!fresh) return;
  soundRoute_->write(fresh->from - origin_, fresh->end - origin_, fresh->firm - origin_);
  if (soundRoute_->lost()) loseRoute(steadyNs());
}

// The ticks whose samples have been heard; the ticks a plan lets run early run with them. Ticks run
// late (after a try to open the route took its time) catch up, but a tick that would end the tone
// with none queued waits for the next look: the main thread, woken by the ticks before it, may be
// about to queue one, as it would have been at the ticks' own pace.
void AudioOutput::runHeardTicks(const ClockStep& heard, std::int64_t nowNs, Looker who) {
  bool ran = false;
  for (bool more = true; more;) {
    const TickPlan plan = tones_.nextTicks();
    more = plan.due != 0 && std::uint64_t{stretch_.ticksRun()} + plan.due <= heard.ticksHeard;
    if (more && ran && tones_.waitingTones() == 0 && tones_.ticksLeft() <= 1) return;
    for (std::uint32_t i = 0; more && i < plan.count;) {
      if (!atToneBoundary(nowNs, who)) return;
      // The ticks that leave the sounding tone a tick or more to run start no tone: they run at once.
      const int left = tones_.ticksLeft();
      const std::uint32_t run = left >= 2 ? std::min(plan.count - i, static_cast<std::uint32_t>(left - 1)) : 1;
      tones_.onFastTicks(run);
      stretch_.ticksRan(run);
      i += run;
      ran = true;
    }
  }
}

// Before a tick: at a tone boundary the route may take over again. A stream set aside is tried
// again there (false when it opens: the ticks wait for its clock); one that coasts is followed again
// once its position moves, or, when it moves far behind the ticks, gives way to a new stream.
bool AudioOutput::atToneBoundary(std::int64_t& nowNs, Looker who) {
  if (soundRoute_ == nullptr) return true;
  const bool offRoute = !onRoute_;
  const bool coasting = onRoute_ && clock_->source() == ClockSource::coasting;
  if ((offRoute && nowNs < nextTryNs_) || (!offRoute && !coasting)) return true;
  const std::optional<std::uint8_t> index = stretch_.toneStartingAt(stretch_.ticksRun());
  if (!index) return true;
  // A stream may be opened here, which may wait for a server: the sound clock's thread does it.
  if (who == Looker::waits) {
    notifyClock();
    return false;
  }
  if (coasting) {
    const TakeBack taken = clock_->takeBack(nowNs);
    if (taken == TakeBack::taken) route_.store(AudioRoute::device, std::memory_order_release);
    if (taken != TakeBack::tooFar) return true;
    // The steady clock keeps the time from here, while the stream that lags is closed.
    clock_->runSteady(clock_->sampleAt(nowNs), nowNs);
    soundRoute_->close();
    onRoute_ = false;
  }
  if (openStream(stretch_.ticksRun(), *index)) return false;
  // The steady clock kept the time while the try took it; the next try is counted from its end.
  nowNs = steadyNs();
  setAside(nowNs);
  return true;
}

// The stretch's sample at which the next tick that matters is heard; kNoSample for none.
std::uint64_t AudioOutput::nextTickSample() const {
  const TickPlan plan = tones_.nextTicks();
  if (plan.due == 0) return kNoSample;
  return tickStartSample(std::uint64_t{stretch_.ticksRun()} + plan.due - 1) +
         static_cast<std::uint64_t>(renderer_->delaySamples());
}

// The stretch's sample at which the route needs a look: the next piece of a long tone, or when it
// wants to be serviced; kNoSample for none.
std::uint64_t AudioOutput::nextRouteSample() const {
  std::uint64_t wake = kNoSample;
  if (!onRoute_) return wake;
  // A long tone is made piece by piece, half the look-ahead at a time.
  constexpr std::uint64_t kPiece = SoundRenderer::kAheadSamples / 2;
  if (renderer_->makingTone(stretch_) && renderer_->rendered() > kPiece && clock_->source() != ClockSource::coasting) {
    wake = std::min(wake, renderer_->rendered() - kPiece);
  }
  const std::uint64_t by = soundRoute_->serviceBy();
  if (by != kNoSample) wake = std::min(wake, origin_ + by);
  return wake;
}

// Sleeps until `ns`, or until a tone is queued or a stop comes.
void AudioOutput::waitUntil(std::int64_t ns) {
  std::unique_lock lock(wakeMutex_);
  wake_.wait_until(lock, steadyAt(ns),
                   [this] { return stopping_.load(std::memory_order_acquire) || queued_ != seenQueued_; });
  seenQueued_ = queued_;
}

// Opens the route's stream at tick `tick`, whose tone is at queue index `index`, and hands it the
// sound known.
bool AudioOutput::openStream(std::uint32_t tick, std::uint8_t index) {
  route_.store(AudioRoute::opening, std::memory_order_release);
  const std::uint64_t origin = tickStartSample(tick);
  if (!soundRoute_->open(renderer_->samples(origin))) return false;
  origin_ = origin;
  onRoute_ = true;
  makingSound_.store(true, std::memory_order_release);
  // A route without a position keeps to the steady clock as it runs.
  if (soundRoute_->hasPosition()) clock_->followRoute(origin_, steadyNs());
  renderer_->beginStream(origin_, index, soundRoute_.get());
  route_.store(AudioRoute::device, std::memory_order_release);
  makeSound(origin_, origin_);
  return true;
}

// A loss found by a write: the steady clock goes on from where the route's clock stands.
void AudioOutput::loseRoute(std::int64_t nowNs) {
  RouteReading lost;
  lost.lost = true;
  clock_->step(lost, nowNs);
  setAside(nowNs);
}

// The stream is closed (lost, stalled, or not opened); the ticks go on silently on the steady clock,
// and the route is tried again at a tone boundary after the retry interval.
void AudioOutput::setAside(std::int64_t nowNs) {
  if (onRoute_) soundRoute_->close();
  onRoute_ = false;
  makingSound_.store(false, std::memory_order_release);
  nextTryNs_ = nowNs + std::int64_t{options_.retryIntervalMs} * 1'000'000;
  route_.store(AudioRoute::paced, std::memory_order_release);
}

void AudioOutput::endStretch(StretchEnd end) {
  if (!onRoute_) return;
  const std::int64_t now = steadyNs();
  const ClockStep heard = readClock(now);
  if (!onRoute_) return;
  // The clock may have run the last ticks ahead of a route that coasts: all the sound known is made.
  if (end == StretchEnd::played) makeSound(kNoSample - SoundRenderer::kRingSamples, heard.routeSample);
  if (!onRoute_) return;
  std::uint64_t last = renderer_->made();
  if (end == StretchEnd::stopped) {
    last = fadeOut(heard.sample);
  } else {
    // The end as it stands is the end: a route still holding it back hands it over now.
    soundRoute_->write(last - origin_, last - origin_, last - origin_);
  }
  if (!onRoute_) return;
  // Let the end be heard before the stream closes, on the clock as it stood: a server's own clock
  // has no time for a while after its buffer was written over.
  std::this_thread::sleep_until(steadyAt(std::min(clock_->timeOf(last, now), now + kEndPatienceNs)));
  if (!soundRoute_->hasPosition()) soundRoute_->service(last - origin_);
  if (end == StretchEnd::played) {
    soundRoute_->finish();
  } else {
    soundRoute_->close();
  }
  onRoute_ = false;
  makingSound_.store(false, std::memory_order_release);
}

// A stop: the fade, from just after what is heard, made by the route itself or by the renderer (the
// sound after it taken back); the stretch's sample where it ends.
std::uint64_t AudioOutput::fadeOut(std::uint64_t heard) {
  if (const auto end = soundRoute_->fadeOut(static_cast<std::uint32_t>(renderer_->fadeSamples()))) {
    return origin_ + *end;
  }
  const std::uint64_t margin = soundRoute_->hasPosition() ? kStopMarginSamples : 0;
  const std::uint64_t last = renderer_->fadeOutFrom(std::max(heard + margin, origin_));
  handOver();
  return last;
}

}  // namespace tessavox
