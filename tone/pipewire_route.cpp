#include "tone/pipewire_route.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/hook.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "runtime/os.h"

namespace tessavox {

// libpipewire's callbacks, each on the loop's thread with the loop locked, but process(), which runs
// on the library's real-time data thread and touches only atomics.
struct PipeWireEvents {
  static void info(void* self, const pw_core_info* info) {
    auto& route = *static_cast<PipeWireRoute*>(self);
    route.serverName_ = std::string("PipeWire ") + (info->version != nullptr ? info->version : "") + " (" +
                        (info->name != nullptr ? info->name : "") + ")";
  }
  static void done(void* self, std::uint32_t id, int seq) {
    auto& route = *static_cast<PipeWireRoute*>(self);
    if (id == PW_ID_CORE && seq == route.syncSeq_) route.synced_ = true;
    pw_thread_loop_signal(route.loop_, false);
  }
  static void error(void* self, std::uint32_t id, int, int res, const char*) {
    static_cast<PipeWireRoute*>(self)->onCoreError(id, res);
  }
  static void stateChanged(void* self, pw_stream_state, pw_stream_state state, const char*) {
    static_cast<PipeWireRoute*>(self)->onStreamState(state);
  }
  static void process(void* self) { static_cast<PipeWireRoute*>(self)->onProcess(); }
  static void drained(void* self) {
    auto& route = *static_cast<PipeWireRoute*>(self);
    route.drained_ = true;
    pw_thread_loop_signal(route.loop_, false);
  }
  static void wake(void* self, std::uint64_t) {
    pw_thread_loop_signal(static_cast<PipeWireRoute*>(self)->loop_, false);
  }
};

namespace {

// The events the route listens to; the others stay empty.
pw_core_events coreEvents() {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.info = PipeWireEvents::info;
  events.done = PipeWireEvents::done;
  events.error = PipeWireEvents::error;
  return events;
}
pw_stream_events streamEvents() {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = PipeWireEvents::stateChanged;
  events.process = PipeWireEvents::process;
  events.drained = PipeWireEvents::drained;
  return events;
}
const pw_core_events kCoreEvents = coreEvents();
const pw_stream_events kStreamEvents = streamEvents();

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

}  // namespace

PipeWireRoute::CycleClock PipeWireRoute::cycleClock(std::uint64_t first, std::uint32_t count, std::int64_t cycleNs,
                                                    std::uint64_t latencySamples) {
  // Sample `first` is heard `latencySamples` after the cycle began; sample 0 that much earlier.
  const auto lead = static_cast<std::int64_t>(latencySamples) - static_cast<std::int64_t>(first);
  CycleClock clock;
  // Rounded down, so that a sample is heard at its time and not a nanosecond after.
  const std::int64_t leadNs = lead * kNsPerSecond;
  clock.zeroNs = cycleNs + leadNs / kSampleRateHz - (leadNs % kSampleRateHz < 0 ? 1 : 0);
  const std::uint64_t end = first + count;
  clock.reach = end > latencySamples ? end - latencySamples : 0;
  return clock;
}

std::uint64_t PipeWireRoute::heardAt(const CycleClock& clock, std::int64_t ns) {
  if (ns <= clock.zeroNs) return 0;
  const auto sample = static_cast<std::uint64_t>((ns - clock.zeroNs) * kSampleRateHz / kNsPerSecond);
  return std::min(sample, clock.reach);
}

PipeWireRoute::PipeWireRoute() : coreHook_(std::make_unique<spa_hook>()), streamHook_(std::make_unique<spa_hook>()) {
  // libpipewire's own reports stay off the screen, as libpulse's do.
  ::setenv("PIPEWIRE_LOG_SYSTEMD", "false", 0);
  ::setenv("PIPEWIRE_DEBUG", "0", 0);
  pw_init(nullptr, nullptr);
}

PipeWireRoute::~PipeWireRoute() {
  if (loop_ != nullptr) {
    close();
    pw_thread_loop_lock(loop_);
    dropConnection();
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), wake_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }
  pw_deinit();
}

bool PipeWireRoute::startLoop() {
  if (loop_ != nullptr) return true;
  pw_thread_loop* loop = pw_thread_loop_new("tessavox-pipewire", nullptr);
  if (loop == nullptr) return false;
  // The configuration of real-time clients: the data thread asks for a real-time priority.
  pw_properties* props = pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr);
  pw_context* context = pw_context_new(pw_thread_loop_get_loop(loop), props, 0);
  spa_source* wake =
      context != nullptr ? pw_loop_add_event(pw_thread_loop_get_loop(loop), PipeWireEvents::wake, this) : nullptr;
  if (wake == nullptr || pw_thread_loop_start(loop) < 0) {
    if (wake != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), wake);
    if (context != nullptr) pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
    return false;
  }
  loop_ = loop;
  context_ = context;
  wake_ = wake;
  rtLoop_.store(pw_thread_loop_get_loop(loop), std::memory_order_release);
  rtWake_.store(wake, std::memory_order_release);
  return true;
}

