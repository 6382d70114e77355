// ctest label "threads": these tests start a sound server, and libpulse's own thread; ThreadSanitizer runs them.
// The pulse route on a PulseAudio of the test's own, with its null sink: a server that stops
// answering holds no call longer than its patience, a loss is told by the state callbacks alone,
// and reading what is heard hands the server nothing.
#include "tone/pulse_route.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/pulse_server.h"
#include "testing/scratch_directory.h"

namespace tessavox {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint64_t kSamplesPerMs = kSampleRateHz / 1000;

// Points libpulse in this process at `address` ("unix:/path"); each test runs in a process of its own.
void pointLibpulseAt(const std::string& address) { ::setenv("PULSE_SERVER", address.c_str(), 1); }

// Polls (in a test only) until `done`, for at most `patience`.
bool eventually(const std::function<bool()>& done, milliseconds patience) {
  for (const Clock::time_point until = Clock::now() + patience; Clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return done();
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The server's process stopped (SIGSTOP) for as long as this lives, as a server that hangs: it
// keeps its socket, and the kernel still takes connections on it. Nothing for a pid of 0 or less.
class StoppedServer {
 public:
  explicit StoppedServer(pid_t pid) : pid_(pid) {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  ~StoppedServer() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }
  StoppedServer(const StoppedServer&) = delete;
  StoppedServer& operator=(const StoppedServer&) = delete;

 private:
  pid_t pid_;
};

// A unix socket that takes connections and never answers them.
class SilentSocket {
 public:
  SilentSocket() : path_(folder_.path() / "native") {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 8) == 0;
  }
  ~SilentSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;

  // Whether it listens.
  bool listening() const { return listening_; }
  // Its address, as PULSE_SERVER spells it.
  std::string address() const { return "unix:" + path_.string(); }

 private:
  ScratchDirectory folder_{"tessavox_silent"};
  std::filesystem::path path_;
  int fd_ = -1;
  bool listening_ = false;
};

class PulseRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = server_.missing(); !missing.empty()) {
      GTEST_SKIP() << missing << " not installed (scripts/install-deps test installs them)";
    }
    ASSERT_TRUE(server_.start()) << server_.log();
    for (const std::string& entry : server_.clientEnvironment()) {
      if (entry.starts_with("PULSE_SERVER=")) pointLibpulseAt(entry.substr(entry.find('=') + 1));
    }
    // A square wave at 750 Hz all through the ring.
    for (std::size_t i = 0; i < ring_.size(); ++i) ring_[i] = (i / 32) % 2 == 0 ? 0.25f : -0.25f;
  }

  StreamSamples samples() const { return StreamSamples{ring_.data(), ring_.size() - 1, 0}; }

  // Opens a stream on `route` with the first `ms` of the ring written, and waits until the server's
  // clock of it moves; false when it does not.
  bool playing(PulseRoute& route, std::uint64_t ms) {
    if (!route.open(samples())) return false;
    route.write(0, ms * kSamplesPerMs, ms * kSamplesPerMs);
    return eventually(
        [&] {
          route.service(0);
          return route.heard().value_or(0) > 0;
        },
        milliseconds(5000));
  }

  testing::PulseServer server_;
  std::vector<float> ring_ = std::vector<float>(std::size_t{1} << 16);
};

// A server that takes the connection and then says nothing (stopped, or only a socket) holds
// connect() and open() for the patience of each wait they make, and then they fail: the program
// goes on silently instead of hanging with it.
TEST_F(PulseRouteTest, AServerThatStopsAnsweringHoldsNoCallPastItsPatience) {
  enum class Silence : std::uint8_t { stopped, socketOnly };
  struct Case {
    const char* name;
    Silence silence;    // how the server is silent
    bool connectFirst;  // the route is connected while the server still answers
    bool open;          // the call is open() (else connect())
    int waits;          // how many waits, each with its patience, the call may make
  };
  const Case cases[] = {
      {"connect to a stopped server", Silence::stopped, false, false, 2},
      {"open on a stopped server", Silence::stopped, false, true, 2},
      {"open on a server stopped since the connection", Silence::stopped, true, true, 1},
      {"connect to a socket that never answers", Silence::socketOnly, false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PulseRoute route;
    if (c.connectFirst) {
      ASSERT_TRUE(route.connect());
    }
    SilentSocket socket;
    if (c.silence == Silence::socketOnly) {
      ASSERT_TRUE(socket.listening());
      pointLibpulseAt(socket.address());
    }
    const pid_t pid = server_.pid();
    ASSERT_GT(pid, 0);
    const StoppedServer stopped(c.silence == Silence::stopped ? pid : 0);
    const Clock::time_point start = Clock::now();
    const bool answered = c.open ? route.open(samples()) : route.connect();
    const double ms = msSince(start);
    EXPECT_FALSE(answered);
    EXPECT_GE(ms, PulseRoute::kPatienceMs - 50) << "it waited for the server, not for a refusal";
    EXPECT_LT(ms, c.waits * PulseRoute::kPatienceMs + 750);
  }
}

// Killed, or its sink taken away, the server's word reaches the route through the state callback
// alone: lost() is all that is asked, and it turns true.
TEST_F(PulseRouteTest, ALossIsSetByTheStateCallback) {
  struct Case {
    const char* name;
    std::function<void(testing::PulseServer&)> fault;
  };
  const Case cases[] = {
      {"the server killed", [](testing::PulseServer& s) { s.kill(); }},
      {"its sink unloaded",
       [](testing::PulseServer& s) {
         ASSERT_EQ(s.runClient({"pactl", "unload-module", "module-null-sink"}), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_.start()) << server_.log();
    PulseRoute route;
    ASSERT_TRUE(playing(route, 1000));
    EXPECT_FALSE(route.lost());
    c.fault(server_);
    EXPECT_TRUE(eventually([&] { return route.lost(); }, milliseconds(3000)));
    EXPECT_FALSE(route.heard().has_value()) << "a lost stream tells no position";
    route.close();
    server_.kill();
  }
}

// The end of the sound as it stands is held back from the server until service() finds it about
// to be needed: readings alone, however many, hand it nothing, so the server's clock stops at the
// firm samples; the next service() hands the end over, and the clock goes on into it.
TEST_F(PulseRouteTest, ReadingWhatIsHeardHandsTheServerNothing) {
  constexpr std::uint64_t kStart = 200 * kSamplesPerMs;
  constexpr std::uint64_t kFirm = 800 * kSamplesPerMs;
  constexpr std::uint64_t kMade = 1200 * kSamplesPerMs;
  PulseRoute route;
  // Playing first, with nothing held back: a sink's latency can be long while it starts.
  ASSERT_TRUE(playing(route, kStart / kSamplesPerMs));
  route.write(kStart, kMade, kFirm);
  std::uint64_t furthest = 0;
  const Clock::time_point start = Clock::now();
  while (msSince(start) < 1500) {
    furthest = std::max(furthest, route.heard().value_or(0));
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_LE(furthest, kFirm) << "readings handed the server the end";
  EXPECT_GT(furthest, kFirm / 2) << "the server's clock moved on";
  route.service(0);
  EXPECT_TRUE(eventually([&] { return route.heard().value_or(0) > kFirm; }, milliseconds(1500)))
      << "service() hands the end over";
  EXPECT_FALSE(route.lost());
}

}  // namespace
}  // namespace tessavox
