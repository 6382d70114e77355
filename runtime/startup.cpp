#include "runtime/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <fstream>
#include <optional>
#include <sstream>

#include "runtime/os.h"
#include "runtime/program_end.h"
#include "runtime/termination.h"

namespace tessavox {
namespace {

// What /proc tells of a process and its terminal.
struct ProcessTerminal {
  long processGroup = -1;     // the process's group
  long terminal = 0;          // its controlling terminal's device number; 0 without one
  long foregroundGroup = -1;  // that terminal's foreground process group
};

std::optional<ProcessTerminal> processTerminal(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command's name, in parentheses, may hold blanks and parentheses of its own.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string state;
  long parent = 0;
  long session = 0;
  ProcessTerminal p;
  fields >> state >> parent >> p.processGroup >> session >> p.terminal >> p.foregroundGroup;
  if (!fields) return std::nullopt;
  return p;
}

// The device number of the terminal `fd` is on, in /proc's form; 0 when it is no terminal.
long terminalDevice(int fd) {
  struct stat s {};
  if (!isTerminal(fd) || ::fstat(fd, &s) != 0) return 0;
  const unsigned major = ::major(s.st_rdev);
  const unsigned minor = ::minor(s.st_rdev);
  return static_cast<long>((minor & 0xFFu) | (major << 8) | ((minor & ~0xFFu) << 12));
}

// Without a controlling terminal, whether the terminal of standard input or output is read by
// another program: it is free only while the parent waits for this program as that terminal's
// foreground job (setsid -w); setsid without -w leaves the shell reading it.
bool terminalInUse() {
  const auto self = processTerminal("self");
  if (!self || self->terminal != 0) return false;
  const long device = terminalDevice(0) != 0 ? terminalDevice(0) : terminalDevice(1);
  if (device == 0) return false;
  const auto parent = processTerminal(std::to_string(::getppid()));
  return !parent || parent->terminal != device || parent->foregroundGroup != parent->processGroup;
}

}  // namespace

StartupFacts gatherStartupFacts(int screenFd) {
  StartupFacts facts;
  facts.outputOpen = isWritable(1);
  facts.inputOpen = isReadable(0);
  facts.terminalInUse = facts.outputOpen && facts.inputOpen && terminalInUse();
  facts.screenOnTerminal = screenFd >= 0 && isTerminal(screenFd);
  // An unset TERM is taken for a terminal like any other; only "dumb" says it cannot move the cursor.
  facts.terminalPlacesCursor = environmentValue("TERM") != "dumb";
  return facts;
}

StartupRefusal checkStartup(const StartupFacts& facts) {
  if (!facts.outputOpen) return StartupRefusal::noOutput;
  if (!facts.inputOpen) return StartupRefusal::noInput;
  if (facts.terminalInUse) return StartupRefusal::terminalInUse;
  if (facts.screenOnTerminal && !facts.terminalPlacesCursor) return StartupRefusal::dumbTerminal;
  return StartupRefusal::none;
}

void keepStandardErrorOpen() {
  if (isOpen(2)) return;
  // With 0 and 1 open the lowest free number is 2; should it be another, it is put there.
  const int fd = ::open("/dev/null", O_WRONLY);
  if (fd > 2) {
    ::dup2(fd, 2);
    ::close(fd);
  }
}

std::string refusalText(StartupRefusal refusal) {
  switch (refusal) {
    case StartupRefusal::none:
      return {};
    case StartupRefusal::noOutput:
      return "tessavox: requires an open standard output\n";
    case StartupRefusal::noInput:
      return "tessavox: requires an open standard input\n";
    case StartupRefusal::terminalInUse:
      return "tessavox: another program reads this terminal too (setsid without -w?)\n";
    case StartupRefusal::dumbTerminal:
      return "tessavox: requires a terminal that can place the cursor\n";
  }
  return {};
}

int refuse(StartupRefusal refusal, int errorFd) {
  if (refusal == StartupRefusal::none) return 0;
  writeAll(errorFd, refusalText(refusal));
  return exitCode(ProgramEnd{EndKind::refusal, 0, 0});
}

}  // namespace tessavox
