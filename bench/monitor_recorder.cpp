/*
 * Records a sink's monitor on libpulse's own thread and works out afterwards when a given sample
 * was played. start() connects and opens the stream; from then on onRead() appends samples and,
 * once the stream's time has settled, marks that pair a steady-clock moment with a sample
 * position. The searches for the first or last loud sample go through timeOf(), which turns an
 * index into a moment by way of those marks. The loop's lock covers the libpulse objects, while
 * mutex_ covers the samples and marks shared with the caller's thread.
 */
#include "bench/monitor_recorder.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace tessavox::bench {
namespace {

constexpr double kRateHz = 48'000;
// Samples a fragment: a PipeWire graph's default quantum.
constexpr std::uint32_t kFragmentSamples = 2048;
// How long the stream's time takes to settle after its start.
constexpr std::chrono::seconds kSettling{3};
// How long connecting and the stream's start may take.
constexpr std::chrono::seconds kPatience{5};

// Waits, the loop's lock held, until `ready` holds or the patience is over; the loop runs meanwhile.
template <class Ready>
bool waitLocked(pa_threaded_mainloop* loop, Ready ready) {
  // Each call has its own five seconds, so start() can spend that long on the connection and again
  // on the stream.
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    // The loop's thread needs this lock to handle events, so the state could not change if it were
    // held through the sleep.
    pa_threaded_mainloop_unlock(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pa_threaded_mainloop_lock(loop);
  }
  return true;
}

}  // namespace

MonitorRecorder::MonitorRecorder(std::string address, std::string sink)
    : address_(std::move(address)), source_(sink + ".monitor") {}

// The callback is cleared under the loop's lock, so onRead() cannot run on a recorder being torn
// down. The lock is released before the stop, which waits for the loop's thread and would deadlock
// otherwise.
MonitorRecorder::~MonitorRecorder() {
  if (loop_ == nullptr) return;
  pa_threaded_mainloop_lock(loop_);
  if (stream_ != nullptr) {
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

// On failure, whatever was already created stays in the members for the destructor to release.
bool MonitorRecorder::start() {
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) return false;
  pa_threaded_mainloop_lock(loop_);
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "tessavox bench monitor");
  bool ready = context_ != nullptr &&
               pa_context_connect(context_, address_.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
               waitLocked(loop_,
                          [this] {
                            const pa_context_state_t state = pa_context_get_state(context_);
                            // A failed state ends the wait too, so the state is tested again
                            // afterwards.
                            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                          }) &&
               pa_context_get_state(context_) == PA_CONTEXT_READY;
  if (ready) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(kRateHz), 1};
    stream_ = pa_stream_new(context_, "monitor", &spec, nullptr);
    const std::uint32_t any = static_cast<std::uint32_t>(-1);
    // Only the fragment size is asked for, in bytes: 2048 samples of 4 bytes make 8192. The other
    // fields keep the server's defaults.
    const pa_buffer_attr attr{any, any, any, any, kFragmentSamples * static_cast<std::uint32_t>(sizeof(float))};
    ready = stream_ != nullptr;
    if (ready) {
      // Set before connecting, because onRead() measures the settling time from it.
      started_ = Clock::now();
      pa_stream_set_read_callback(stream_, onRead, this);
      ready = pa_stream_connect_record(
                  stream_, source_.c_str(), &attr,
                  static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                 PA_STREAM_ADJUST_LATENCY)) >= 0 &&
              waitLocked(loop_,
                         [this] {
                           const pa_stream_state_t state = pa_stream_get_state(stream_);
                           return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                         }) &&
              pa_stream_get_state(stream_) == PA_STREAM_READY;
    }
  }
  pa_threaded_mainloop_unlock(loop_);
  return ready;
}

void MonitorRecorder::onRead(pa_stream* stream, std::size_t, void* self) {
  auto& recorder = *static_cast<MonitorRecorder*>(self);
  const std::lock_guard lock(recorder.mutex_);
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
    const std::size_t count = bytes / sizeof(float);
    if (data == nullptr) {
      // Zeros keep sample indexes in step with the stream's time, which counts the hole as well.
      recorder.samples_.insert(recorder.samples_.end(), count, 0.0f);  // a hole: nothing was there
    } else {
      const auto* first = static_cast<const float*>(data);
      recorder.samples_.insert(recorder.samples_.end(), first, first + count);
    }
    pa_stream_drop(stream);
  }
  // The stream's time is that of the sample played now at the sink, counted from the first one
  // recorded; in its first seconds, while the recorder catches up, it is not yet settled.
  pa_usec_t usec = 0;
  if (Clock::now() - recorder.started_ >= kSettling && pa_stream_get_time(stream, &usec) == 0) {
    // A stream time of 2,000,000 µs becomes sample 96,000.
    recorder.marks_.push_back({Clock::now(), static_cast<double>(usec) * kRateHz / 1e6});
  }
}

// Works from the first mark at or after the sample, or from the last mark when the sample is
// newer. With a mark at sample 96,000, sample 72,000 was played 0.5 s before it; a sample past the
// last mark gives a negative difference and so a later moment. Callers hold mutex_ and have
// checked that there is a mark.
MonitorRecorder::Clock::time_point MonitorRecorder::timeOf(std::size_t i) const {
  const double sample = static_cast<double>(i);
  auto mark =
      std::lower_bound(marks_.begin(), marks_.end(), sample, [](const Mark& m, double s) { return m.sample < s; });
  if (mark == marks_.end()) --mark;
  return mark->at -
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((mark->sample - sample) / kRateHz));
}

std::optional<MonitorRecorder::Clock::time_point> MonitorRecorder::firstSound(Clock::time_point from,
                                                                              float level) const {
  const std::lock_guard lock(mutex_);
  // Without a mark no sample can be dated, so nothing is found during the settling time.
  if (marks_.empty()) return std::nullopt;
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    if (std::abs(samples_[i]) <= level) continue;
    if (const Clock::time_point at = timeOf(i); at >= from) return at;
  }
  return std::nullopt;
}

std::optional<MonitorRecorder::Clock::time_point> MonitorRecorder::lastSound(Clock::time_point until,
                                                                             float level) const {
  const std::lock_guard lock(mutex_);
  if (marks_.empty()) return std::nullopt;
  // Counts down from the newest sample; testing before the decrement lets the unsigned index reach
  // 0 and stop there.
  for (std::size_t i = samples_.size(); i-- > 0;) {
    if (std::abs(samples_[i]) <= level) continue;
    if (const Clock::time_point at = timeOf(i); at < until) return at;
  }
  return std::nullopt;
}

}  // namespace tessavox::bench
