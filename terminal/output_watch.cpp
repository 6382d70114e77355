/*
 * Waits on its own thread until a descriptor takes output or a moment comes, then calls the wake
 * callback once for that request. arm() and disarm() replace the single request under the mutex,
 * count it in request_ and poke interrupt_, so that the poll in watch() ends and the request is
 * read anew. start() must come before arm(), which otherwise does nothing, and stop() is final.
 */
#include "terminal/output_watch.h"

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "runtime/os.h"

namespace tessavox {

OutputWatch::OutputWatch(std::function<void()> wake) : wake_(std::move(wake)) {}

OutputWatch::~OutputWatch() {
  stop();
  closeFd(interrupt_);
}

void OutputWatch::start() {
  std::lock_guard lock(mutex_);
  if (stopping_ || thread_.joinable()) return;
  if (interrupt_ < 0) interrupt_ = openWakeFd();
  if (interrupt_ < 0) return;  // no watch to be had: the next presentation catches up
  thread_ = std::thread([this] { watch(); });
}

void OutputWatch::arm(int fd, std::optional<Clock::time_point> moment) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || !thread_.joinable()) return;
    fd_ = fd;
    moment_ = moment;
    ++request_;
  }
  interrupt();
}

void OutputWatch::disarm() {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    fd_ = -1;
    moment_.reset();
    ++request_;
  }
  interrupt();
}

void OutputWatch::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (!thread_.joinable()) return;
  }
  interrupt();
  // Joined with the mutex released, because watch() needs it to see stopping_.
  thread_.join();
}

void OutputWatch::interrupt() { pokeWakeFd(interrupt_); }

void OutputWatch::watch() {
  for (;;) {
    int fd = -1;
    std::optional<Clock::time_point> moment;
    std::uint64_t request = 0;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      fd = fd_;
      moment = moment_;
      request = request_;
    }
    int timeoutMs = -1;
    if (moment) {
      // Rounded up so that the poll does not end early and spin: 0.4 ms left waits 1 ms, not 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*moment - Clock::now());
      timeoutMs = static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
    }
    pollfd p[2] = {{interrupt_, POLLIN, 0}, {fd, POLLOUT, 0}};
    const int ready = ::poll(p, fd >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0 && errno != EINTR) return;
    if ((p[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!::read(interrupt_, &count, sizeof count);
      continue;  // a new request, or the stop: read it again
    }
    // Errors and hang-ups count as well, since poll reports them unasked.
    const bool writable = fd >= 0 && p[1].revents != 0;
    const bool due = moment && Clock::now() >= *moment;
    if (!writable && !due) continue;
    {
      std::lock_guard lock(mutex_);
      // A changed count means fd_ and moment_ now hold a newer request, which clearing them would
      // lose.
      if (request != request_ || stopping_) continue;  // asked anew meanwhile
      fd_ = -1;
      moment_.reset();
    }
    // The mutex is free here, so the callback may call arm() again.
    wake_();
  }
}

}  // namespace tessavox
