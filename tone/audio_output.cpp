#include "tone/audio_output.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "runtime/os.h"
#include "runtime/program_end.h"
#include "tone/square_wave.h"

#ifdef TESSAVOX_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace tessavox {
namespace {

// Fast tick k begins at sample floor(k * 2048 * 48000 / 1193180) = floor(k * 4915200 / 59659).
constexpr std::uint64_t kTickNumerator = std::uint64_t{kCyclesPerFastTick} * AudioOutput::kSampleRateHz / 20;
constexpr std::uint64_t kTickDenominator = kTimerClockHz / 20;
static_assert(kTickNumerator * 20 == std::uint64_t{kCyclesPerFastTick} * AudioOutput::kSampleRateHz &&
              kTickDenominator * 20 == kTimerClockHz);

std::uint64_t tickStart(std::uint64_t tick) { return tick * kTickNumerator / kTickDenominator; }

// Asks the sound server (PulseAudio, or the ALSA plugin on it, both through libpulse) to hold
// kServerLatencyMs, unless the user's PULSE_LATENCY_MSEC says otherwise. Returns the silence the
// device plays after a stretch's last sound before it is closed: what the server holds and SDL's
// buffers, since closing drops what they hold, the end of the fade with it.
std::uint64_t askLatencyAndDrain() {
  ::setenv("PULSE_LATENCY_MSEC", std::to_string(AudioOutput::kServerLatencyMs).c_str(), 0);
  std::uint64_t samples = 3 * AudioOutput::kBufferSamples;
  const std::string_view latency = environmentValue("PULSE_LATENCY_MSEC");
  std::uint64_t ms = 0;
  if (std::from_chars(latency.data(), latency.data() + latency.size(), ms).ec == std::errc{} && ms < 60'000) {
    samples += ms * AudioOutput::kSampleRateHz / 1000;
  }
  return samples;
}

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The nanoseconds that `samples` samples last, without overflow for any stream length.
std::int64_t samplesToNs(std::uint64_t samples) {
  constexpr std::uint64_t rate = AudioOutput::kSampleRateHz;
  return static_cast<std::int64_t>(samples / rate * 1'000'000'000 + samples % rate * 1'000'000'000 / rate);
}

// The samples that `ns` nanoseconds hold, whole.
std::uint64_t nsToSamples(std::int64_t ns) {
  if (ns <= 0) return 0;
  const auto n = static_cast<std::uint64_t>(ns);
  constexpr std::uint64_t rate = AudioOutput::kSampleRateHz;
  return n / 1'000'000'000 * rate + n % 1'000'000'000 * rate / 1'000'000'000;
}

#ifdef TESSAVOX_HAVE_ALSA
void silentAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif

void silentSdlLog(void*, int, SDL_LogPriority, const char*) {}

// The screen is the terminal's alone: the sound libraries' own reports go nowhere.
void silenceSoundLibraries() {
#ifdef TESSAVOX_HAVE_ALSA
  snd_lib_error_set_handler(&silentAlsa);
#endif
  SDL_LogSetOutputFunction(&silentSdlLog, nullptr);
}

// Starts SDL's audio and opens the default device, paused; 0 when there is none. SDL's audio runs
// only while a device is open: its drivers keep threads of their own (ALSA's looks for new cards
// ten times a second).
std::uint32_t openDevice(SDL_AudioCallback callback, void* self) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
  SDL_AudioSpec want{};
  want.freq = AudioOutput::kSampleRateHz;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = AudioOutput::kBufferSamples;
  want.callback = callback;
  want.userdata = self;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the device takes, so the stream stays as fixed.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return device;
}

