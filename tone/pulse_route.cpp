#include "tone/pulse_route.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "runtime/os.h"

namespace tessavox {
namespace {

constexpr std::uint32_t bytesOfMs(int ms) { return static_cast<std::uint32_t>(ms) * kSampleRateHz / 1000 * 4; }

bool contextGood(pa_context* c) { return c != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(c)); }

// Every callback only wakes whoever waits on the loop.
void signalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

}  // namespace

PulseRoute::PulseRoute() {
  // A user's PULSE_LATENCY_MSEC is the target length the server is asked for. libpulse would also
  // read it and then wait for a whole target length before playing (prebuf); the route asks itself.
  const std::string_view latency = environmentValue("PULSE_LATENCY_MSEC");
  int ms = 0;
  const auto [end, ec] = std::from_chars(latency.data(), latency.data() + latency.size(), ms);
  if (ec == std::errc{} && end == latency.data() + latency.size() && ms > 0 && ms <= 10'000) targetLengthMs_ = ms;
  // libpulse's own reports stay off the screen (the errors that remain go to the captured stderr).
  ::setenv("PULSE_LOG", "0", 0);
}

PulseRoute::~PulseRoute() {
  if (loop_ == nullptr) return;
  close();
  pa_threaded_mainloop_lock(loop_);
  dropContext();
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

bool PulseRoute::startLoop() {
  if (loop_ != nullptr) return true;
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) return false;
  pa_threaded_mainloop_set_name(loop_, "tessavox-pulse");
  callbackLoop_.store(loop_, std::memory_order_release);
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    return false;
  }
  return true;
}

void PulseRoute::dropContext() {
  serverName_.clear();
  if (context_ == nullptr) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

// With the loop locked: waits until `ready` holds, the context fails, or the patience runs out.
bool PulseRoute::waitFor(bool (*ready)(PulseRoute&)) {
  timedOut_.store(false, std::memory_order_release);
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + pa_usec_t{kPatienceMs} * PA_USEC_PER_MSEC,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto& route = *static_cast<PulseRoute*>(self);
        route.timedOut_.store(true, std::memory_order_release);
        signalLoop(route.callbackLoop_.load(std::memory_order_acquire));
      },
      this);
  bool ok = false;
  for (;;) {
    if (ready(*this)) {
      ok = true;
      break;
    }
    if (!contextGood(context_) || timedOut_.load(std::memory_order_acquire)) break;
    if (stream_ != nullptr && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) break;
    pa_threaded_mainloop_wait(loop_);
  }
  if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  return ok;
}

bool PulseRoute::connect(std::string* serverName) {
  if (!startLoop()) return false;
  pa_threaded_mainloop_lock(loop_);
  if (context_ != nullptr && !contextGood(context_)) dropContext();
  if (context_ == nullptr) {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "TESSAVOX");
    if (context_ != nullptr) {
      pa_context_set_state_callback(
          context_, [](pa_context*, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); }, loop_);
      // No server of our own is started: without one answering, the route is not there.
      if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) dropContext();
    }
  }
  bool ok = context_ != nullptr &&
            waitFor([](PulseRoute& r) { return pa_context_get_state(r.context_) == PA_CONTEXT_READY; });
  if (!ok) {
    dropContext();
  } else if (serverName != nullptr || serverName_.empty()) {
    // Told on libpulse's thread; a lock of our own hands the answer over where the sanitizer can
    // see it (libpulse's own locks it is told to leave alone).
    struct Answer {
      std::mutex mutex;
      std::atomic<pa_threaded_mainloop*> loop;
      std::string name;
      bool done = false;
    } answer;
    answer.loop.store(loop_, std::memory_order_release);
    { const std::lock_guard lock(answer.mutex); }
    pa_operation* op = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto& a = *static_cast<Answer*>(data);
          {
            const std::lock_guard lock(a.mutex);
            if (info != nullptr) a.name = std::string(info->server_name) + " " + info->server_version;
            a.done = true;
          }
          signalLoop(a.loop.load(std::memory_order_acquire));
        },
        &answer);
    if (op != nullptr) {
      const auto done = [&] {
        const std::lock_guard lock(answer.mutex);
        return answer.done;
      };
      while (!done() && contextGood(context_)) pa_threaded_mainloop_wait(loop_);
      pa_operation_unref(op);
      const std::lock_guard lock(answer.mutex);
      serverName_ = answer.name;
      if (serverName != nullptr) *serverName = answer.name;
    }
  }
  pa_threaded_mainloop_unlock(loop_);
  return ok;
}

