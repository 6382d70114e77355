#pragma once
// Which sound route plays: the one TESSAVOX_AUDIO names, or the first that answers of pipewire,
// pulse, alsa and the silent clock; and the reason, for --probe.

#include <memory>
#include <string>

#include "runtime/command_line.h"
#include "tone/audio_output.h"
#include "tone/sound_route.h"

namespace tessavox {

// A route chosen, with what the sound clock needs beside it.
struct ChosenRoute {
  std::unique_ptr<SoundRoute> route;  // nullptr: the silent clock
  std::string name;      // as TESSAVOX_AUDIO spells it: "pipewire", "pulse", "alsa:default", "file:..." or "none"
  std::string why;       // one line on why this route
  AudioOptions options;  // the steady clock's speed (TESSAVOX_AUDIO_SPEED, for tests)
  // Not empty when the program must not start: the line for standard error (a recording that
  // cannot be made).
  std::string refusal;
};

// Chooses the route for `choice` (never unknown). For the automatic choice it connects to a sound
// server, or opens and closes the ALSA device, to see which answers; call it on the main thread
// before the other threads start (libpulse reads its environment then). A recording's file is
// opened here, before the terminal is touched; one that cannot be made is a refusal.
ChosenRoute chooseRoute(const AudioChoice& choice);

// What --probe prints: the route that would be taken, and why, its control bytes shown as \xNN.
std::string probeText(const ChosenRoute& chosen);
// What --probe prints for `choice`: as above, but a recording is only tried, not made (see
// FileRoute::probeRecording).
std::string probeText(const AudioChoice& choice);

}  // namespace tessavox
