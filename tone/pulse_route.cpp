#include "tone/pulse_route.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>

#include "runtime/os.h"

namespace tessavox {
namespace {

constexpr std::uint32_t bytesOfMs(int ms) { return static_cast<std::uint32_t>(ms) * kSampleRateHz / 1000 * 4; }

bool contextGood(pa_context* c) { return c != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(c)); }

// Every callback only wakes whoever waits on the loop (a state callback notes a loss too). libpulse
// calls them with the loop locked, a lock taken inside the library where ThreadSanitizer does not
// look: what they touch of the route is atomic, or was set before the loop's thread started.
void signalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// An operation whose end nobody waits for is let go at once.
void forget(pa_operation* op) {
  if (op != nullptr) pa_operation_unref(op);
}

}  // namespace

PulseRoute::PulseRoute() {
  // A user's PULSE_LATENCY_MSEC is the target length the server is asked for. libpulse would also
  // read it and then wait for a whole target length before playing (prebuf); the route asks itself.
  const std::string_view latency = environmentValue("PULSE_LATENCY_MSEC");
  int ms = 0;
  const auto [end, ec] = std::from_chars(latency.data(), latency.data() + latency.size(), ms);
  if (ec == std::errc{} && end == latency.data() + latency.size() && ms > 0) {
    targetLengthMs_ = std::min(ms, kTargetLengthMs);
  }
  // libpulse's own reports stay off the screen (the errors that remain go to the captured stderr).
  ::setenv("PULSE_LOG", "0", 0);
}

PulseRoute::~PulseRoute() {
  delete serverAnswer_.exchange(nullptr, std::memory_order_acquire);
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

// The one wait of the route, with the loop locked: until `ready` holds, for at most `patienceMs`.
// False when the patience runs out first, or when the connection (or the stream, while there is
// one) fails; both are looked at again at every wake.
template <class Ready>
bool PulseRoute::await(Ready ready, int patienceMs) {
  const pa_usec_t deadline = pa_rtclock_now() + pa_usec_t(patienceMs) * PA_USEC_PER_MSEC;
  // The timer only wakes the wait at its deadline; without one, there is no waiting.
  pa_time_event* timer = pa_context_rttime_new(
      context_, deadline,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
        signalLoop(static_cast<pa_threaded_mainloop*>(loop));
      },
      loop_);
  bool ok = ready();
  while (!ok && timer != nullptr && contextGood(context_) &&
         (stream_ == nullptr || PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) && pa_rtclock_now() < deadline) {
    pa_threaded_mainloop_wait(loop_);
    ok = ready();
  }
  if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  return ok;
}

// With the loop locked and the context ready: asks the server for its name and version.
bool PulseRoute::askServerName() {
  pa_operation* op = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* self) {
        auto& route = *static_cast<PulseRoute*>(self);
        // A fresh string, handed over whole: nothing else is shared with libpulse's thread.
        try {
          auto name = std::make_unique<std::string>(info != nullptr ? info->server_name : "");
          if (info != nullptr) *name += std::string(" ") + info->server_version;
          delete route.serverAnswer_.exchange(name.release(), std::memory_order_acq_rel);
        } catch (const std::bad_alloc&) {
          // No name: the connection counts as failed, as when the server does not answer.
        }
        signalLoop(route.loop_);
      },
      this);
  if (op == nullptr) return false;
  const bool answered = await([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, kPatienceMs);
  // Not answered in time, the question is withdrawn: its callback will not come.
  if (!answered) pa_operation_cancel(op);
  pa_operation_unref(op);
  const std::unique_ptr<std::string> name(serverAnswer_.exchange(nullptr, std::memory_order_acq_rel));
  if (!answered || name == nullptr) return false;
  serverName_ = *name;
  return true;
}

bool PulseRoute::connect(std::string* serverName) {
  if (!startLoop()) return false;
  pa_threaded_mainloop_lock(loop_);
  if (context_ != nullptr && !contextGood(context_)) dropContext();
  if (context_ == nullptr) {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "TESSAVOX");
    if (context_ != nullptr) {
      pa_context_set_state_callback(
          context_,
          [](pa_context* c, void* self) {
            auto& route = *static_cast<PulseRoute*>(self);
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) route.lost_.store(true, std::memory_order_release);
            signalLoop(route.loop_);
          },
          this);
      // No server of our own is started: without one answering, the route is not there.
      if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) dropContext();
    }
  }
  // A server that takes the connection and then says nothing is no server either.
  const bool ok = context_ != nullptr &&
                  await([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }, kPatienceMs) &&
                  (!serverName_.empty() || askServerName());
  if (!ok) dropContext();
  if (ok && serverName != nullptr) *serverName = serverName_;
  pa_threaded_mainloop_unlock(loop_);
  return ok;
}

void PulseRoute::takeOverUserLatency() { ::unsetenv("PULSE_LATENCY_MSEC"); }

