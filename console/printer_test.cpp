// ctest label "threads": some of these tests start threads, so ThreadSanitizer runs them too.
#include "console/printer.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "runtime/os.h"

namespace tessavox {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void echoText(Printer& printer, std::string_view text) {
  for (char c : text) printer.echo(static_cast<std::uint8_t>(c));
}

TEST(SpoolerPrinter, EachStretchOfEchoReachesTheSpooler) {
  const std::string path = ::testing::TempDir() + "tessavox_printer_" + std::to_string(getpid());
  std::remove(path.c_str());
  {
    SpoolerPrinter printer({"tee", "-a", path});
    echoText(printer, "AB\r\n");
    printer.endOfEcho();
    printer.waitForClosedJobs();  // two jobs at once would append in either order
    echoText(printer, "C");       // no line end: sent when the echo ends
    printer.endOfEcho();
    printer.endOfEcho();  // an echo that printed nothing starts no job
    printer.waitForClosedJobs();
  }
  EXPECT_EQ(readFile(path), "AB\r\nC");
  std::remove(path.c_str());
}

TEST(SpoolerPrinter, NoSpoolerDiscardsTheEcho) {
  SpoolerPrinter printer({"tessavox-no-such-spooler"});
  echoText(printer, "lost\r\n");
  printer.endOfEcho();
  echoText(printer, "lost again\r\n");
  printer.waitForClosedJobs();
}

TEST(SpoolerPrinter, ASpoolerThatStopsReadingDoesNotStopTheProgram) {
  // `true` reads nothing and exits: the pipe fills, then breaks; neither may block or kill us
  // (SIGPIPE is ignored, as the program does at start).
  ignoreBrokenPipe();
  SpoolerPrinter printer({"true"});
  const std::string line(79, 'x');
  for (int i = 0; i < 2000; ++i) {
    echoText(printer, line);
    echoText(printer, "\r\n");
  }
  printer.endOfEcho();
  printer.waitForClosedJobs();
}

}  // namespace
}  // namespace tessavox
