#pragma once
// A recorder of a sound server's sink monitor in the benchmark's own process, through libpulse,
// that knows when each sample it records was played at the sink (on the steady clock, as the
// stream's clock tells), so that the moment a sound began or ended there can be set beside the
// moment it was asked for.

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessavox::bench {

// Records "<sink>.monitor" of the server at `address` (libpulse's server string) from start() to
// its end, mono 32-bit float at 48 kHz, asking for fragments of 2048 samples (a PipeWire graph's
// default quantum, which a smaller request would pull down).
class MonitorRecorder {
 public:
  using Clock = std::chrono::steady_clock;

  MonitorRecorder(std::string address, std::string sink);
  ~MonitorRecorder();
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;

  // Connects and starts recording; false when the server or the monitor did not answer.
  bool start();

  // When the first sample louder than `level` was played, of those played from `from` on.
  std::optional<Clock::time_point> firstSound(Clock::time_point from, float level = 0.01f) const;
  // When the last sample louder than `level` was played, of those played before `until`.
  std::optional<Clock::time_point> lastSound(Clock::time_point until, float level = 0.01f) const;

 private:
  // Where the stream's clock was at a moment: the recording's sample played then.
  struct Mark {
    Clock::time_point at;  // the moment
    double sample;         // the recording's sample played then
  };
  static void onRead(pa_stream* stream, std::size_t bytes, void* self);
  // When sample `i` of the recording was played.
  Clock::time_point timeOf(std::size_t i) const;

  std::string address_;                   // the server
  std::string source_;                    // the sink's monitor
  pa_threaded_mainloop* loop_ = nullptr;  // libpulse's thread
  pa_context* context_ = nullptr;         // the connection
  pa_stream* stream_ = nullptr;           // the recording stream
  Clock::time_point started_;             // when it was connected
  mutable std::mutex mutex_;              // guards what the loop's thread adds below
  std::vector<float> samples_;            // everything recorded
  std::vector<Mark> marks_;               // one at each read, in order
};

}  // namespace tessavox::bench
