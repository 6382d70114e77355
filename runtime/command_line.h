#pragma once
// The command line: the program takes no arguments but the conventions of a Linux command,
// --help, --version and --probe (which sound route would play), answered without touching the
// terminal; and the one variable that chooses the sound route, TESSAVOX_AUDIO.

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
  probe,    // --probe: which sound route would be taken and why, on standard output, exit 0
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

// Text as a message shows it: control bytes and everything outside printable ASCII as \xNN, so
// that nothing a user typed (an argument, a path) acts on the terminal it is shown on.
std::string shownText(std::string_view text);

// The sound routes TESSAVOX_AUDIO can name.
enum class AudioChoiceKind : std::uint8_t {
  automatic,  // unset (or empty): pipewire, then pulse, then alsa, then none
  pipewire,   // "pipewire": a PipeWire daemon, through its own API
  pulse,      // "pulse": a PulseAudio server (or PipeWire's)
  alsa,       // "alsa" or "alsa:DEVICE": libasound, on "default" or DEVICE
  file,       // "file:PATH": a recording
  none,       // "none": the silent clock
  unknown,    // anything else: a start-up refusal
};

// What TESSAVOX_AUDIO chooses.
struct AudioChoice {
  AudioChoiceKind kind = AudioChoiceKind::automatic;  // the route
  std::string argument;                               // the device of alsa, the path of file
  std::string refusal;                                // for unknown: the message for standard error
  bool operator==(const AudioChoice&) const = default;
};

// Reads the value of TESSAVOX_AUDIO.
AudioChoice parseAudioChoice(std::string_view value);

}  // namespace tessavox