void PulseRoute::takeOverUserLatency() {
  if (targetLengthMs_ != kTargetLengthMs) ::unsetenv("PULSE_LATENCY_MSEC");
}

bool PulseRoute::open(const StreamSamples& samples) {
  if (!connect()) return false;
  pa_threaded_mainloop_lock(loop_);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSampleRateHz, 1};
  stream_ = pa_stream_new(context_, "tones", &spec, nullptr);
  bool ok = false;
  if (stream_ != nullptr) {
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); }, loop_);
    // The server holds all that is known; it starts on the first frame (its own default waits for a
    // whole target length, which a stretch of two tones never reaches).
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = bytesOfMs(targetLengthMs_);
    // PipeWire's server holds a last part of a quantum back while prebuffering is on, until more
    // comes; without it the part plays at once, padded with silence. Its stream then starts
    // corked, so that nothing plays before the first tone is written.
    pipeWire_ = serverName_.find("PipeWire") != std::string::npos;
    attr.prebuf = pipeWire_ ? 0 : 4;
    attr.minreq = bytesOfMs(kMinimumRequestMs);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                       PA_STREAM_ADJUST_LATENCY | (pipeWire_ ? PA_STREAM_START_CORKED : 0));
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) == 0) {
      ok = waitFor([](PulseRoute& r) { return pa_stream_get_state(r.stream_) == PA_STREAM_READY; });
    }
  }
  pa_threaded_mainloop_unlock(loop_);
  if (!ok) {
    close();
    return false;
  }
  samples_ = samples;
  corked_ = pipeWire_;
  written_ = 0;
  sent_ = 0;
  made_ = 0;
  firm_ = 0;
  return true;
}

void PulseRoute::write(std::uint64_t from, std::uint64_t end, std::uint64_t firm) {
  if (stream_ == nullptr) return;
  pa_threaded_mainloop_lock(loop_);
  // Samples made again are written again from where they change; the end of the sound as it
  // stands waits until the server is about to need it.
  written_ = std::min(written_, from);
  made_ = end;
  firm_ = std::max(std::min(firm, made_), written_);
  flush(false);
  pa_threaded_mainloop_unlock(loop_);
}

// With the loop locked: hands the server what it should have; the end of the sound too when
// `endToo` (it is about to run out).
bool PulseRoute::flush(bool endToo) {
  bool ok = PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
  const std::uint64_t to = endToo || written_ >= firm_ ? (endToo ? made_ : written_) : firm_;
  // Writing over what the server holds goes back to the stream's absolute byte index; a server
  // takes back what its sink had already mixed of it (PulseAudio does, by a rewind).
  const bool over = written_ < sent_;
  for (std::uint64_t at = written_; ok && at < to;) {
    const std::size_t run = samples_.runFrom(at, to);
    ok = (at == written_ && over
              ? pa_stream_write(stream_, samples_.from(at), run * sizeof(float), nullptr,
                                static_cast<std::int64_t>(at * sizeof(float)), PA_SEEK_ABSOLUTE)
              : pa_stream_write(stream_, samples_.from(at), run * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE)) == 0;
    at += run;
  }
  if (!ok || written_ >= to) return ok;
  written_ = to;
  sent_ = std::max(sent_, to);
  if (corked_) {
    corked_ = false;
    if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
  }
  // Written over, the stream has no time until its next timing update: ask for one now.
  if (over) {
    if (pa_operation* op = pa_stream_update_timing_info(stream_, nullptr, nullptr)) pa_operation_unref(op);
  }
  return ok;
}

