#pragma once
// A print spooler of a test's own: a CUPS scheduler in the foreground with its configuration,
// spool, cache, logs and socket in a temporary folder, one queue whose filters run (plain text
// becomes PDF, printed to /dev/null), and every job's document kept in the spool to be read back.
// It is ended by its process id.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/scratch_directory.h"

namespace tessavox::testing {

// One scheduler with one queue, the default. Nothing runs until start().
class CupsServer {
 public:
  // The queue's name.
  static constexpr const char* kQueue = "echo";

  // Why the tests that need a spooler cannot run here (cupsd, lp, lpstat or the PDF driver of
  // cups-filters missing); empty when they can.
  static std::string missing();

  // `acceptingJobs`: whether the queue takes jobs; one that does not refuses every request.
  explicit CupsServer(bool acceptingJobs = true);
  // Ends the scheduler.
  ~CupsServer();
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  // Writes the configuration, starts the scheduler and waits until it takes requests; false when
  // it did not within `patience` (log() says why).
  bool start(std::chrono::milliseconds patience = std::chrono::seconds(20));
  // Ends the scheduler, as a spooler that is stopped.
  void stop();

  // What a program needs in its environment to reach this scheduler.
  std::vector<std::string> clientEnvironment() const;
  // The socket, as CUPS_SERVER names it.
  std::string socket() const;

  // The ids of the jobs in that state, from lpstat: "completed" or "not-completed".
  std::vector<int> jobs(const char* which) const;
  // Waits until `count` jobs have completed and none is left to do; false when the time is up.
  bool waitForCompletedJobs(std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(30)) const;
  // Whether the job ended completed (not aborted or cancelled), as the scheduler's log says.
  bool completedInFull(int job) const;
  // The document of a job as the spooler received it, or nothing when the spool does not hold it.
  std::optional<std::string> document(int job) const;

  // The scheduler's log, for a failing test's report.
  std::string log() const;

 private:
  // Runs a CUPS client against this scheduler and gives what it printed on standard output, or
  // nothing when it failed.
  std::optional<std::string> client(const std::vector<std::string>& argv) const;

  bool acceptingJobs_;                        // the queue takes jobs
  ScratchDirectory folder_{"tessavox_cups"};  // configuration, spool, cache, logs, socket
  pid_t server_ = -1;                         // cupsd
};

}  // namespace tessavox::testing
