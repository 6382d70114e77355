#pragma once
// The standard printer device: where the printer echo of the screen output goes.

#include <sys/types.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/text_screen.h"
#include "terminal/character_set.h"

namespace tessavox {

// A printer that takes the echo: the characters, and the moment the echo is switched off.
class Printer : public PrinterEcho {
 public:
  // The echo was switched off: what was echoed since it went on may print now.
  virtual void endOfEcho() = 0;
};

// The print spooler's `lp` command as the printer: each stretch of echo becomes one print job,
// fed through a pipe to a child started without a shell. Never blocks and never fails the program:
// when there is no spooler, or it stops reading, the echo is discarded.
//
// The job is plain text as a Unix text file has it: each character as the glyph the screen shows
// for it, in the character set given (the locale's), and each line end as one LF.
class SpoolerPrinter final : public Printer {
 public:
  // `lp`, with a job named "tessavox" whose document is plain text, in the locale's character set.
  SpoolerPrinter();
  // `command` is the program and its arguments, fixed by the caller; never taken from input.
  // `charset` is the set the job's text is written in.
  SpoolerPrinter(std::vector<std::string> command, CharacterSet charset);
  ~SpoolerPrinter() override;
  SpoolerPrinter(const SpoolerPrinter&) = delete;
  SpoolerPrinter& operator=(const SpoolerPrinter&) = delete;

  // One character of the echo, or a line end's 13 and 10; starts a job at the first one. Sent at
  // each line end.
  void echo(std::uint8_t code) override;
  // Sends what is left and closes the job, so that the spooler prints it.
  void endOfEcho() override;

  // Blocks until every closed job's process has ended (tests; the program itself never waits).
  void waitForClosedJobs();

 private:
  static constexpr std::size_t kBufferSize = 4096;  // what a job may hold while the pipe is full
  static constexpr std::size_t kMaxChildren = 8;    // closed jobs whose process is not yet reaped

  enum class Job : std::uint8_t {
    none,    // no job open; the next character starts one
    open,    // the spooler runs and reads the pipe
    broken,  // the spooler could not start or stopped reading; discard until the echo ends
  };

  void startJob();
  void send();
  void closeJob();
  void reapChildren(bool wait);

  std::vector<std::string> command_;                // the spooler's program and arguments
  CharacterSet charset_;                            // what the job's text is written in
  std::vector<char*> argv_;                         // command_ as execvp wants it
  Job job_ = Job::none;                             // the state of the current job
  int pipe_ = -1;                                   // our end of the job's pipe, non-blocking
  pid_t child_ = -1;                                // the spooler of the open job
  std::array<std::uint8_t, kBufferSize> buffer_{};  // echoed and not yet in the pipe
  std::size_t buffered_ = 0;                        // bytes in buffer_
  std::array<pid_t, kMaxChildren> closed_{};        // spoolers of closed jobs, 0 where free
};

}  // namespace tessavox
