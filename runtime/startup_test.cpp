/*
 * Checks the start-up refusals inside the test process, without starting the program. The order of
 * the checks is tested on hand-built facts, so no descriptor or terminal matters there. The texts
 * and exit codes are read back through a pipe, and last the facts are gathered from a real
 * descriptor table and environment, which that test changes and puts back.
 */
#include "runtime/startup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <string>

namespace tessavox {
namespace {

TEST(StartupChecks, FirstFailingCheckInOrder) {
  struct Case {
    const char* name;
    StartupFacts facts;
    StartupRefusal refusal;
  };
  StartupFacts good;
  good.screenOnTerminal = true;
  // Captures `good` by value and changes a fresh copy for each call, so a row differs from the
  // passing facts only in the fields its lambda sets.
  auto with = [good](auto change) {
    StartupFacts f = good;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"all good", good, StartupRefusal::none},
      {"output closed", with([](StartupFacts& f) { f.outputOpen = false; }), StartupRefusal::noOutput},
      {"input closed", with([](StartupFacts& f) { f.inputOpen = false; }), StartupRefusal::noInput},
      {"terminal in use", with([](StartupFacts& f) { f.terminalInUse = true; }), StartupRefusal::terminalInUse},
      {"dumb terminal", with([](StartupFacts& f) { f.terminalPlacesCursor = false; }), StartupRefusal::dumbTerminal},
      {"dumb TERM but no screen terminal", with([](StartupFacts& f) {
         // A dumb TERM counts only when the screen is on a terminal, so clearing both fields gives
         // none.
         f.terminalPlacesCursor = false;
         f.screenOnTerminal = false;
       }),
       StartupRefusal::none},
      {"output before input", with([](StartupFacts& f) {
         f.outputOpen = false;
         f.inputOpen = false;
       }),
       StartupRefusal::noOutput},
      {"descriptors before the terminal", with([](StartupFacts& f) {
         f.inputOpen = false;
         f.terminalPlacesCursor = false;
       }),
       StartupRefusal::noInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkStartup(c.facts), c.refusal);
  }
}

TEST(StartupChecks, WhatEachRefusalWritesAndItsExitCode) {
  struct Case {
    StartupRefusal refusal;
    std::string text;
    int code;
  };
  const Case cases[] = {
      {StartupRefusal::none, "", 0},
      {StartupRefusal::noOutput, "tessavox: requires an open standard output\n", 1},
      {StartupRefusal::noInput, "tessavox: requires an open standard input\n", 1},
      {StartupRefusal::terminalInUse, "tessavox: another program reads this terminal too (setsid without -w?)\n", 1},
      {StartupRefusal::dumbTerminal, "tessavox: requires a terminal that can place the cursor\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(refuse(c.refusal, fds[1]), c.code);
    ::close(fds[1]);
    std::string written;
    char buffer[128];
    // The write end is closed by now, so read returns 0 after the last byte; were it still open,
    // this loop would block.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) written.append(buffer, n);
    ::close(fds[0]);
    EXPECT_EQ(written, c.text);
    EXPECT_EQ(refusalText(c.refusal), c.text);
  }
}

TEST(StartupChecks, GatheredFromTheDescriptorsAndTerm) {
  // Opened while descriptor 0 is still taken: after the close below it could get number 0 itself,
  // and standard input would look open.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  const int savedInput = ::dup(0);
  ASSERT_GE(savedInput, 0);
  const char* savedTerm = std::getenv("TERM");
  // Copied because setenv may invalidate the pointer from getenv; afterwards `savedTerm` is only
  // compared with null, to tell an unset TERM from an empty one.
  const std::string term = savedTerm == nullptr ? "" : savedTerm;
  ::close(0);
  ::setenv("TERM", "dumb", 1);

  const StartupFacts facts = gatherStartupFacts(master);

  ::dup2(savedInput, 0);
  ::close(savedInput);
  if (savedTerm == nullptr) {
    ::unsetenv("TERM");
  } else {
    ::setenv("TERM", term.c_str(), 1);
  }
  ::close(master);
  EXPECT_FALSE(facts.inputOpen);
  EXPECT_TRUE(facts.screenOnTerminal);
  EXPECT_FALSE(facts.terminalPlacesCursor);
  // The dumb terminal would be refused too, but the input check comes first.
  EXPECT_EQ(checkStartup(facts), StartupRefusal::noInput);
  EXPECT_FALSE(gatherStartupFacts(-1).screenOnTerminal);
}

}  // namespace
}  // namespace tessavox
