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

namespace {

// The sum over every thread of `pid` of the fields of its status file that begin with one of `names`.
std::uint64_t threadSum(pid_t pid, std::initializer_list<std::string_view> names) {
  std::uint64_t total = 0;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      for (const std::string_view name : names) {
        if (line.starts_with(name)) total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      }
    }
  }
  return total;
}

}  // namespace

// The times every thread of `pid` has gone to sleep or been put aside: each a wake-up after it.
std::uint64_t wakeups(pid_t pid) { return threadSum(pid, {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}); }

std::uint64_t voluntaryWakeups(pid_t pid) { return threadSum(pid, {"voluntary_ctxt_switches:"}); }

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

std::vector<ProcessWindow> cpuWindow(const std::vector<pid_t>& pids, std::initializer_list<PtySession*> sessions,
                                     double seconds) {
  struct Counts {
    std::uint64_t cpu, wakes, voluntary;
  };
  const auto counts = [](pid_t pid) { return Counts{cpuNs(pid), wakeups(pid), voluntaryWakeups(pid)}; };
  std::vector<Counts> before;
  for (const pid_t pid : pids) before.push_back(counts(pid));
  const Clock::time_point from = Clock::now();
  pump(sessions, std::chrono::duration_cast<milliseconds>(std::chrono::duration<double>(seconds)));
  const double windowNs = std::chrono::duration<double, std::nano>(Clock::now() - from).count();
  std::vector<ProcessWindow> windows;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    const Counts after = counts(pids[i]);
    windows.push_back({static_cast<double>(after.cpu - before[i].cpu) / windowNs * 100.0,
                       static_cast<double>(after.wakes - before[i].wakes) / windowNs * 1e9,
                       static_cast<double>(after.voluntary - before[i].voluntary) / windowNs * 1e9});
  }
  return windows;
}

}  // namespace tessavox::bench
