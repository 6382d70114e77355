// ctest label "threads": these tests start the program in pseudo-terminals; ThreadSanitizer runs them.
// The documents against the program: the README, every file of docs/ and the manual page. Every
// screen they show is one the program shows, every failure report they quote is one the real program
// writes, with the same address, and the documents of the reports (the manual page and
// docs/failure-reports.md) list each report the program can write beside the command that makes
// it, so that the documents cannot drift from the program again. Their links name files of the
// tree.
//
// A screen in Markdown is a fenced block right after the line "<!-- screen -->"; in the manual
// page, the .EX block after the comment line `.\" screen`. A screen is a run of consecutive rows
// of the program's screen (trailing blanks do not count); a line "..." stands for one row or more.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/pty_session.h"
#include "testing/scratch_directory.h"
#include "testing/screens.h"
#include "testing/session.h"

namespace tessavox {
namespace {

using screens::linesOf;
using testing::PtySession;

std::string readText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream read;
  read << file.rdbuf();
  return read.str();
}

std::string withoutTrailingBlanks(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// One example screen of a document.
struct DocumentScreen {
  int line = 0;                    // where it starts in the document, from 1
  std::vector<std::string> lines;  // its lines as a reader sees them
};

// A document as the tests read it.
struct Document {
  std::string name;                     // the file under the source tree, for messages
  std::string text;                     // what a reader reads, lines joined by line feeds
  std::vector<std::string> entries;     // its smallest units: a line, a table row, a tagged paragraph
  std::vector<DocumentScreen> screens;  // its example screens
  std::vector<std::string> problems;    // what could not be read
};

constexpr std::string_view kMarkdownMarker = "<!-- screen -->";
constexpr std::string_view kManualMarker = ".\\\" screen";

Document markdown(const std::string& name) {
  Document d{name, readText(TESSAVOX_SOURCE_DIR "/" + name), {}, {}, {}};
  const std::vector<std::string> lines = linesOf(d.text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A table row: "\|" is a "|" inside a cell.
    std::string entry = lines[i];
    for (std::size_t at = 0; (at = entry.find("\\|", at)) != std::string::npos;) entry.erase(at, 1);
    d.entries.push_back(entry);
    if (lines[i] != kMarkdownMarker) continue;
    if (i + 1 >= lines.size() || lines[i + 1] != "```") {
      d.problems.push_back("line " + std::to_string(i + 1) + ": no ``` block right after the marker");
      continue;
    }
    DocumentScreen screen{static_cast<int>(i + 3), {}};
    std::size_t j = i + 2;
    for (; j < lines.size() && lines[j] != "```"; ++j) screen.lines.push_back(withoutTrailingBlanks(lines[j]));
    if (j == lines.size()) d.problems.push_back("line " + std::to_string(i + 2) + ": the block never ends");
    d.screens.push_back(screen);
  }
  return d;
}

// The troff escapes the manual page uses, as the reader sees them; anything else is a problem to
// look at, not a guess.
std::string fromTroff(std::string_view line, int number, std::vector<std::string>& problems) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      out += line[i];
      continue;
    }
    const std::string_view rest = line.substr(i + 1);
    struct Escape {
      std::string_view troff;
      std::string_view text;
    };
    static constexpr Escape kEscapes[] = {
        {"-", "-"},    {"e", "\\"}, {"&", ""},    {"(dq", "\""}, {"(aq", "'"},  {"(mu", "×"}, {"(em", "—"},
        {"[*a]", "α"}, {"fB", ""},  {"fI", ""},   {"fR", ""},    {"fP", ""},    {" ", " "},   {"~", " "},
        {"|", ""},     {"^", ""},   {"(en", "–"}, {"(+-", "±"},  {"['a]", "á"},
    };
    bool known = false;
    for (const Escape& e : kEscapes) {
      if (rest.substr(0, e.troff.size()) == e.troff) {
        out += e.text;
        i += e.troff.size();
        known = true;
        break;
      }
    }
    if (!known) {
      problems.push_back("line " + std::to_string(number) + ": an escape the test does not know: \\" +
                         std::string(rest.substr(0, 4)));
    }
  }
  return out;
}

