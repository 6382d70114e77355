#include "runtime/wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace tessavox {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// The counter's word, as the kernel sees it.
std::uint32_t* word(const std::atomic<std::uint32_t>& count) {
  return reinterpret_cast<std::uint32_t*>(const_cast<std::atomic<std::uint32_t>*>(&count));
}

}  // namespace

void Wakeup::bump() {
  // Either a sleeper counted itself before the count moved, and is woken, or it finds the count
  // moved before it sleeps (both orders are sequentially consistent): no wake-up is lost, and a
  // thread that bumps with nobody asleep (the main thread running the silent ticks) makes no call.
  count_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
  ::syscall(SYS_futex, word(count_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void Wakeup::waitFrom(std::uint32_t seen) const {
  // The kernel sleeps only while the word still holds `seen`; a wake-up that comes in between is
  // not lost. It may also return for nothing (a signal), and then looks again.
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  while (count_.load(std::memory_order_seq_cst) == seen) {
    ::syscall(SYS_futex, word(count_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
  }
  sleepers_.fetch_sub(1, std::memory_order_release);
}

void Wakeup::waitFromUntil(std::uint32_t seen, std::int64_t deadlineNs) const {
  const timespec until{static_cast<std::time_t>(deadlineNs / 1'000'000'000),
                       static_cast<long>(deadlineNs % 1'000'000'000)};
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  while (count_.load(std::memory_order_seq_cst) == seen) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > until.tv_sec || (now.tv_sec == until.tv_sec && now.tv_nsec >= until.tv_nsec)) break;
    // An absolute time on the monotonic clock, which std::chrono::steady_clock reads.
    ::syscall(SYS_futex, word(count_), FUTEX_WAIT_BITSET_PRIVATE, seen, &until, nullptr, FUTEX_BITSET_MATCH_ANY);
  }
  sleepers_.fetch_sub(1, std::memory_order_release);
}

}  // namespace tessavox