// With the loop locked: waits until `ready` holds, the route is lost, or `patienceMs` has passed.
// The callback wakes it at its next cycle once asked to (wantWake_), the loop's events at theirs.
bool PipeWireRoute::waitFor(bool (*ready)(const PipeWireRoute&), int patienceMs) {
  timespec until{};
  pw_thread_loop_get_time(loop_, &until, std::int64_t{patienceMs} * SPA_NSEC_PER_MSEC);
  bool ok = false;
  for (;;) {
    wantWake_.store(true, std::memory_order_seq_cst);
    if (ready(*this)) {
      ok = true;
      break;
    }
    if (lost()) break;
    if (pw_thread_loop_timed_wait_full(loop_, &until) == -ETIMEDOUT) {
      ok = ready(*this);
      break;
    }
  }
  wantWake_.store(false, std::memory_order_relaxed);
  return ok;
}

bool PipeWireRoute::connect(std::string* serverName) {
  if (!startLoop()) return false;
  pw_thread_loop_lock(loop_);
  if (core_ != nullptr && lost()) dropConnection();
  bool ok = core_ != nullptr;
  if (!ok) {
    // Without a daemon the library says so at once; a daemon that has stopped answering is found
    // by the first round trip's patience.
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ != nullptr) {
      lost_.store(false, std::memory_order_release);
      *coreHook_ = spa_hook{};
      pw_core_add_listener(core_, coreHook_.get(), &kCoreEvents, this);
      synced_ = false;
      syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
      ok = waitFor([](const PipeWireRoute& r) { return r.synced_; }, kPatienceMs);
      if (!ok) dropConnection();
    }
  }
  if (ok && serverName != nullptr) *serverName = serverName_;
  pw_thread_loop_unlock(loop_);
  return ok;
}

// With the loop locked: makes the stream, inactive, and waits until the daemon has it.
bool PipeWireRoute::makeStream() {
  pw_properties* props =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
                        PW_KEY_APP_NAME, "TESSAVOX", PW_KEY_APP_ICON_NAME, "tessavox", PW_KEY_NODE_NAME, "tessavox",
                        PW_KEY_NODE_DESCRIPTION, "TESSAVOX", nullptr);
  if (props == nullptr) return false;
  pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%d/%d", kLatencySamples, kSampleRateHz);
  stream_ = pw_stream_new(core_, "tones", props);
  if (stream_ == nullptr) return false;
  streamState_ = PW_STREAM_STATE_UNCONNECTED;
  *streamHook_ = spa_hook{};
  pw_stream_add_listener(stream_, streamHook_.get(), &kStreamEvents, this);

  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = kSampleRateHz;
  info.channels = 1;
  info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  std::uint8_t buffer[512];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_INACTIVE |
                                                  PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
  rtStream_.store(stream_, std::memory_order_release);
  const bool ok = pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) == 0 &&
                  waitFor([](const PipeWireRoute& r) { return r.streamState_ >= PW_STREAM_STATE_PAUSED; }, kPatienceMs);
  if (!ok) dropStream();
  return ok;
}

// With the loop locked.
void PipeWireRoute::dropStream() {
  if (stream_ == nullptr) return;
  feed_.hold();
  rtStream_.store(nullptr, std::memory_order_release);
  spa_hook_remove(streamHook_.get());
  // Destroying the stream takes its node off the data thread, waiting for a cycle in progress.
  pw_stream_destroy(stream_);
  stream_ = nullptr;
  (void)feed_.cycles();
}

// With the loop locked.
void PipeWireRoute::dropConnection() {
  dropStream();
  if (core_ == nullptr) return;
  spa_hook_remove(coreHook_.get());
  pw_core_disconnect(core_);
  core_ = nullptr;
  serverName_.clear();
}

bool PipeWireRoute::open(const StreamSamples& samples) {
  if (!connect()) return false;
  pw_thread_loop_lock(loop_);
  const bool ok = stream_ != nullptr || makeStream();
  if (ok) {
    // The stream is inactive here, and its callback held (or never run): nothing takes.
    feed_.begin(samples);
    live_.store(false, std::memory_order_release);
    frozen_.store(kNoSample, std::memory_order_release);
    dropNext_.store(true, std::memory_order_release);
    pw_stream_set_active(stream_, true);
    active_ = true;
  }
  pw_thread_loop_unlock(loop_);
  return ok;
}

void PipeWireRoute::write(std::uint64_t, std::uint64_t end, std::uint64_t) {
  if (active_) feed_.publish(end);
}

std::optional<std::uint64_t> PipeWireRoute::heard() const {
  if (!active_ || lost()) return std::nullopt;
  if (!live_.load(std::memory_order_acquire)) {
    const std::uint64_t frozen = frozen_.load(std::memory_order_acquire);
    if (frozen == kNoSample) return std::nullopt;
    return frozen;
  }
  // What the callback read comes before what the renderer makes next.
  (void)feed_.cycles();
  const CycleClock clock{zeroNs_.load(std::memory_order_acquire), reach_.load(std::memory_order_acquire)};
  return heardAt(clock, steadyNs());
}