// Closes the device (once its callback has run for the last time) and SDL's audio with it.
void closeDevice(std::uint32_t device) {
  SDL_CloseAudioDevice(device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace

struct AudioOutput::Stream {
  explicit Stream(ToneGenerator& generator) : tones(generator), wave(kSampleRateHz) {}

  // A new stretch: its tick grid begins with its first sample.
  void restart() {
    sample = 0;
    tick = 0;
    nextTickSample = 0;
  }
  // Fills `out`, running each fast tick on the sample where it begins.
  void render(float* out, int count) {
    const std::uint64_t end = sample + static_cast<std::uint64_t>(count);
    while (sample < end) {
      if (sample == nextTickSample) runTick();
      const std::uint64_t to = std::min(end, nextTickSample);
      wave.render(out, static_cast<std::size_t>(to - sample), tones.speaker());
      out += to - sample;
      sample = to;
    }
  }
  // Runs the ticks that begin before `end` without making samples.
  void advanceTo(std::uint64_t end) {
    while (nextTickSample < end) runTick();
    sample = end;
  }
  // Moves on to the first tick at or after `to` without running the ticks between: they belong to
  // a player that was idle.
  void skipTo(std::uint64_t to) {
    while (nextTickSample < to) nextTickSample = tickStart(++tick);
    sample = std::max(sample, to);
  }
  void runTick() {
    tones.onFastTick();
    nextTickSample = tickStart(++tick);
  }

  ToneGenerator& tones;              // the handler's owner
  SquareWave wave;                   // the sound
  std::uint64_t sample = 0;          // samples of the stream so far
  std::uint64_t tick = 0;            // fast ticks begun so far
  std::uint64_t nextTickSample = 0;  // where the next one begins
  std::uint64_t silentSamples = 0;   // callback: samples made since the player stopped and the wave fell silent
  bool frozen = false;               // callback: the device is done with (drained or lost); no more ticks
};

AudioOutput::AudioOutput(ToneGenerator& tones, int retryIntervalMs)
    : tones_(tones), retryIntervalNs_(std::int64_t{retryIntervalMs} * 1'000'000), drainSamples_(askLatencyAndDrain()) {
  tones_.setStartListener(this);
}

AudioOutput::~AudioOutput() {
  stop();
  tones_.setStartListener(nullptr);
}

void AudioOutput::start() {
  if (thread_.joinable()) return;
  try {
    stream_ = std::make_unique<Stream>(tones_);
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
  deviceEvents_.fetch_add(1, std::memory_order_acq_rel);
  deviceEvents_.notify_all();
  thread_.join();
  route_.store(AudioRoute::stopped, std::memory_order_release);
}

void AudioOutput::playerStarted() {
  {
    const std::lock_guard lock(wakeMutex_);
    ++starts_;
  }
  wake_.notify_all();
}

void AudioOutput::callback(void* self, std::uint8_t* bytes, int length) {
  auto& out = *static_cast<AudioOutput*>(self);
  Stream& stream = *out.stream_;
  auto* samples = reinterpret_cast<float*>(bytes);
  const int count = length / static_cast<int>(sizeof(float));
  if (stream.frozen) {
    std::fill(samples, samples + count, 0.0f);
    return;
  }
  // SDL marks a device that went away as stopped, and goes on calling with buffers it throws away.
  if (SDL_GetAudioDeviceStatus(out.device_) != SDL_AUDIO_PLAYING) {
    std::fill(samples, samples + count, 0.0f);
    stream.frozen = true;
    out.deviceDone(DeviceState::lost);
    return;
  }
  out.lastBufferNs_.store(steadyNs(), std::memory_order_relaxed);
  out.lastBufferSample_.store(stream.sample, std::memory_order_relaxed);
  stream.render(samples, count);
  out.samplesDone_.store(stream.sample, std::memory_order_release);
  if (out.tones_.playing() || !stream.wave.silent()) {
    stream.silentSamples = 0;
  } else if ((stream.silentSamples += static_cast<std::uint64_t>(count)) >= out.drainSamples_) {
    // Nothing sounds, and the end of the sound has reached the speaker: the device may close. A tone
    // queued from here on waits for the next stretch.
    stream.frozen = true;
    out.deviceDone(DeviceState::drained);
  }
}

void AudioOutput::deviceDone(DeviceState state) {
  deviceState_.store(state, std::memory_order_release);
  deviceEvents_.fetch_add(1, std::memory_order_acq_rel);
  deviceEvents_.notify_all();
}

void AudioOutput::run() {
  silenceSoundLibraries();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "TESSAVOX");
  for (;;) {
    route_.store(AudioRoute::asleep, std::memory_order_release);
    {
      // Nothing sounds: no device is open and nothing runs until playTone starts the player.
      std::unique_lock lock(wakeMutex_);
      wake_.wait(lock, [this] { return stopping_.load(std::memory_order_acquire) || tones_.playing(); });
    }
    if (stopping_.load(std::memory_order_acquire)) break;
    playStretch();
  }
  // SDL keeps its error text per thread; this thread is not one of SDL's, so it frees it itself.
  SDL_Quit();
  SDL_TLSCleanup();
}

void AudioOutput::playStretch() {
  route_.store(AudioRoute::opening, std::memory_order_release);
  stream_->restart();
  std::uint32_t device = openDevice(&AudioOutput::callback, this);
  // Without a device the silent clock starts once the try has failed, which may have taken a while.
  Pace at{steadyNs(), 0};
  for (;;) {
    if (device != 0) {
      const DeviceEnd end = playOnDevice(device);
      if (end != DeviceEnd::lost) {
        closeDevice(device);
        return;
      }
      // The ticks go on silently from where the lost device's last buffer began, so they catch up
      // and run on in time; closing the device waits for SDL's threads, so it happens aside.
      at = {lastBufferNs_.load(std::memory_order_relaxed), lastBufferSample_.load(std::memory_order_relaxed)};
      startAttempt([device] {
        closeDevice(device);
        return std::uint32_t{0};
      });
    }
    device = pace(at);
    if (device == 0) return;
  }
}

AudioOutput::DeviceEnd AudioOutput::playOnDevice(std::uint32_t device) {
  // No other device is open, and none of its callbacks runs any more: the stream is ours to set up.
  device_ = device;
  stream_->frozen = false;
  stream_->silentSamples = 0;
  stream_->wave.reset();
  // A device lost before its first buffer hands over from here.
  lastBufferNs_.store(steadyNs(), std::memory_order_relaxed);
  lastBufferSample_.store(stream_->sample, std::memory_order_relaxed);
  deviceState_.store(DeviceState::playing, std::memory_order_release);
  route_.store(AudioRoute::device, std::memory_order_release);
  SDL_PauseAudioDevice(device, 0);
  for (;;) {
    const auto seen = deviceEvents_.load(std::memory_order_acquire);
    const DeviceState state = deviceState_.load(std::memory_order_acquire);
    if (state == DeviceState::lost) return DeviceEnd::lost;
    if (state == DeviceState::drained) return DeviceEnd::drained;
    if (stopping_.load(std::memory_order_acquire)) break;
    deviceEvents_.wait(seen, std::memory_order_acquire);
  }
  // The sound lags the ticks, and the device holds a buffer or two: let the fade after the last
  // tone reach the speaker before closing, so that the end makes no click.
  // The longest it waits: the drain, and a little for a callback late on a busy machine.
  const std::int64_t giveUpNs = steadyNs() + samplesToNs(drainSamples_) + 100'000'000;
  while (deviceState_.load(std::memory_order_acquire) == DeviceState::playing && steadyNs() < giveUpNs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return DeviceEnd::stopped;
}

std::uint32_t AudioOutput::pace(Pace at) {
  route_.store(AudioRoute::paced, std::memory_order_release);
  Stream& s = *stream_;
  std::int64_t nextTryNs = steadyNs() + retryIntervalNs_;
  std::uint32_t seenStarts = 0;
  {
    const std::lock_guard lock(wakeMutex_);
    seenStarts = starts_;
  }
  for (;;) {
    if (stopping_.load(std::memory_order_acquire) || !tones_.playing()) {
      settleAttempt();
      return 0;
    }
    if (attempt_.joinable() && attemptDone_.load(std::memory_order_acquire)) {
      attempt_.join();
      if (attemptDevice_ != 0) {
        standby_ = attemptDevice_;
      } else if (nextTryNs <= steadyNs()) {
        nextTryNs = steadyNs() + retryIntervalNs_;
      }
    }
    if (!attempt_.joinable() && standby_ == 0 && steadyNs() >= nextTryNs) {
      startAttempt([this] { return openDevice(&AudioOutput::callback, this); });
    }

    // Sleep until the next tick that matters; the ticks before it change nothing anyone waits for.
    const TickPlan plan = tones_.nextTicks();
    if (plan.due == 0) continue;  // stopTones came just now
    const std::uint64_t eventTick = s.tick + plan.due - 1;
    // A device that a try has opened takes over on the tick that ends the sounding tone, which its
    // callback then runs on its first sample: the tick grid goes on unchanged.
    const bool handOver = standby_ != 0 && tones_.ticksLeft() <= 1;
    const std::uint64_t eventSample = tickStart(eventTick);
    const std::int64_t dueNs = at.ns + samplesToNs(eventSample - at.sample);
    bool started = false;
    {
      std::unique_lock lock(wakeMutex_);
      const std::chrono::steady_clock::time_point due{std::chrono::nanoseconds(dueNs)};
      wake_.wait_until(lock, due, [&] { return stopping_.load(std::memory_order_acquire) || starts_ != seenStarts; });
      started = starts_ != seenStarts;
      seenStarts = starts_;
    }
    if (stopping_.load(std::memory_order_acquire)) continue;
    if (started) {
      // stopTones, then a new tone: the ticks between belonged to the stopped player, and the new
      // tone starts on the next tick from now.
      s.skipTo(at.sample + nsToSamples(steadyNs() - at.ns));
      samplesDone_.store(s.sample, std::memory_order_release);
      continue;
    }
    if (handOver) {
      s.advanceTo(eventSample);
      samplesDone_.store(s.sample, std::memory_order_release);
      const std::uint32_t device = standby_;
      standby_ = 0;
      return device;
    }
    s.advanceTo(tickStart(s.tick + plan.count - 1) + 1);
    samplesDone_.store(s.sample, std::memory_order_release);
  }
}

void AudioOutput::startAttempt(std::function<std::uint32_t()> job) {
  attemptDone_.store(false, std::memory_order_release);
  attemptDevice_ = 0;
  try {
    attempt_ = std::thread([this, job = std::move(job)] {
      attemptDevice_ = job();
      SDL_TLSCleanup();
      attemptDone_.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    // No thread for it: the job is given up, and tried again later.
  }
}

void AudioOutput::settleAttempt() {
  if (attempt_.joinable()) {
    attempt_.join();
    if (attemptDevice_ != 0) standby_ = attemptDevice_;
    attemptDevice_ = 0;
  }
  if (standby_ != 0) {
    closeDevice(standby_);
    standby_ = 0;
  }
}

}  // namespace tessavox