Document manualPage() {
  Document d{"tessavox.6", "", {}, {}, {}};
  const std::vector<std::string> lines = linesOf(readText(TESSAVOX_SOURCE_DIR "/tessavox.6"));
  bool marked = false;
  std::optional<DocumentScreen> screen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const int number = static_cast<int>(i + 1);
    if (line == kManualMarker) {
      marked = true;
      continue;
    }
    if (line.rfind(".\\\"", 0) == 0) continue;  // a comment
    if (line == ".EX") {
      if (marked) screen = DocumentScreen{number + 1, {}};
      marked = false;
      continue;
    }
    if (line == ".EE") {
      if (screen) d.screens.push_back(*screen);
      screen.reset();
      continue;
    }
    std::string text = fromTroff(line, number, d.problems);
    if (screen) {
      screen->lines.push_back(withoutTrailingBlanks(text));
      continue;
    }
    // Outside the screens, the words of the requests' arguments are what a reader reads; a
    // paragraph request begins a new entry.
    if (!text.empty() && text[0] == '.') {
      const std::size_t space = text.find(' ');
      const std::string request = text.substr(0, space);
      if (request == ".TP" || request == ".PP" || request == ".SH" || request == ".SS" || request == ".IP") {
        d.entries.emplace_back();
      }
      text = space == std::string::npos ? "" : text.substr(space + 1);
    }
    d.text += text + "\n";
    if (d.entries.empty()) d.entries.emplace_back();
    d.entries.back() += text + " ";
  }
  if (marked || screen) d.problems.push_back("a screen marker without its .EX ... .EE block");
  return d;
}

// Where a document's screen stands against one of the program's screens.
struct Alignment {
  int mismatches = 0;  // document lines that differ from the program's rows
  std::string diff;    // the block beside the program's rows
};

// Lays the block over the screen from `start` (a row index): each line against the next row, a
// "..." over the rows up to the one that shows the next line.
Alignment align(const std::vector<std::string>& block, const std::vector<std::string>& screen, std::size_t start) {
  Alignment a;
  std::size_t row = start;
  for (std::size_t i = 0; i < block.size(); ++i) {
    const std::string& line = block[i];
    if (line.find_first_not_of(' ') != std::string::npos && line.substr(line.find_first_not_of(' ')) == "...") {
      a.diff += "   ...\n";
      std::size_t next = row + 1;
      if (i + 1 < block.size()) {
        while (next < screen.size() && screen[next] != block[i + 1]) ++next;
        if (next == screen.size()) next = row + 1;
      }
      row = next;
      continue;
    }
    const std::string shown = row < screen.size() ? screen[row] : "(below the last row)";
    std::string rowName = "row " + std::to_string(row + 1);
    rowName.resize(8, ' ');
    if (shown == line) {
      a.diff += "   " + rowName + " |" + line + "\n";
    } else {
      ++a.mismatches;
      a.diff += " - document |" + line + "\n";
      a.diff += " + " + rowName + " |" + shown + "\n";
    }
    ++row;
  }
  return a;
}

// Each document's screen is a run of rows of one of the program's screens; a failure shows the
// block against the closest of them.
void expectScreensShown(const Document& d, const std::vector<std::vector<std::string>>& programScreens) {
  for (const DocumentScreen& block : d.screens) {
    SCOPED_TRACE(d.name + ", the screen at line " + std::to_string(block.line));
    std::optional<Alignment> best;
    for (const auto& screen : programScreens) {
      for (std::size_t start = 0; start < screen.size(); ++start) {
        Alignment a = align(block.lines, screen, start);
        if (!best || a.mismatches < best->mismatches) best = std::move(a);
      }
    }
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->mismatches, 0) << "no screen of the program shows this; the closest, with the rows that differ:\n"
                                   << best->diff;
  }
}

