// ctest label "threads": some of these tests start threads, so ThreadSanitizer runs them too.
#include "runtime/signals.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <thread>

namespace tessavox {
namespace {

// Waits, up to a generous bound, until the watch has bumped the counter past `seen`.
bool bumpedSince(const Wakeup& wakeup, std::uint32_t seen) {
  // The bound turns a wake-up that never comes into a failed test instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (wakeup.current() == seen) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool blockedHere(int signalNumber) {
  // With a null new set, pthread_sigmask changes nothing and only reports the calling thread's
  // mask.
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signalNumber) == 1;
}

TEST(SignalWatch, EndingSignalIsNotedAndWakesTheWaits) {
  SignalWatch watch;
  Wakeup wakeup;
  ASSERT_TRUE(watch.start(wakeup));
  EXPECT_EQ(watch.pendingEnd(), 0);

  // The count is read before the signal is sent; read afterwards, it might already include the
  // bump, and the wait would run into its bound.
  const auto seen = wakeup.current();
  ::kill(::getpid(), SIGTERM);

  // The watch notes a signal before it bumps the counter, so pendingEnd is set once the count has
  // moved.
  ASSERT_TRUE(bumpedSince(wakeup, seen));
  EXPECT_EQ(watch.pendingEnd(), SIGTERM);
}

TEST(SignalWatch, FirstEndingSignalStays) {
  SignalWatch watch;
  Wakeup wakeup;
  ASSERT_TRUE(watch.start(wakeup));
  auto seen = wakeup.current();
  ::kill(::getpid(), SIGHUP);
  // Waiting here makes sure SIGHUP is noted before SIGTERM exists. The later signal still bumps
  // the counter, but the exchange from 0 fails because SIGHUP is already stored.
  ASSERT_TRUE(bumpedSince(wakeup, seen));
  seen = wakeup.current();
  ::kill(::getpid(), SIGTERM);
  ASSERT_TRUE(bumpedSince(wakeup, seen));
  EXPECT_EQ(watch.pendingEnd(), SIGHUP);
}

TEST(SignalWatch, ControlSignalsAreTakenOnce) {
  struct Case {
    const char* name;
    int signal;
    bool (SignalWatch::*take)();
  };
  // Suspend comes before continued: taking a suspend leaves SIGTSTP pending in the kernel, and the
  // SIGCONT of the next case discards it.
  const Case cases[] = {
      {"suspend", SIGTSTP, &SignalWatch::takeSuspend},
      {"continued", SIGCONT, &SignalWatch::takeContinue},
      {"resized", SIGWINCH, &SignalWatch::takeResize},
  };
  SignalWatch watch;
  Wakeup wakeup;
  ASSERT_TRUE(watch.start(wakeup));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE((watch.*c.take)());
    const auto seen = wakeup.current();
    ::kill(::getpid(), c.signal);
    ASSERT_TRUE(bumpedSince(wakeup, seen));
    EXPECT_TRUE((watch.*c.take)());
    // The first take cleared the flag, so this one returns false even while the SIGTSTP itself is
    // still pending.
    EXPECT_FALSE((watch.*c.take)());
    EXPECT_EQ(watch.pendingEnd(), 0) << "not an end";
  }
}

TEST(SignalWatch, SignalBeforeStartIsNotedOnStart) {
  SignalWatch watch;
  ::kill(::getpid(), SIGTERM);  // blocked: it waits for the watch
  Wakeup wakeup;
  const auto seen = wakeup.current();
  ASSERT_TRUE(watch.start(wakeup));
  ASSERT_TRUE(bumpedSince(wakeup, seen));
  EXPECT_EQ(watch.pendingEnd(), SIGTERM);
}

// A watch whose poll fails does not end in silence, with the signals blocked and nobody reading
// them: it says so, and wakes the waits, which end the program. A limit of descriptors below the
// poll's four makes the next poll fail.
TEST(SignalWatch, AWatchThatCannotGoOnSaysSoAndWakesTheWaits) {
#ifdef TESSAVOX_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  SignalWatch watch;
  Wakeup wakeup;
  ASSERT_TRUE(watch.start(wakeup));
  rlimit found{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &found), 0);
  rlimit tooFew = found;
  tooFew.rlim_cur = 3;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tooFew), 0);
  const auto seen = wakeup.current();
  ::kill(::getpid(), SIGWINCH);  // wakes the watch, which polls again
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!watch.failed() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::setrlimit(RLIMIT_NOFILE, &found);
  EXPECT_TRUE(watch.failed());
  EXPECT_TRUE(bumpedSince(wakeup, seen));
  EXPECT_EQ(watch.pendingEnd(), 0) << "no signal ended it";
  watch.stop();
}

TEST(SignalWatch, LaterThreadsInheritTheBlockAndTheMaskIsPutBack) {
  // The closing checks mean something only if the test process did not block the signal
  // beforehand.
  ASSERT_FALSE(blockedHere(SIGTERM));
  {
    SignalWatch watch;
    Wakeup wakeup;
    ASSERT_TRUE(watch.start(wakeup));
    bool blockedInThread = false;
    // Joining at once makes the flag safe to read on the next line.
    std::thread([&] { blockedInThread = blockedHere(SIGTERM) && blockedHere(SIGHUP); }).join();
    EXPECT_TRUE(blockedInThread);
    ::kill(::getpid(), SIGWINCH);  // left unread at the end: dropped, not delivered
    watch.stop();
    ::kill(::getpid(), SIGTERM);  // after stop: still blocked, dropped when the watch goes
  }
  // A SIGTERM still pending when the mask was put back would have ended the process before this
  // line.
  EXPECT_FALSE(blockedHere(SIGTERM));
  EXPECT_FALSE(blockedHere(SIGTSTP));
}

}  // namespace
}  // namespace tessavox
