/*
 * Turns the program's arguments and the value of its sound variable into plain decision records,
 * printing nothing and ending nothing itself. Arguments are walked once, from left to right: the
 * first recognised option fixes the answer, while an unrecognised one at any position replaces it
 * with an error. Both parsers pass the text they reject through shownText before quoting it in a
 * message. They share no mutable state, so calls may come in any order.
 */
#include "runtime/command_line.h"

namespace tessavox {
namespace {

#ifndef TESSAVOX_VERSION
// Used when the build defines no version; --version then prints "tessavox unknown".
#define TESSAVOX_VERSION "unknown"
#endif

constexpr std::string_view kUsage =
    "Usage: tessavox [--help | --version | --probe]\n"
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
    "  --probe    show which sound route would play, and why, and exit\n"
    "\n"
    "The sound: TESSAVOX_AUDIO=pipewire, pulse, alsa, alsa:DEVICE, file:PATH or\n"
    "none (unset: pipewire, then pulse, then alsa, then none).\n"
    "\n"
    "The manual: man tessavox (in the source folder: man -l tessavox.6).\n";

}  // namespace

std::string shownText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : text) {
    // Where plain char is signed, a byte such as 0x9B would be negative, and so would its shifted
    // value as an index into kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      shown += "\\x";
      // High half first: 0x1B gives 1 and then B, so ESC is shown as the four characters \x1B.
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    }
  }
  return shown;
}

CommandLine parseCommandLine(const std::vector<std::string_view>& arguments) {
  CommandLine line;
  for (const std::string_view argument : arguments) {
    if (argument != "--help" && argument != "--version" && argument != "--probe") {
      line.action = CommandLineAction::error;
      // An earlier --help or --version may already have filled the output; an error leaves only
      // its own message.
      line.output.clear();
      line.error =
          "tessavox: unknown argument '" + shownText(argument) + "'\nTry 'tessavox --help' for more information.\n";
      line.exitCode = 2;
      return line;
    }
    // Going on instead of returning keeps the later arguments checked, so "--help x" is still an
    // error.
    if (line.action != CommandLineAction::run) continue;  // the first option answers
    if (argument == "--help") {
      line.action = CommandLineAction::help;
      line.output = kUsage;
    } else if (argument == "--probe") {
      line.action = CommandLineAction::probe;
    } else {
      line.action = CommandLineAction::version;
      line.output = std::string("tessavox ") + TESSAVOX_VERSION + "\n";
    }
  }
  return line;
}

AudioChoice parseAudioChoice(std::string_view value) {
  AudioChoice choice;
  const auto rest = [&](std::string_view prefix) { return value.substr(prefix.size()); };
  if (value.empty()) {
    choice.kind = AudioChoiceKind::automatic;
  } else if (value == "pipewire") {
    choice.kind = AudioChoiceKind::pipewire;
  } else if (value == "pulse") {
    choice.kind = AudioChoiceKind::pulse;
  } else if (value == "alsa") {
    choice.kind = AudioChoiceKind::alsa;
    choice.argument = "default";
  } else if (value.starts_with("alsa:") && value.size() > 5) {
    // The prefix has five characters, so a bare "alsa:" fails the size test and ends as unknown;
    // "alsa:hw:1,0" yields "hw:1,0".
    choice.kind = AudioChoiceKind::alsa;
    choice.argument = rest("alsa:");
  } else if (value.starts_with("file:") && value.size() > 5) {
    choice.kind = AudioChoiceKind::file;
    choice.argument = rest("file:");
  } else if (value == "none") {
    choice.kind = AudioChoiceKind::none;
  } else {
    choice.kind = AudioChoiceKind::unknown;
    choice.refusal = "tessavox: TESSAVOX_AUDIO='" + shownText(value) +
                     "' names no sound route (pipewire, pulse, alsa, alsa:DEVICE, file:PATH or none)\n";
  }
  return choice;
}

}  // namespace tessavox
