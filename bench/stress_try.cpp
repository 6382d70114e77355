#include "bench/stress_try.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <thread>

#include "testing/program_in_pty.h"

namespace tessavox::stress {
namespace {

using testing::freshPtyModes;
using testing::sttyForm;

constexpr std::chrono::milliseconds kReadEvery{100};

// The seconds a countdown row shows ("TIME REMAINING:  0: 3:59"); -1 when it shows none.
int countdownSeconds(const std::string& row) {
  const std::size_t at = row.find("TIME REMAINING:");
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  if (at == std::string::npos || std::sscanf(row.c_str() + at + 15, "%d:%d:%d", &hours, &minutes, &seconds) != 3) {
    return -1;
  }
  return hours * 3600 + minutes * 60 + seconds;
}

std::string seconds1(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", s);
  return text;
}

}  // namespace

int uniform(Random& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

PtyOptions silent() {
  PtyOptions options;
  options.environment = {"TESSAVOX_AUDIO=none"};
  return options;
}

void readFor(PtySession& s, std::chrono::milliseconds duration) {
  s.waitUntil([](const PtySession&) { return false; }, duration);
}

char stateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 ? line[close + 2] : 0;
}

std::string printable(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    if (c >= 32 && c < 127) {
      text += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      text += escaped;
    }
  }
  return text;
}

Outcome ended(PtySession& s, int code, std::chrono::milliseconds patience) {
  const std::optional<int> got = s.waitForExit(patience);
  if (!got) return "did not end (state " + std::string(1, stateOf(s.pid())) + ")";
  if (*got != code) return "exit code " + std::to_string(*got) + ", not " + std::to_string(code);
  if (sttyForm(s.modes()) != sttyForm(freshPtyModes())) return std::string("modes not given back");
  if (!s.screen().cursorVisible()) {
    const std::string& out = s.output();
    return "cursor left hidden; the output ends " + printable(out.substr(out.size() > 120 ? out.size() - 120 : 0));
  }
  return std::nullopt;
}

Outcome waitFor(PtySession& s, std::string_view text, std::string_view what) {
  if (s.waitForText(text)) return std::nullopt;
  return "no " + std::string(what) + " (state " + std::string(1, stateOf(s.pid())) + ")";
}

Outcome toBankRun(PtySession& s) {
  if (auto o = waitFor(s, testing::kMinutesPromptText, "title")) return o;
  s.send("1\r");
  if (auto o = waitFor(s, "YOUR SELECTION", "page")) return o;
  s.send("1\r");
  return waitFor(s, kRunLine, "run screen");
}

std::string countdownRow(const PtySession& s) { return s.rowText(4); }

CountdownTrace::CountdownTrace(PtySession& s) : session_(s), origin_(Clock::now()) { readOnce(); }

double CountdownTrace::now() const { return std::chrono::duration<double>(Clock::now() - origin_).count(); }

void CountdownTrace::readOnce() {
  lastRow_ = countdownRow(session_);
  readings_.push_back({now(), countdownSeconds(lastRow_)});
}

void CountdownTrace::readUntil(double untilS) {
  const std::atomic<bool> going{true};
  readWhile(going, untilS);
}

void CountdownTrace::readWhile(const std::atomic<bool>& going, double limitS) {
  while (going.load() && now() < limitS) {
    // The next reading on the 0.1 s grid; what the program writes meanwhile is read.
    const auto next = origin_ + kReadEvery * static_cast<std::int64_t>(readings_.size());
    for (auto left = next - Clock::now(); left > Clock::duration::zero(); left = next - Clock::now()) {
      readFor(session_,
              std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(1)));
    }
    readOnce();
  }
}

Outcome CountdownTrace::judge(double fromS, double toS) const {
  // Where the countdown changed: each reading that shows another value than the one before.
  std::vector<std::size_t> changes;
  for (std::size_t i = 1; i < readings_.size(); ++i) {
    if (readings_[i].seconds != readings_[i - 1].seconds) changes.push_back(i);
  }
  // The longest it showed one value, from the reading that first showed it to the one that first
  // showed the next (or the last reading, for a value it still shows).
  double longest = 0;
  double longestFrom = 0;
  std::size_t runStart = 0;
  for (std::size_t k = 0; k <= changes.size(); ++k) {
    const double until = k < changes.size() ? readings_[changes[k]].atS : readings_.back().atS;
    if (until - readings_[runStart].atS > longest) {
      longest = until - readings_[runStart].atS;
      longestFrom = readings_[runStart].atS;
    }
    if (k < changes.size()) runStart = changes[k];
  }
  std::string trouble;
  const auto add = [&](const std::string& what) { trouble += (trouble.empty() ? "" : "; ") + what; };
  if (readings_.back().seconds < 0) add("no countdown on the run screen: row 4 shows '" + lastRow_ + "'");
  if (longest > kLongestStandstillS) {
    char stood[32];
    std::snprintf(stood, sizeof stood, "%.2f", longest);  // to the reading's jitter: 1.5 would hide 1.52
    add("the countdown stood still for " + std::string(stood) + " s from second " + seconds1(longestFrom) +
        " of the run (the fault's window: " + seconds1(fromS) + " to " + seconds1(toS) + ")");
  }

  // The fall from the last change before the window to the first change after it, each the moment
  // a countdown second began (to 0.1 s), against the wall clock's time between them.
  std::size_t first = 0;  // the reading of the change the fall is counted from
  bool firstFound = false;
  for (const std::size_t c : changes) {
    if (readings_[c].atS <= fromS || !firstFound) {
      first = c;
      firstFound = true;
    }
    if (readings_[c].atS > fromS) break;
  }
  std::size_t last = readings_.size() - 1;
  bool lastIsChange = false;
  for (const std::size_t c : changes) {
    if (readings_[c].atS >= toS) {
      last = c;
      lastIsChange = true;
      break;
    }
  }
  const double due = (readings_[last].atS - readings_[first].atS) / kSecondS;
  const int fell = readings_[first].seconds - readings_[last].seconds;
  double off = fell - due;
  // A value still shown at the end may be nearly a second into its fall.
  if (!lastIsChange && off < 0) off = std::min(0.0, off + 1);
  if (std::abs(off) > kMostOffS) {
    add("it fell " + std::to_string(fell) + " s where " + seconds1(due) + " were due over " +
        seconds1(readings_[last].atS - readings_[first].atS) + " s");
  }
  if (trouble.empty()) return std::nullopt;
  return trouble;
}

}  // namespace tessavox::stress
