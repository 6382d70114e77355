// ctest label "threads": some of these tests start threads, so ThreadSanitizer runs them too.
#include "runtime/emergency.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace tessavox {
namespace {

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::string(reinterpret_cast<const char*>(a.c_cc), NCCS) ==
             std::string(reinterpret_cast<const char*>(b.c_cc), NCCS);
}

// A child puts a pseudo-terminal into raw mode, registers the restore and then dies in one of the
// ways a program can; the terminal must come back as it was found, with the cursor shown.
TEST(EmergencyRestore, CrashGivesTheTerminalBack) {
  struct Case {
    const char* name;
    int signal;       // what the child dies of
    void (*crash)();  // how it gets there
  };
  const Case cases[] = {
      {"segmentation fault", SIGSEGV, [] { ::raise(SIGSEGV); }},
      {"abort", SIGABRT, [] { std::abort(); }},
      // Thrown on a thread of its own, where nothing catches it (the test body would).
      {"uncaught exception", SIGABRT, [] { std::thread([] { throw std::runtime_error("unexpected"); }).join(); }},
      {"floating-point trap", SIGFPE, [] { ::raise(SIGFPE); }},
  };
  constexpr char kRestore[] = "\x1b[0m\x1b[?25h";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios found{};
    ASSERT_EQ(::tcgetattr(slave, &found), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      termios raw = found;
      ::cfmakeraw(&raw);
      ::tcsetattr(slave, TCSANOW, &raw);
      setEmergencyRestore(slave, &found, kRestore, sizeof kRestore - 1);
      installCrashHandlers();
      c.crash();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);

    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(sameModes(after, found));
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    std::string sent;
    char buffer[256];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) sent.append(buffer, n);
    EXPECT_NE(sent.find(kRestore), std::string::npos);
    ::close(slave);
    ::close(master);
  }
}

}  // namespace
}  // namespace tessavox