// The program's screens that the documents show: the title screen with 5 typed, catalogue page 1
// at its prompt, the first countdown seconds of bank 1 at 5 minutes, and the exit prompt.
std::vector<std::vector<std::string>> programScreens() {
  std::vector<std::vector<std::string>> shown;
  {
    Session s;
    s.type("5").snapshot().press(keys::enter()).snapshot();
    EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
    for (const std::string& screen : s.snapshots()) shown.push_back(linesOf(screen));
  }
  {
    Session s;
    std::set<std::string> run;
    s.watchSteps([&s, &run](std::uint64_t) {
      if (s.program().run.timeRemaining > 0) run.insert(s.screen());
      if (s.program().run.timeRemaining > 0 && s.program().run.timeRemaining < 1195) s.stop();
    });
    s.entry("5").entry("1");
    EXPECT_EQ(s.run().how, SessionEnd::stopped);
    for (const std::string& screen : run) shown.push_back(linesOf(screen));
  }
  {
    Session s;
    s.entry("0").entry("1").snapshot();
    EXPECT_EQ(s.run().how, SessionEnd::scriptExhausted);
    shown.push_back(linesOf(s.snapshots().at(0)));
  }
  return shown;
}

// The documents the tests hold to the program, and what each must hold.
struct Shown {
  Document document;      // as read
  bool showsScreens;      // it shows the program's screens, so it must mark some
  bool listsEveryReport;  // each report beside the command that makes it
};

// The README, the manual page and every Markdown file of docs/ (a new one is read too).
std::vector<Shown> documents() {
  std::vector<Shown> all;
  all.push_back({markdown("README.md"), true, false});
  all.push_back({manualPage(), true, true});
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(TESSAVOX_SOURCE_DIR "/docs")) {
    if (entry.path().extension() == ".md") names.push_back("docs/" + entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "docs/failure-reports.md"), names.end());
  for (const std::string& name : names) all.push_back({markdown(name), false, name == "docs/failure-reports.md"});
  return all;
}

TEST(Documents, ScreensAreThoseTheProgramShows) {
  const std::vector<std::vector<std::string>> shown = programScreens();
  for (const Shown& s : documents()) {
    const Document& d = s.document;
    SCOPED_TRACE(d.name);
    EXPECT_EQ(d.problems, std::vector<std::string>{});
    if (s.showsScreens) {
      EXPECT_FALSE(d.screens.empty()) << "no screen marked";
    }
    expectScreensShown(d, shown);
  }
}

// Every link of a Markdown document that is no web address, as written: "](target)".
std::vector<std::string> relativeLinks(const std::string& text) {
  std::vector<std::string> links;
  for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
    const std::size_t end = text.find(')', at + 2);
    if (end == std::string::npos) break;
    std::string target = text.substr(at + 2, end - at - 2);
    target = target.substr(0, target.find('#'));
    if (!target.empty() && target.find("://") == std::string::npos) links.push_back(target);
  }
  return links;
}

TEST(Documents, LinksNameFilesOfTheTree) {
  for (const Shown& s : documents()) {
    const Document& d = s.document;
    if (d.name == "tessavox.6") continue;
    SCOPED_TRACE(d.name);
    const std::filesystem::path folder = std::filesystem::path(TESSAVOX_SOURCE_DIR) / d.name;
    for (const std::string& link : relativeLinks(d.text)) {
      EXPECT_TRUE(std::filesystem::exists(folder.parent_path() / link)) << link << " is no file of the tree";
    }
  }
}

// Each way a user makes the program fail, as the documents show it: a shell command, in which
// "tessavox" is the program.
struct FailureRoute {
  std::string_view name;     // for messages
  std::string_view command;  // what the documents show beside the report
  bool sanitizable = true;   // false: the sanitizers' runtime would fail first
};

constexpr FailureRoute kFailureRoutes[] = {
    {"input ends at the minutes prompt", "tessavox < /dev/null"},
    {"minutes beyond the single-precision range", "printf '6E36\\n' | tessavox"},
    {"input ends at a page prompt", "printf '5\\n' | tessavox"},
    {"a bank's whole time beyond the single-precision range", "printf '1E36\\n14\\n' | tessavox"},
    {"a countdown beyond the 32-bit range", "printf '1300000\\n14\\n' | tessavox"},
    {"a break while a number is typed", "printf '12\\003' | tessavox"},
    {"no descriptor left at start", "(ulimit -n 4; tessavox)", false},  // the runtime needs descriptors too
};

