// ctest label "threads": these tests start programs and sound servers; ThreadSanitizer runs them.
// End to end through real sound servers: build/tessavox in a pseudo-terminal, playing on its pulse
// route (or its alsa route, through the server's ALSA plugin, or on PipeWire its pipewire route)
// into the null sink of a user-mode sound server that the test starts, PulseAudio or PipeWire, with
// the sink's monitor recorded by parec.
// What a desktop does: a bank run as recorded and analysed, and a sound server killed and started
// again in the middle of a run.

#include "testing/sound_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "testing/pipewire_server.h"
#include "testing/pty_session.h"
#include "testing/pulse_server.h"
#include "testing/tone_analysis.h"
#include "tone/square_wave.h"

namespace tessavox::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kRateHz = 48'000;
constexpr double kSamplesPerTick = 2048.0 * kRateHz / 1'193'180;
constexpr std::string_view kExitPrompt = "                    PRESS X TO EXIT, ANY OTHER KEY TO CONTINUE";

std::uintmax_t sizeOf(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

// Bytes of a recording that `s` seconds take.
std::uintmax_t recordingBytes(double s) { return static_cast<std::uintmax_t>(s * kRateHz) * sizeof(float); }

// Starts the program on `route`, playing through `server`.
PtyOptions playingThrough(const SoundServer& server, const char* route) {
  PtyOptions options;
  options.environment = playerEnvironment(server, route);
  return options;
}

// The two sound servers a desktop has: each test runs on both.
struct ServerSetUp {
  const char* name;                        // the test's name
  std::unique_ptr<SoundServer> (*make)();  // a server not yet started
};
constexpr ServerSetUp kServers[] = {
    {"PulseAudio", [] { return std::unique_ptr<SoundServer>(new PulseServer); }},
    {"PipeWire", [] { return std::unique_ptr<SoundServer>(new PipeWireServer); }},
};

// Types the minutes and bank 1 at their prompts.
void startBankOne(PtySession& s, const char* minutes) {
  ASSERT_TRUE(s.waitForText("INPUT NUMBER OF MINUTES PER FREQUENCY")) << s.text();
  s.send(std::string(minutes) + "\r");
  ASSERT_TRUE(s.waitForText("PAGE 1 OF 15")) << s.text();
  s.send("1\r");
  ASSERT_TRUE(s.waitForText("NOW RUNNING FREQUENCY BANK # 1")) << s.text();
}

// A server of `setUp`, or nothing (and the test skipped) where its programs are not installed.
#define SERVER_OR_SKIP(server, setUp)                                                                           \
  const std::unique_ptr<SoundServer> server = (setUp).make();                                                   \
  if (const std::string missing = server->missing(); !missing.empty()) {                                        \
    GTEST_SKIP() << missing << " not installed (scripts/install-deps test installs them): no " << (setUp).name; \
  }

// A server, through one of the program's routes that reach it.
struct RouteCase {
  ServerSetUp server;     // the server
  const char* route;      // the sound route (TESSAVOX_AUDIO)
  bool lastToneMayBeCut;  // the end of a stretch's last tone may not reach the sink
};

void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.server.name << " on " << c.route; }

std::string routeCaseName(const ::testing::TestParamInfo<RouteCase>& info) {
  return std::string(info.param.server.name) + "_" + info.param.route;
}

// Bank 1 at 0.02 minutes: one countdown second for each of its four frequencies, eight tones each,
// recorded from the sink as any recorder would (it begins before the run): 32 tones back to back
// on the fast-tick grid, at their pitch, the two fixed tones clean from 20 Hz up.
class SoundServerEndToEnd : public ::testing::TestWithParam<RouteCase> {};

