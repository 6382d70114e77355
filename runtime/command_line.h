#pragma once
// The command line: the program takes no arguments but the conventions of a Linux command,
// --help and --version, which are answered without touching the terminal.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessavox {

// What the command line asks for.
enum class CommandLineAction : std::uint8_t {
  run,      // no arguments: the program itself
  help,     // --help: the usage on standard output, exit 0
  version,  // --version: the version on standard output, exit 0
  error,    // anything else: a message on standard error, exit 2
};

// The command line's decision and the texts that go with it.
struct CommandLine {
  CommandLineAction action = CommandLineAction::run;  // what to do
  std::string output;                                 // for help and version: what goes to standard output
  std::string error;                                  // for an error: what goes to standard error
  int exitCode = 0;                                   // for everything but run: the code to end with
};

// Reads the arguments after the program's name. The first unknown argument is the error.
CommandLine parseCommandLine(const std::vector<std::string_view>& arguments);

}  // namespace tessavox
