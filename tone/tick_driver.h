#pragma once
// The silent clock's ticks as the main thread's waits run them: with no sound to make, the thread
// that waits for a tick anyway runs it, and the sound clock's own thread need not wake as well.

#include <cstdint>
#include <optional>

namespace tessavox {

// Runs the fast ticks that are due, for a waiting thread.
class TickDriver {
 public:
  virtual ~TickDriver() = default;
  // Runs the ticks due by now, when the silent clock keeps the time; the steady-clock time (ns) at
  // which the next must run, or nothing when the sound clock's thread runs them (a route plays, or
  // nothing does).
  virtual std::optional<std::int64_t> runDueTicks() = 0;
};

}  // namespace tessavox