#ifdef TESSAVOX_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// What the real program writes to standard output when the route's command runs in a terminal of
// its own, the output redirected to a file (before the command, whose limits may leave the shell no
// descriptor to redirect with); line ends cut.
std::string reportOf(const FailureRoute& route) {
  ScratchFile output;
  std::string command(route.command);
  const std::size_t program = command.find("tessavox");
  command.replace(program, 8, TESSAVOX_BINARY);
  PtySession s({"/bin/sh", "-c", "exec >" + output.path() + "; " + command});
  EXPECT_NE(s.waitForExit(), std::nullopt) << s.text();
  std::string report = readText(output.path());
  while (!report.empty() && report.front() == '\n') report.erase(0, 1);
  while (!report.empty() && report.back() == '\n') report.pop_back();
  return report;
}

constexpr std::string_view kAtAddress = " in module QUAVRIX5 at address ";

// The text with its line ends as blanks: a quotation may be broken over two lines.
std::string asOneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

// One report a document quotes.
struct Quote {
  bool knownMessage = false;  // whether its message is one of the program's
  std::string text;           // the report as quoted
};

// Every report a document quotes: the message before " in module QUAVRIX5 at address ", taken as
// the one of the program's own messages that ends there, and the address after it.
std::vector<Quote> quotedReports(const std::string& text, const std::set<std::string>& messages) {
  std::vector<Quote> quoted;
  for (std::size_t at = text.find(kAtAddress); at != std::string::npos; at = text.find(kAtAddress, at + 1)) {
    Quote q{false, "(a message the program never writes, after \"" +
                       text.substr(at < 30 ? 0 : at - 30, at < 30 ? at : 30) + "\")"};
    for (const std::string& m : messages) {
      if (at >= m.size() && text.compare(at - m.size(), m.size(), m) == 0) q = Quote{true, m};
    }
    q.text += std::string(kAtAddress) + text.substr(at + kAtAddress.size(), 9);
    quoted.push_back(q);
  }
  return quoted;
}

TEST(Documents, FailureReportsAreThoseTheProgramWrites) {
  std::set<std::string> reports;   // what the program writes, one per route
  std::set<std::string> messages;  // their messages
  std::vector<std::pair<const FailureRoute*, std::string>> routes;
  bool allRan = true;  // under the sanitizers a quote of a route that did not run goes unchecked
  for (const FailureRoute& route : kFailureRoutes) {
    SCOPED_TRACE(route.name);
    if (kSanitized && !route.sanitizable) {
      allRan = false;
      continue;
    }
    const std::string report = reportOf(route);
    EXPECT_FALSE(report.empty());
    reports.insert(report);
    routes.emplace_back(&route, report);
    if (const std::size_t at = report.find(kAtAddress); at != std::string::npos) messages.insert(report.substr(0, at));
  }
  std::string written;
  for (const auto& [route, report] : routes) written += "  " + std::string(route->command) + "  ->  " + report + "\n";
  for (const Shown& s : documents()) {
    const Document& d = s.document;
    SCOPED_TRACE(d.name);
    for (const Quote& quoted : quotedReports(asOneLine(d.text), messages)) {
      if (!quoted.knownMessage && !allRan) continue;
      EXPECT_EQ(reports.count(quoted.text), 1u)
          << "the document quotes\n  " << quoted.text << "\nbut the program writes only\n"
          << written;
    }
    // Each report is listed, with the command that makes it, in one entry.
    if (!s.listsEveryReport) continue;
    for (const auto& [route, report] : routes) {
      bool listed = false;
      for (const std::string& entry : d.entries) {
        listed = listed || (entry.find(report) != std::string::npos && entry.find(route->command) != std::string::npos);
      }
      EXPECT_TRUE(listed) << "no entry of the document shows the report with the command that makes it:\n  "
                          << route->command << "  ->  " << report;
    }
  }
}

}  // namespace
}  // namespace tessavox