TEST_P(SoundServerEndToEnd, BankRunRecordedFromTheSinkIsWholeAndClean) {
  SERVER_OR_SKIP(server, GetParam().server);
  ASSERT_TRUE(server->start()) << server->log();
  ScratchDirectory scratch("tessavox_sound_e2e");
  const auto recording = scratch.path() / "sink.raw";
  ASSERT_TRUE(server->startRecording(recording)) << server->log();
  PtySession s({TESSAVOX_BINARY}, playingThrough(*server, GetParam().route));
  startBankOne(s, "0.02");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(s.waitUntil([](const PtySession& p) { return p.rowText(23) == kExitPrompt; }, seconds(30))) << s.text();
  std::vector<double> expectedHz;
  for (const int f : {120, 727, 787, 880}) {
    for (const int other : {5000, 10000, 5000, 10000}) {
      for (const int hz : {f, other}) expectedHz.push_back(1'193'180.0 / std::floor(1'193'180.0 / hz));
    }
  }
  // The last two tones still play, and the server and the recorder each hold their latency (the
  // recorder's file lags what the sink plays by more on PipeWire): the recording is read until its
  // last tone has silence after it.
  bench::ToneList list;
  std::uintmax_t analysed = 0;
  s.waitUntil(
      [&](const PtySession&) {
        if (sizeOf(recording) < analysed + recordingBytes(0.25)) return false;
        analysed = sizeOf(recording);
        const auto samples = bench::readRawRecording(recording.string(), bench::SampleFormat::float32);
        list = bench::listTones(samples, kRateHz);
        if (list.tones.size() < expectedHz.size()) return false;
        const bench::FoundTone& last = list.tones.back();
        return last.firstSample + last.lengthSamples + 0.25 * kRateHz < static_cast<double>(samples.size());
      },
      seconds(30));
  server->stopRecording();
  s.send("X");
  EXPECT_EQ(s.waitForExit(), 0);
  // PipeWire's PulseAudio server cannot take back what it holds, and reads about two quanta ahead
  // of what is heard: the end of a stretch (the last 176 samples of its last tone and the fade) is
  // often handed to it too late, and is not heard (README, Sound). Every tone before it is held to
  // the whole test. The pipewire route hands over the end when the graph asks for it, and keeps it.
  if (GetParam().lastToneMayBeCut && list.tones.size() >= expectedHz.size()) {
    const double lastStart = list.tones[expectedHz.size() - 1].firstSample;
    std::erase_if(list.gaps, [&](const bench::Gap& g) { return g.firstSample >= lastStart; });
    list.tones.resize(expectedHz.size() - 1);
    expectedHz.pop_back();
  }

  EXPECT_EQ(list.gaps.size(), 0u);
  ASSERT_EQ(list.tones.size(), expectedHz.size());
  for (std::size_t i = 0; i < list.tones.size(); ++i) {
    SCOPED_TRACE("tone " + std::to_string(i + 1));
    EXPECT_NEAR(list.tones[i].frequencyHz, expectedHz[i], 0.01);
  }
  const bench::RunFigures figures = bench::checkRun(list, kRateHz, SquareWave(kRateHz).delaySamples(), 75);
  EXPECT_LE(figures.worstStartSamples, 0.01);
  EXPECT_LT(figures.worstLengthSamples, 0.05);
  EXPECT_LT(figures.worstPitchHz, 0.01);
  EXPECT_GT(bench::worstSpuriousFreeDb(list, 238), 100.0);
  EXPECT_GT(bench::worstSpuriousFreeDb(list, 119), 100.0);
}

constexpr RouteCase kBankRuns[] = {
    {kServers[0], "pulse", false},
    {kServers[1], "pulse", true},
    {kServers[1], "pipewire", false},
};

INSTANTIATE_TEST_SUITE_P(OnEachServerAndRoute, SoundServerEndToEnd, ::testing::ValuesIn(kBankRuns), routeCaseName);

// The run screen while the sound server is gone: the program's own rows and nothing else.
void expectOnlyTheRunScreen(const PtySession& s) {
  static const std::regex kCountdown(" {29}TIME REMAINING:  0: 0:[ 0-9][0-9]");
  static const std::regex kFrequency(" {30}FREQUENCY IN HZ:  [0-9]+");
  for (int row = 1; row <= 25; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const std::string text = s.rowText(row);
    switch (row) {
      case 4:
        EXPECT_TRUE(std::regex_match(text, kCountdown)) << text;
        break;
      case 7:
        EXPECT_TRUE(std::regex_match(text, kFrequency)) << text;
        break;
      case 10:
        EXPECT_EQ(text, "                          NOW RUNNING FREQUENCY BANK # 1");
        break;
      case 14:
        EXPECT_EQ(text, "                           Press F10 To End The Program");
        break;
      default:
        EXPECT_EQ(text, "");
        break;
    }
  }
}

// Records what the program plays through `server` from now on, until five tones are heard, then
// ends the run: the tones whole, in the bank run's pattern, without a gap. The first tone is held
// to that too where the program takes the server back at a tone boundary (after a loss), not
// where its stream plays on (the recorder then begins in the middle of a tone).
void expectTheNextTonesWhole(SoundServer& server, PtySession& s, bool streamPlaysOn = false) {
  ScratchDirectory scratch("tessavox_sound_e2e");
  const auto recording = scratch.path() / "sink.raw";
  ASSERT_TRUE(server.startRecording(recording)) << server.log();
  // After a loss the program tries again every few seconds; the tones from then on are recorded.
  std::size_t heard = 0;
  bench::ToneList list;
  s.waitUntil(
      [&](const PtySession&) {
        if (sizeOf(recording) < recordingBytes(0.5) * (heard + 1)) return false;
        ++heard;
        list = bench::listTones(bench::readRawRecording(recording.string(), bench::SampleFormat::float32), kRateHz);
        return list.tones.size() >= 5;
      },
      seconds(30));
  server.stopRecording();
  expectOnlyTheRunScreen(s);
  s.send("\x1b[21~");  // F10
  ASSERT_TRUE(s.waitUntil([](const PtySession& p) { return p.rowText(23) == kExitPrompt; })) << s.text();
  s.send("X");
  EXPECT_EQ(s.waitForExit(), 0);

  ASSERT_GE(list.tones.size(), 5u) << "no tones after the server came back";
  EXPECT_EQ(list.gaps.size(), 0u);
  // All but the last, which the recorder may have cut: whole tones, in the bank run's pattern.
  for (std::size_t i = streamPlaysOn ? 1 : 0; i + 1 < list.tones.size(); ++i) {
    SCOPED_TRACE("tone " + std::to_string(i + 1));
    EXPECT_NEAR(list.tones[i].lengthSamples, 75 * kSamplesPerTick, 1.0);
  }
}