// With the loop locked: how far ahead of what is heard the server reads (its sink's and the
// transport's latency), and a margin for the sound clock's wake.
std::uint64_t PulseRoute::readAheadSamples() const {
  const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
  // PipeWire's PulseAudio server tells a sink latency of 0, yet its graph takes a whole quantum at
  // a time, and reads ahead of what is heard.
  const pa_usec_t sinkUsec = timing == nullptr || timing->sink_usec == 0
                                 ? pa_usec_t{kUntoldSinkLatencyMs} * PA_USEC_PER_MSEC
                                 : timing->sink_usec;
  const pa_usec_t usec = sinkUsec + (timing != nullptr ? timing->transport_usec : 0);
  return (usec + kEndMarginMs * PA_USEC_PER_MSEC) * kSampleRateHz / PA_USEC_PER_SEC;
}

void PulseRoute::service(std::uint64_t) {
  if (stream_ == nullptr || written_ >= made_) return;
  pa_threaded_mainloop_lock(loop_);
  pa_usec_t usec = 0;
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) && pa_stream_get_time(stream_, &usec) == 0 &&
      usec * kSampleRateHz / PA_USEC_PER_SEC + readAheadSamples() >= firm_) {
    flush(true);
  }
  pa_threaded_mainloop_unlock(loop_);
}

std::optional<std::uint64_t> PulseRoute::heard() const {
  if (stream_ == nullptr) return std::nullopt;
  pa_threaded_mainloop_lock(loop_);
  std::optional<std::uint64_t> sample;
  pa_usec_t usec = 0;
  // Before the first timing update, and after the buffer was written over until the next, the
  // stream has no time.
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) && pa_stream_get_time(stream_, &usec) == 0) {
    sample = usec * kSampleRateHz / PA_USEC_PER_SEC;
  }
  pa_threaded_mainloop_unlock(loop_);
  return sample;
}

std::uint64_t PulseRoute::serviceBy() const {
  if (stream_ == nullptr || written_ >= made_) return kNoSample;
  pa_threaded_mainloop_lock(loop_);
  const std::uint64_t lead = readAheadSamples();
  pa_threaded_mainloop_unlock(loop_);
  return firm_ > lead ? firm_ - lead : 0;
}

bool PulseRoute::lost() const {
  if (stream_ == nullptr) return false;
  pa_threaded_mainloop_lock(loop_);
  const bool gone = !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
  pa_threaded_mainloop_unlock(loop_);
  return gone;
}

void PulseRoute::finish() {
  if (stream_ == nullptr) return;
  pa_threaded_mainloop_lock(loop_);
  if (pa_stream_get_state(stream_) == PA_STREAM_READY && flush(true)) {
    drained_.store(false, std::memory_order_release);
    pa_operation* op = pa_stream_drain(
        stream_,
        [](pa_stream*, int, void* self) {
          auto& route = *static_cast<PulseRoute*>(self);
          route.drained_.store(true, std::memory_order_release);
          signalLoop(route.callbackLoop_.load(std::memory_order_acquire));
        },
        this);
    if (op != nullptr) {
      // At most kPatienceMs: a server that does not answer loses the end, as a stop would.
      waitFor([](PulseRoute& r) { return r.drained_.load(std::memory_order_acquire); });
      pa_operation_cancel(op);
      pa_operation_unref(op);
    }
  }
  pa_threaded_mainloop_unlock(loop_);
  close();
}

void PulseRoute::close() {
  if (stream_ == nullptr) return;
  pa_threaded_mainloop_lock(loop_);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  if (pa_stream_get_state(stream_) == PA_STREAM_READY) {
    // Corked, PulseAudio takes back what its sink had mixed of the stream, so the stop is heard now.
    if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
    if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
    pa_stream_disconnect(stream_);
  }
  pa_stream_unref(stream_);
  stream_ = nullptr;
  pa_threaded_mainloop_unlock(loop_);
}

}  // namespace tessavox
