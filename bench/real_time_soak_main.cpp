// Real-time soak: the program in a pseudo-terminal plays bank 1 without a sound device (the paced
// driver keeps the time) for ten minutes of countdown, and every countdown line is timed as it
// reaches the terminal. The harness, on virtual time, says on which fast tick each line is drawn;
// a fast tick lasts 2048 / 1193180 s. The last countdown second must start within 10 ms of where
// that schedule, set by the lines of the first minute, puts it.
//
//   real_time_soak [MINUTES]   minutes per frequency, 2.5 by default (four frequencies: ten
//   minutes)
//
// Exits 0 when the figure is within its bound, 1 otherwise.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/pty_session.h"
#include "testing/session.h"

namespace tessavox {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kFastTickSeconds = 2048.0 / 1193180.0;
constexpr double kBoundMs = 10.0;
constexpr double kReferenceSeconds = 60.0;  // the lines of the first minute set the schedule
constexpr char kCountdownLabel[] = "TIME REMAINING:";

// The seconds a countdown line shows, from "TIME REMAINING:  h:mm:ss" on its row; none elsewhere.
std::optional<int> countdownOf(const std::string& row) {
  const auto at = row.find(kCountdownLabel);
  if (at == std::string::npos) return std::nullopt;
  int h = 0;
  int m = 0;
  int s = 0;
  if (std::sscanf(row.c_str() + at + sizeof kCountdownLabel - 1, " %d:%d:%d", &h, &m, &s) != 3) {
    return std::nullopt;
  }
  return h * 3600 + m * 60 + s;
}

// The fast tick on which the harness draws each countdown line of the run.
std::map<int, std::uint64_t> scheduleOf(const std::string& minutes) {
  std::map<int, std::uint64_t> ticks;
  Session s;
  s.watchSteps([&](std::uint64_t) {
    // A countdown line is whole once its line end has put the cursor at the start of row 5.
    const TextScreen& screen = s.program().screen;
    if (screen.cursorRow() != 5 || screen.cursorColumn() != 1) return;
    if (const auto seconds = countdownOf(screen.rowText(4))) ticks.emplace(*seconds, s.fastTicks());
  });
  s.entry(minutes).entry("1").press(keys::character('X'));
  s.run();
  return ticks;
}

// When each countdown line first showed in full, read as the bytes arrive, up to the last second's;
// none when that never showed.
std::optional<std::map<int, Clock::time_point>> timeCountdown(testing::PtySession& pty, double runSeconds,
                                                              int lastSecond) {
  std::map<int, Clock::time_point> shown;
  const auto patience = std::chrono::milliseconds(static_cast<int>(runSeconds * 1000) + 60'000);
  const bool ended = pty.waitUntil(
      [&](const testing::PtySession& p) {
        // The cursor is placed last in a frame: while it is still on row 4, the frame is not all
        // read yet.
        const auto seconds = countdownOf(p.rowText(4));
        if (seconds && p.screen().cursorRow() != 4) shown.emplace(*seconds, Clock::now());
        return shown.count(lastSecond) != 0;
      },
      patience);
  if (!ended) return std::nullopt;
  return shown;
}

// How far the countdown lines showed from their places in the schedule.
struct Offsets {
  double lastMs = 0;           // the last countdown second's line
  double worstMs = 0;          // the largest offset of any line
  double driftMs = 0;          // the last minute's mean against the first's
  std::size_t timedLines = 0;  // lines timed (all but the first)
};

// The offsets of the lines `shown` from the `schedule`; none when the second line never showed.
std::optional<Offsets> offsetsOf(const std::map<int, std::uint64_t>& schedule,
                                 const std::map<int, Clock::time_point>& shown) {
  // Each line's offset from the schedule; the first minute's mean is the reference. The first line
  // is left out: it is drawn before the first tone is queued, so no tick of the sound places it.
  // The silent clock runs each tick that ends a tone wait at its own time, so a line shows when its
  // tick begins, give or take the scheduler's wake-up.
  const int firstSecond = schedule.rbegin()->first;
  if (shown.count(firstSecond - 1) == 0) return std::nullopt;
  const std::uint64_t originTick = schedule.at(firstSecond - 1);
  const Clock::time_point origin = shown.at(firstSecond - 1);
  std::vector<double> offsets;
  double reference = 0;
  int referenceLines = 0;
  for (const auto& [seconds, at] : shown) {
    const auto tick = schedule.find(seconds);
    if (tick == schedule.end() || seconds == firstSecond) continue;
    const double measured = std::chrono::duration<double>(at - origin).count();
    const double planned = static_cast<double>(tick->second - originTick) * kFastTickSeconds;
    offsets.push_back(measured - planned);
    if (planned < kReferenceSeconds) {
      reference += measured - planned;
      ++referenceLines;
    }
  }
  reference /= std::max(referenceLines, 1);
  double worst = 0;
  double lastMinute = 0;
  int lastMinuteLines = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    worst = std::max(worst, std::abs(offsets[i] - reference));
    // The map runs from the countdown's 0 upwards: the last minute comes first.
    if (static_cast<int>(i) < referenceLines) {
      lastMinute += offsets[i];
      ++lastMinuteLines;
    }
  }
  const double drift = lastMinute / std::max(lastMinuteLines, 1) - reference;
  // The map runs from 0 upwards: the last second's line comes first.
  return Offsets{(offsets.front() - reference) * 1000.0, worst * 1000.0, drift * 1000.0, offsets.size()};
}

int soak(const std::string& minutes) {
  const std::map<int, std::uint64_t> schedule = scheduleOf(minutes);
  if (schedule.size() < 2) {
    std::fprintf(stderr, "real_time_soak: the run has fewer than two countdown seconds\n");
    return 1;
  }
  const int lastSecond = schedule.begin()->first;  // the countdown shows 0 last
  const double runSeconds = static_cast<double>(schedule.at(lastSecond) - schedule.rbegin()->second) * kFastTickSeconds;
  std::printf("bank 1 at %s minutes per frequency: %zu countdown seconds, %.1f s\n", minutes.c_str(), schedule.size(),
              runSeconds);

  testing::PtyOptions options;
  // No sound device, as on a machine without one: the paced driver keeps the time.
  options.environment = {"TESSAVOX_AUDIO=alsa:tessavox_no_such_device"};
  testing::PtySession pty({TESSAVOX_BINARY}, options);
  if (!pty.waitForText("INPUT NUMBER OF MINUTES PER FREQUENCY")) {
    std::fprintf(stderr, "real_time_soak: no title screen\n%s", pty.text().c_str());
    return 1;
  }
  pty.send(minutes + "\r");
  if (!pty.waitForText("DATA #")) {
    std::fprintf(stderr, "real_time_soak: no catalogue page\n%s", pty.text().c_str());
    return 1;
  }
  pty.send("1\r");

  const std::optional<std::map<int, Clock::time_point>> shown = timeCountdown(pty, runSeconds, lastSecond);
  if (!shown) {
    std::fprintf(stderr, "real_time_soak: the last countdown second never showed\n%s", pty.text().c_str());
    return 1;
  }

  const std::optional<Offsets> offsets = offsetsOf(schedule, *shown);
  if (!offsets) {
    std::fprintf(stderr, "real_time_soak: the second countdown line never showed\n");
    return 1;
  }
  const double lastMs = offsets->lastMs;

  pty.waitForText("PRESS X TO EXIT");
  pty.send("x");
  const std::optional<int> code = pty.waitForExit();

  std::printf("countdown lines timed: %zu of %zu (the first is not placed by a tick)\n", offsets->timedLines + 1,
              schedule.size());
  std::printf("last countdown second: %+.2f ms from its place (bound %.0f ms)\n", lastMs, kBoundMs);
  std::printf("largest offset of any line: %.2f ms\n", offsets->worstMs);
  std::printf("drift, last minute against the first: %+.2f ms\n", offsets->driftMs);
  std::printf("exit code: %d\n", code.value_or(-1));
  const bool ok = std::abs(lastMs) <= kBoundMs && offsets->timedLines + 1 == schedule.size() && code == 0;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace tessavox

int main(int argc, char** argv) {
  // Each figure shows as it is known, also when the output goes to a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return tessavox::soak(argc > 1 ? argv[1] : "2.5");
}
