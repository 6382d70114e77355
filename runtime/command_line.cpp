#include "runtime/command_line.h"

namespace tessavox {
namespace {

#ifndef TESSAVOX_VERSION
#define TESSAVOX_VERSION "unknown"
#endif

constexpr std::string_view kUsage =
    "Usage: tessavox [--help | --version]\n"
    "\n"
    "A text-mode tone player for an 80x25 terminal. Type the minutes each frequency\n"
    "should play, page through the catalogue of 446 entries and type a bank's number\n"
    "(1-14): the bank's frequencies then play in turn as square-wave tones, with a\n"
    "countdown of the time left.\n"
    "\n"
    "To leave: F10, then X. Or Ctrl+C while typing a number, then any key.\n"
    "Where F10 opens the terminal's menu (GNOME Terminal, LXTerminal, Xfce Terminal),\n"
    "press Ctrl+F10 (F10 with any of Shift, Ctrl or Alt counts), or switch the\n"
    "terminal's menu key off in its preferences.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "The manual: man tessavox (in the source folder: man -l tessavox.6).\n";

// An argument as the error message shows it: control bytes and everything outside printable ASCII
// as \xNN, so that nothing typed on the command line acts on the terminal.
std::string shown(std::string_view argument) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    }
  }
  return text;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string_view>& arguments) {
  CommandLine line;
  for (const std::string_view argument : arguments) {
    if (argument != "--help" && argument != "--version") {
      line.action = CommandLineAction::error;
      line.output.clear();
      line.error =
          "tessavox: unknown argument '" + shown(argument) + "'\nTry 'tessavox --help' for more information.\n";
      line.exitCode = 2;
      return line;
    }
    if (line.action != CommandLineAction::run) continue;  // the first option answers
    if (argument == "--help") {
      line.action = CommandLineAction::help;
      line.output = kUsage;
    } else {
      line.action = CommandLineAction::version;
      line.output = std::string("tessavox ") + TESSAVOX_VERSION + "\n";
    }
  }
  return line;
}

}  // namespace tessavox