class ServerRestartEndToEnd : public ::testing::TestWithParam<RouteCase> {};

// The sound server is killed in the middle of a run: the countdown goes on, and nothing of the
// sound libraries' complaints shows on the screen. Started again, it plays the next tones, each
// whole: the program hands the stream back to it at a tone boundary.
TEST_P(ServerRestartEndToEnd, TheCountdownGoesOnAndTheNextTonesAreHeard) {
  SERVER_OR_SKIP(server, GetParam().server);
  ASSERT_TRUE(server->start()) << server->log();
  PtySession s({TESSAVOX_BINARY}, playingThrough(*server, GetParam().route));
  startBankOne(s, "0.2");  // 12 countdown seconds a frequency
  if (HasFatalFailure()) return;
  ASSERT_TRUE(s.waitForText("TIME REMAINING:  0: 0:46", seconds(20))) << s.text();

  server->kill();
  for (const char* later : {"TIME REMAINING:  0: 0:44", "TIME REMAINING:  0: 0:42"}) {
    ASSERT_TRUE(s.waitForText(later, seconds(20))) << s.text();
    expectOnlyTheRunScreen(s);
  }

  ASSERT_TRUE(server->start()) << server->log();
  expectTheNextTonesWhole(*server, s);
}

// Each server, through each of the program's routes that reach it.
constexpr RouteCase kRestarts[] = {
    {kServers[0], "pulse", false}, {kServers[0], "alsa", false},     {kServers[1], "pulse", false},
    {kServers[1], "alsa", false},  {kServers[1], "pipewire", false},
};

INSTANTIATE_TEST_SUITE_P(OnEachServerAndRoute, ServerRestartEndToEnd, ::testing::ValuesIn(kRestarts), routeCaseName);

// A fault of PipeWire that leaves it running, and its end.
struct PipeWireFault {
  const char* name;                   // the test's name
  void (*begin)(const SoundServer&);  // the fault
  void (*end)(const SoundServer&);    // ... and its end
};

void PrintTo(const PipeWireFault& f, std::ostream* out) { *out << f.name; }

void signalPipeWire(const SoundServer& server, int signal) {
  for (const SoundServer::Process& p : server.processes()) {
    if (p.name == "pipewire") ::kill(p.pid, signal);
  }
}

constexpr PipeWireFault kPipeWireFaults[] = {
    {"Stopped", [](const SoundServer& s) { signalPipeWire(s, SIGSTOP); },
     [](const SoundServer& s) { signalPipeWire(s, SIGCONT); }},
    {"SinkSuspended",
     [](const SoundServer& s) {
       s.runClient({"pactl", "suspend-sink", SoundServer::kSinkName, "1"});
     },
     [](const SoundServer& s) {
       s.runClient({"pactl", "suspend-sink", SoundServer::kSinkName, "0"});
     }},
};

class PipeWireFaultEndToEnd : public ::testing::TestWithParam<PipeWireFault> {};

// The pipewire route while the daemon is stopped (SIGSTOP) or its sink suspended for three seconds
// in the middle of a run: the countdown goes on, nothing shows on the screen, and once the fault is
// over the next tones are heard, each whole.
TEST_P(PipeWireFaultEndToEnd, TheCountdownGoesOnAndTheNextTonesAreHeard) {
  SERVER_OR_SKIP(server, kServers[1]);
  ASSERT_TRUE(server->start()) << server->log();
  PtySession s({TESSAVOX_BINARY}, playingThrough(*server, "pipewire"));
  startBankOne(s, "0.2");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(s.waitForText("TIME REMAINING:  0: 0:46", seconds(20))) << s.text();

  GetParam().begin(*server);
  std::this_thread::sleep_for(seconds(3));
  expectOnlyTheRunScreen(s);
  GetParam().end(*server);
  ASSERT_TRUE(s.waitForText("TIME REMAINING:  0: 0:40", seconds(20))) << s.text();
  expectOnlyTheRunScreen(s);
  expectTheNextTonesWhole(*server, s, true);
}

INSTANTIATE_TEST_SUITE_P(OnTheDaemon, PipeWireFaultEndToEnd, ::testing::ValuesIn(kPipeWireFaults),
                         [](const ::testing::TestParamInfo<PipeWireFault>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tessavox::testing
