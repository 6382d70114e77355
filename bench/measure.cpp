#include "bench/measure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tessavox::bench {

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void figure(const char* name, double value) { std::printf("%s %.6g\n", name, value); }

void note(const std::string& what) { std::fprintf(stderr, "program_bench: %s\n", what.c_str()); }

// The scheduler's own account of the CPU time of the main thread of `pid`, in nanoseconds.
std::uint64_t mainThreadCpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
  std::uint64_t ns = 0;
  in >> ns;
  return ns;
}

// The same for every thread of `pid`.
std::uint64_t cpuNs(pid_t pid) {
  std::uint64_t total = 0;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "schedstat");
    std::uint64_t ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

// The times every thread of `pid` has gone to sleep or been put aside: each a wake-up after it.
std::uint64_t wakeups(pid_t pid) {
  std::uint64_t total = 0;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
        total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      }
    }
  }
  return total;
}

// A "Name: value" field of a /proc file of `pid`, as a number; nothing when it is not there.
std::optional<std::uint64_t> procField(pid_t pid, const char* file, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
    }
  }
  return std::nullopt;
}

// Reads what the program writes until it has written nothing for `quiet`; the time of its last byte.
Clock::time_point settle(PtySession& s, milliseconds quiet) {
  std::size_t size = s.output().size();
  Clock::time_point last = Clock::now();
  s.waitUntil(
      [&](const PtySession& x) {
        if (x.output().size() != size) {
          size = x.output().size();
          last = Clock::now();
        }
        return Clock::now() - last >= quiet;
      },
      milliseconds(20'000));
  return last;
}

bool waitForText(PtySession& s, std::string_view text, const char* where) {
  if (s.waitForText(text)) return true;
  note(std::string("no \"") + std::string(text) + "\" " + where);
  return false;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Reads what each session writes for `span`, so that none stalls on a full terminal.
void pump(std::initializer_list<PtySession*> sessions, milliseconds span) {
  const Clock::time_point until = Clock::now() + span;
  while (Clock::now() < until) {
    for (PtySession* s : sessions) s->waitUntil([](const PtySession&) { return false; }, milliseconds(10));
  }
}

// CPU time of `pids` over a window of `seconds`, each as a share of one core, while the sessions are
// read.
std::vector<double> cpuWindow(const std::vector<pid_t>& pids, std::initializer_list<PtySession*> sessions,
                              double seconds, std::vector<double>* wakeupsPerSecond) {
  std::vector<std::uint64_t> before;
  std::vector<std::uint64_t> wakesBefore;
  for (const pid_t pid : pids) {
    before.push_back(cpuNs(pid));
    wakesBefore.push_back(wakeups(pid));
  }
  const Clock::time_point from = Clock::now();
  pump(sessions, std::chrono::duration_cast<milliseconds>(std::chrono::duration<double>(seconds)));
  const double windowNs = std::chrono::duration<double, std::nano>(Clock::now() - from).count();
  std::vector<double> shares;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    shares.push_back(static_cast<double>(cpuNs(pids[i]) - before[i]) / windowNs * 100.0);
    if (wakeupsPerSecond != nullptr) {
      wakeupsPerSecond->push_back(static_cast<double>(wakeups(pids[i]) - wakesBefore[i]) / windowNs * 1e9);
    }
  }
  return shares;
}

}  // namespace tessavox::bench