bool PulseRoute::open(const StreamSamples& samples) {
  if (!connect()) return false;
  pa_threaded_mainloop_lock(loop_);
  lost_.store(false, std::memory_order_release);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSampleRateHz, 1};
  stream_ = pa_stream_new(context_, "tones", &spec, nullptr);
  bool ok = false;
  if (stream_ != nullptr) {
    pa_stream_set_state_callback(
        stream_,
        [](pa_stream* s, void* self) {
          auto& route = *static_cast<PulseRoute*>(self);
          if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) route.lost_.store(true, std::memory_order_release);
          signalLoop(route.loop_);
        },
        this);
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
      ok = await([this] { return pa_stream_get_state(stream_) == PA_STREAM_READY; }, kPatienceMs);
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
  readAhead_ = 0;
  sounding_ = false;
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
  if (!flush(false)) lost_.store(true, std::memory_order_release);
  pa_threaded_mainloop_unlock(loop_);
}

// With the loop locked: hands the server what it should have; the end of the sound too when
// `endToo` (it is about to run out). False when the server did not take it.
bool PulseRoute::flush(bool endToo) {
  bool ok = PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
  const std::uint64_t to = endToo ? made_ : std::max(written_, firm_);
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
    forget(pa_stream_cork(stream_, 0, nullptr, nullptr));
  }
  // Written over, the stream has no time until its next timing update: ask for one now.
  if (over) forget(pa_stream_update_timing_info(stream_, nullptr, nullptr));
  return ok;
}

// From the stream's last timing (nullptr: none yet): how far ahead of what is heard the server
// reads (its sink's and the transport's latency), and a margin for the sound clock's wake.
std::uint64_t PulseRoute::readAheadSamples(const pa_timing_info* timing) {
  // PipeWire's PulseAudio server tells a sink latency of 0, yet its graph takes a whole quantum at
  // a time, and reads ahead of what is heard.
  const pa_usec_t sinkUsec = timing == nullptr || timing->sink_usec == 0
                                 ? pa_usec_t{kUntoldSinkLatencyMs} * PA_USEC_PER_MSEC
                                 : timing->sink_usec;
  const pa_usec_t usec = sinkUsec + (timing != nullptr ? timing->transport_usec : 0);
  return (usec + kEndMarginMs * PA_USEC_PER_MSEC) * kSampleRateHz / PA_USEC_PER_SEC;
}

// Whether the stream's last timing tells that some of the stream has left its sink (what the server
// has read of the stream is more than its sink holds).
bool PulseRoute::soundsYet(const pa_timing_info* timing) {
  if (timing == nullptr || timing->read_index_corrupt || timing->read_index <= 0) return false;
  const auto readUsec = static_cast<pa_usec_t>(timing->read_index) / sizeof(float) * PA_USEC_PER_SEC / kSampleRateHz;
  return readUsec > timing->sink_usec;
}

void PulseRoute::service(std::uint64_t) {
  if (stream_ == nullptr) return;
  pa_threaded_mainloop_lock(loop_);
  const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
  if (!sounding_) sounding_ = soundsYet(timing);
  readAhead_ = readAheadSamples(timing);
  if (written_ < made_) {
    pa_usec_t usec = 0;
    // Before anything sounds nothing is heard; after the buffer was written over, the stream has no
    // time until its next timing update.
    const bool told = !sounding_ || pa_stream_get_time(stream_, &usec) == 0;
    if (told && usec * kSampleRateHz / PA_USEC_PER_SEC + readAhead_ >= firm_ && !flush(true)) {
      lost_.store(true, std::memory_order_release);
    }
  }
  pa_threaded_mainloop_unlock(loop_);
}

// Without the loop's lock: a write has just woken the loop's thread, which takes the lock for the
// server's answer, and a lock taken again here would wait for it.
std::uint64_t PulseRoute::serviceBy() const {
  // Before the stream sounds its position stands at 0, and the end can wait for the looks that
  // find it sounding (the sound clock looks at least once a tone, or while a stream stands still).
  if (stream_ == nullptr || written_ >= made_ || !sounding_) return kNoSample;
  return firm_ > readAhead_ ? firm_ - readAhead_ : 0;
}

std::optional<std::uint64_t> PulseRoute::heard() const {
  if (stream_ == nullptr) return std::nullopt;
  pa_threaded_mainloop_lock(loop_);
  pa_usec_t usec = 0;
  // Only a ready stream has a time; after its buffer was written over, none until the next update.
  const bool told =
      pa_stream_get_state(stream_) == PA_STREAM_READY && (!sounding_ || pa_stream_get_time(stream_, &usec) == 0);
  pa_threaded_mainloop_unlock(loop_);
  if (!told) return std::nullopt;
  return usec * kSampleRateHz / PA_USEC_PER_SEC;
}

bool PulseRoute::lost() const { return stream_ != nullptr && lost_.load(std::memory_order_acquire); }

void PulseRoute::finish() {
  if (stream_ == nullptr) return;
  pa_threaded_mainloop_lock(loop_);
  if (pa_stream_get_state(stream_) == PA_STREAM_READY && flush(true)) {
    pa_operation* op = pa_stream_drain(
        stream_, [](pa_stream*, int, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); }, loop_);
    if (op != nullptr) {
      // A server that does not answer in time loses the end, as a stop would.
      if (!await([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, kPatienceMs + targetLengthMs_)) {
        pa_operation_cancel(op);
      }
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
    forget(pa_stream_cork(stream_, 1, nullptr, nullptr));
    forget(pa_stream_flush(stream_, nullptr, nullptr));
    pa_stream_disconnect(stream_);
  }
  pa_stream_unref(stream_);
  stream_ = nullptr;
  pa_threaded_mainloop_unlock(loop_);
}

}  // namespace tessavox
