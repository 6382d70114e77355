/*
 * Checks both parsers through their returned records alone, with no terminal, sound device or
 * environment variable involved. Two tests run tables of inputs through a loop that names the row
 * in a failure; the third reads the usage text that --help returns, looking for key phrases and
 * measuring its lines. The rows do not depend on one another.
 */
#include "runtime/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessavox {
namespace {

TEST(CommandLine, OptionsAndErrors) {
  struct Case {
    const char* name;
    std::vector<std::string_view> arguments;
    CommandLineAction action;
    // Only the start is compared, because the version text after "tessavox " depends on the build.
    std::string outputStart;  // the start of what goes to standard output
    std::string error;        // what goes to standard error
    int exitCode;
  };
  const std::string tryHelp = "Try 'tessavox --help' for more information.\n";
  // The row with "--help" before "x" expects an empty output, which holds only if the error
  // discards the usage already stored.
  const Case cases[] = {
      {"none: the program", {}, CommandLineAction::run, "", "", 0},
      {"--help", {"--help"}, CommandLineAction::help, "Usage: tessavox [--help | --version | --probe]\n", "", 0},
      {"--version", {"--version"}, CommandLineAction::version, "tessavox ", "", 0},
      {"--probe: the program answers it", {"--probe"}, CommandLineAction::probe, "", "", 0},
      {"the first option answers", {"--version", "--help"}, CommandLineAction::version, "tessavox ", "", 0},
      {"an unknown option", {"-h"}, CommandLineAction::error, "", "tessavox: unknown argument '-h'\n" + tryHelp, 2},
      {"an argument", {"5"}, CommandLineAction::error, "", "tessavox: unknown argument '5'\n" + tryHelp, 2},
      {"an unknown one after a known one",
       {"--help", "x"},
       CommandLineAction::error,
       "",
       "tessavox: unknown argument 'x'\n" + tryHelp,
       2},
      {"control bytes are shown, not sent",
       {"\x1b[2J\x9b"},
       CommandLineAction::error,
       "",
       "tessavox: unknown argument '\\x1B[2J\\x9B'\n" + tryHelp,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandLine line = parseCommandLine(c.arguments);
    EXPECT_EQ(line.action, c.action);
    EXPECT_TRUE(line.output.starts_with(c.outputStart)) << line.output;
    // Every string starts with the empty one, so the check above proves nothing for rows that
    // expect no output; this one does.
    EXPECT_EQ(line.output.empty(), c.outputStart.empty());
    EXPECT_EQ(line.error, c.error);
    EXPECT_EQ(line.exitCode, c.exitCode);
  }
}

// The usage says what the program does, how to leave it and where the manual is, and fits an
// 80-column terminal.
TEST(CommandLine, UsageTellsHowToLeave) {
  const std::string usage = parseCommandLine({"--help"}).output;
  EXPECT_NE(usage.find("F10, then X"), std::string::npos);
  EXPECT_NE(usage.find("Ctrl+C while typing a number, then any key"), std::string::npos);
  // Where the terminal keeps F10 for its menu.
  EXPECT_NE(usage.find("press Ctrl+F10"), std::string::npos);
  EXPECT_NE(usage.find("man tessavox"), std::string::npos);
  for (std::size_t start = 0; start < usage.size();) {
    const std::size_t end = usage.find('\n', start);
    // The assertion has to stop the test here: npos + 1 wraps to 0, and the loop would start over
    // without end.
    ASSERT_NE(end, std::string::npos) << "every line ends";
    // Bytes equal columns here because the usage is plain ASCII; the newline is not counted.
    EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
    start = end + 1;
  }
}

// TESSAVOX_AUDIO: the six routes; anything else is refused, shown without its control bytes.
TEST(CommandLine, AudioChoice) {
  struct Case {
    std::string_view value;
    AudioChoiceKind kind;
    std::string argument;
  };
  // The rows pin down case-sensitive matching ("PULSE" is refused), the removal of the first
  // prefix alone ("hw:1,0" keeps its colon) and the refusal of a prefix with nothing after it.
  const Case cases[] = {
      {"", AudioChoiceKind::automatic, ""},
      {"pipewire", AudioChoiceKind::pipewire, ""},
      {"pulse", AudioChoiceKind::pulse, ""},
      {"alsa", AudioChoiceKind::alsa, "default"},
      {"alsa:hw:1,0", AudioChoiceKind::alsa, "hw:1,0"},
      {"file:/tmp/tones.wav", AudioChoiceKind::file, "/tmp/tones.wav"},
      {"none", AudioChoiceKind::none, ""},
      {"alsa:", AudioChoiceKind::unknown, ""},
      {"file:", AudioChoiceKind::unknown, ""},
      {"PULSE", AudioChoiceKind::unknown, ""},
      {"sdl", AudioChoiceKind::unknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const AudioChoice choice = parseAudioChoice(c.value);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.argument, c.argument);
    // A refusal has to be present for unknown and absent for the other kinds.
    EXPECT_EQ(choice.refusal.empty(), c.kind != AudioChoiceKind::unknown);
  }
  EXPECT_EQ(parseAudioChoice("x\x1b[2J").refusal,
            "tessavox: TESSAVOX_AUDIO='x\\x1B[2J' names no sound route (pipewire, pulse, alsa, alsa:DEVICE, file:PATH "
            "or none)\n");
}

}  // namespace
}  // namespace tessavox