std::optional<std::uint64_t> PipeWireRoute::fadeOut(std::uint32_t fadeSamples) {
  if (!active_ || lost()) return std::nullopt;
  feed_.askFade(fadeSamples);
  pw_thread_loop_lock(loop_);
  waitFor(
      [](const PipeWireRoute& r) {
        const std::optional<std::uint64_t> end = r.feed_.fadeEnd();
        return end.has_value() && r.feed_.taken() >= *end;
      },
      kEndPatienceMs);
  pw_thread_loop_unlock(loop_);
  return feed_.fadeEnd();
}

void PipeWireRoute::finish() {
  if (!active_) return;
  pw_thread_loop_lock(loop_);
  // The end as it stands has been taken (the callback runs ahead of what is heard, so it has, once
  // the sound clock has heard it); then what the daemon holds is played out.
  const std::uint64_t left = feed_.published() - std::min(feed_.taken(), feed_.published());
  const bool taken = waitFor([](const PipeWireRoute& r) { return r.feed_.taken() >= r.feed_.published(); },
                             static_cast<int>(left * 1000 / kSampleRateHz) + kEndPatienceMs);
  if (taken && stream_ != nullptr) {
    drained_ = false;
    pw_stream_flush(stream_, true);
    waitFor([](const PipeWireRoute& r) { return r.drained_; }, kEndPatienceMs);
  }
  pw_thread_loop_unlock(loop_);
  close();
}

void PipeWireRoute::close() {
  if (loop_ == nullptr) return;
  feed_.hold();
  pw_thread_loop_lock(loop_);
  if (lost()) {
    dropConnection();
  } else if (stream_ != nullptr && active_) {
    pw_stream_set_active(stream_, false);
    // Flushing runs on the data thread, after a cycle in progress has ended.
    pw_stream_flush(stream_, false);
  }
  active_ = false;
  pw_thread_loop_unlock(loop_);
  // What the callback read comes before the renderer writes the ring over.
  (void)feed_.cycles();
}

void PipeWireRoute::onProcess() {
  pw_stream* stream = rtStream_.load(std::memory_order_acquire);
  if (stream == nullptr) return;
  pw_buffer* b = pw_stream_dequeue_buffer(stream);
  if (b == nullptr) return;
  spa_data& data = b->buffer->datas[0];
  if (data.data == nullptr) {
    pw_stream_queue_buffer(stream, b);
    return;
  }
  std::uint32_t count = data.maxsize / sizeof(float);
  if (b->requested != 0) count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, b->requested));
  pw_time time{};
  const bool timed = pw_stream_get_time_n(stream, &time, sizeof(time)) == 0 && time.rate.denom != 0;
  const std::optional<std::uint64_t> first = feed_.take(static_cast<float*>(data.data), count);
  data.chunk->offset = 0;
  data.chunk->stride = sizeof(float);
  data.chunk->size = count * sizeof(float);
  b->size = count;
  pw_stream_queue_buffer(stream, b);

  // The first cycle after the stream starts (or streams again) tells a stale time: it is left out.
  const bool stale = dropNext_.exchange(false, std::memory_order_acq_rel);
  if (first.has_value() && timed && !stale) {
    const std::uint64_t delay = static_cast<std::uint64_t>(std::max<std::int64_t>(time.delay, 0)) * kSampleRateHz *
                                time.rate.num / time.rate.denom;
    const CycleClock clock = cycleClock(*first, count, time.now, delay + time.buffered + time.queued);
    zeroNs_.store(clock.zeroNs, std::memory_order_release);
    reach_.store(clock.reach, std::memory_order_release);
    live_.store(true, std::memory_order_release);
  }
  if (wantWake_.load(std::memory_order_relaxed) && wantWake_.exchange(false, std::memory_order_seq_cst)) {
    pw_loop_signal_event(rtLoop_.load(std::memory_order_acquire), rtWake_.load(std::memory_order_acquire));
  }
}

void PipeWireRoute::onStreamState(int state) {
  streamState_ = state;
  if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && stream_ != nullptr)) {
    lost_.store(true, std::memory_order_release);
  }
  if (state == PW_STREAM_STATE_STREAMING) {
    dropNext_.store(true, std::memory_order_release);
  } else if (live_.load(std::memory_order_acquire)) {
    // Not streaming (a suspended sink, a stream set inactive): what is heard stands still.
    const CycleClock clock{zeroNs_.load(std::memory_order_acquire), reach_.load(std::memory_order_acquire)};
    frozen_.store(heardAt(clock, steadyNs()), std::memory_order_release);
    live_.store(false, std::memory_order_release);
  }
  pw_thread_loop_signal(loop_, false);
}

void PipeWireRoute::onCoreError(std::uint32_t id, int res) {
  // The daemon gone: the connection is lost, and the stream with it.
  if (id == PW_ID_CORE && res == -EPIPE) lost_.store(true, std::memory_order_release);
  pw_thread_loop_signal(loop_, false);
}

}  // namespace tessavox
