#include "tone/audio_output.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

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

// How often the audio thread looks whether the device is still there.
constexpr std::int64_t kWatchIntervalNs = 100'000'000;
// The longest that stop() lets the device play out what it holds.
constexpr std::int64_t kDrainLimitNs = 200'000'000;

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The nanoseconds that `samples` samples last, without overflow for any stream length.
std::int64_t samplesToNs(std::uint64_t samples) {
  constexpr std::uint64_t rate = AudioOutput::kSampleRateHz;
  return static_cast<std::int64_t>(samples / rate * 1'000'000'000 + samples % rate * 1'000'000'000 / rate);
}

#ifdef TESSAVOX_HAVE_ALSA
void silentAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif

void silentSdlLog(void*, int, SDL_LogPriority, const char*) {}

// The screen is the terminal's alone: nothing the sound libraries say may reach it.
void silenceSoundLibraries() {
#ifdef TESSAVOX_HAVE_ALSA
  snd_lib_error_set_handler(&silentAlsa);
#endif
  SDL_LogSetOutputFunction(&silentSdlLog, nullptr);
}

}  // namespace

struct AudioOutput::Stream {
  explicit Stream(ToneGenerator& generator) : tones(generator), wave(kSampleRateHz) {}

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
  // Runs the ticks of `count` samples without making them.
  void advance(int count) {
    const std::uint64_t end = sample + static_cast<std::uint64_t>(count);
    while (nextTickSample < end) runTick();
    sample = end;
  }
  void runTick() {
    tones.onFastTick();
    nextTickSample = tickStart(++tick);
  }

  ToneGenerator& tones;             // the handler's owner
  SquareWave wave;                  // the sound
  std::uint64_t sample = 0;         // samples of the stream so far
  std::uint64_t tick = 0;           // fast ticks begun so far
  std::uint64_t nextTickSample = 0; // where the next one begins
};

AudioOutput::AudioOutput(ToneGenerator& tones) : tones_(tones) { tones_.setStartListener(this); }

AudioOutput::~AudioOutput() {
  stop();
  tones_.setStartListener(nullptr);
}

void AudioOutput::playerStarted() {
  starts_.fetch_add(1, std::memory_order_acq_rel);
  starts_.notify_all();
}

void AudioOutput::start() {
  if (thread_.joinable()) return;
  try {
    stream_ = std::make_unique<Stream>(tones_);
  } catch (const std::bad_alloc&) {
    fatalError(error::outOfMemory);
  }
  stopping_.store(false, std::memory_order_release);
  route_.store(AudioRoute::opening, std::memory_order_release);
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
    const std::lock_guard lock(stopMutex_);
    stopping_.store(true, std::memory_order_release);
  }
  stopSignal_.notify_all();
  starts_.fetch_add(1, std::memory_order_acq_rel);
  starts_.notify_all();
  thread_.join();
  route_.store(AudioRoute::stopped, std::memory_order_release);
}

bool AudioOutput::stopRequestedBy(std::int64_t deadlineNs) {
  std::unique_lock lock(stopMutex_);
  const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(deadlineNs)};
  return stopSignal_.wait_until(lock, deadline, [this] { return stopping_.load(std::memory_order_acquire); });
}

void AudioOutput::callback(void* self, std::uint8_t* bytes, int length) {
  auto& out = *static_cast<AudioOutput*>(self);
  out.lastBufferNs_.store(steadyNs(), std::memory_order_relaxed);
  out.lastBufferSample_.store(out.stream_->sample, std::memory_order_relaxed);
  out.stream_->render(reinterpret_cast<float*>(bytes), length / static_cast<int>(sizeof(float)));
  out.samplesDone_.store(out.stream_->sample, std::memory_order_release);
}

void AudioOutput::run() {
  silenceSoundLibraries();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "TESSAVOX");
  bool lost = false;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    SDL_AudioSpec want{};
    want.freq = kSampleRateHz;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = kBufferSamples;
    want.callback = &AudioOutput::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device takes, so the stream stays as fixed.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device != 0) {
      lastBufferNs_.store(steadyNs(), std::memory_order_relaxed);
      route_.store(AudioRoute::device, std::memory_order_release);
      SDL_PauseAudioDevice(device, 0);
      // SDL marks a device that went away as stopped and calls the callback no more.
      while (!stopRequestedBy(steadyNs() + kWatchIntervalNs)) {
        if (SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_PLAYING) {
          lost = true;
          break;
        }
      }
      if (!lost) {
        // The sound lags the ticks, and the device holds a buffer or two: let the fade after the
        // last tone reach the speaker before closing, so that the end makes no click.
        const std::uint64_t until = samplesDone_.load(std::memory_order_acquire) +
                                    static_cast<std::uint64_t>(stream_->wave.delaySamples() + 3 * kBufferSamples);
        const std::int64_t giveUpNs = steadyNs() + kDrainLimitNs;
        while (samplesDone_.load(std::memory_order_acquire) < until && steadyNs() < giveUpNs) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
      // Returns once the callback has run for the last time; the stream is ours from here.
      SDL_CloseAudioDevice(device);
    }
  }
  SDL_Quit();
  // SDL keeps its error text per thread; this thread is not one of SDL's, so it frees it itself.
  SDL_TLSCleanup();
  if (!stopping_.load(std::memory_order_acquire)) {
    // A lost device hands over where its last buffer ended, so the ticks catch up and run on in time.
    if (lost) {
      pace(lastBufferNs_.load(std::memory_order_relaxed), lastBufferSample_.load(std::memory_order_relaxed));
    } else {
      pace(steadyNs(), stream_->sample);
    }
  }
}

void AudioOutput::pace(std::int64_t referenceNs, std::uint64_t referenceSample) {
  route_.store(AudioRoute::paced, std::memory_order_release);
  // Absolute deadlines: each buffer is due when its first sample would sound, so nothing drifts.
  while (!stopRequestedBy(referenceNs + samplesToNs(stream_->sample - referenceSample))) {
    if (!tones_.playing()) {
      // Nothing sounds, and without a device nobody hears the silence: sleep until the next tone
      // is queued instead of ticking through it, and count the time from there.
      // Taken before the tests: a start or a stop after it changes the count, so the wait
      // cannot miss it.
      const auto seen = starts_.load(std::memory_order_acquire);
      if (!tones_.playing() && !stopping_.load(std::memory_order_acquire)) starts_.wait(seen, std::memory_order_acquire);
      if (stopping_.load(std::memory_order_acquire)) return;
      referenceNs = steadyNs();
      referenceSample = stream_->sample;
    }
    stream_->advance(kBufferSamples);
    samplesDone_.store(stream_->sample, std::memory_order_release);
  }
}

}  // namespace tessavox
