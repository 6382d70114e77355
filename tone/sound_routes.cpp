/*
 * Turns an audio choice into a route object with its name and a one-line reason. One ChosenRoute
 * is passed by value and moved through the helpers, so the options set at the start survive
 * whichever branch fills in the rest. A route asked for by name is kept even when its server or
 * device does not answer now, while the automatic choice keeps only a candidate that has just
 * answered. The probe text is built from the same result, except for a recording.
 */
#include "tone/sound_routes.h"

#include <charconv>
#include <string_view>

#include "runtime/os.h"
#include "tone/alsa_route.h"
#include "tone/file_route.h"
#include "tone/pipewire_route.h"
#include "tone/pulse_route.h"

namespace tessavox {
namespace {

// TESSAVOX_AUDIO_SPEED: how many times as fast as real time the steady clock runs, for tests that
// record a bank run quicker (10) or a stop slower (0.1); anything else is real time.
double steadySpeed() {
  const std::string_view text = environmentValue("TESSAVOX_AUDIO_SPEED");
  double speed = 1.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), speed);
  // The whole text must be a number: "10" gives 10, while "10x" stops short of the end and gives
  // 1.0. The range test is negated so that a NaN, which from_chars accepts, fails it too.
  if (ec != std::errc{} || end != text.data() + text.size() || !(speed >= 0.01 && speed <= 100.0)) return 1.0;
  return speed;
}

// Unset: a PipeWire daemon if one answers, else a PulseAudio server, else ALSA's default device if
// it opens, else silence.
// A sound server's route asked for by name: connected now to say whether `answerer` (its daemon or
// server) answers; taken either way, silent until one does.
template <class Route>
ChosenRoute askedForServer(std::unique_ptr<Route> route, const std::string& name, const std::string& answerer,
                           ChosenRoute chosen) {
  std::string who;
  // The condition runs before either text is built, so `who` is already filled in when the first
  // one reads it.
  chosen.why = route->connect(&who) ? "TESSAVOX_AUDIO=" + name + "; the " + answerer + " answers: " + who
                                    : "TESSAVOX_AUDIO=" + name + "; no " + answerer +
                                          " answers now: silent until one does, tried again every few seconds while "
                                          "tones play";
  chosen.route = std::move(route);
  chosen.name = name;
  return chosen;
}

ChosenRoute chooseAutomatically(ChosenRoute chosen) {
  auto pipewire = std::make_unique<PipeWireRoute>();
  std::string daemon;
  if (pipewire->connect(&daemon)) {
    chosen.route = std::move(pipewire);
    chosen.name = "pipewire";
    chosen.why = "TESSAVOX_AUDIO is not set, and a PipeWire daemon answers: " + daemon;
    return chosen;
  }
  // Destroys the candidate that did not answer before the next one is tried, so two are never held
  // at once.
  pipewire.reset();
  auto pulse = std::make_unique<PulseRoute>();
  std::string server;
  if (pulse->connect(&server)) {
    pulse->takeOverUserLatency();
    chosen.route = std::move(pulse);
    chosen.name = "pulse";
    chosen.why = "TESSAVOX_AUDIO is not set, no PipeWire daemon answers, and a sound server does: " + server;
    return chosen;
  }
  pulse.reset();
  auto alsa = std::make_unique<AlsaRoute>("default");
  std::string why;
  if (alsa->probe(&why)) {
    chosen.route = std::move(alsa);
    chosen.name = "alsa:default";
    chosen.why = "TESSAVOX_AUDIO is not set, no sound server answers, and ALSA's default device opens";
    return chosen;
  }
  // `route` is still null here, which is what selects the silent clock; `why` holds what the ALSA
  // probe reported.
  chosen.name = "none";
  chosen.why = "TESSAVOX_AUDIO is not set, no sound server answers, and ALSA's default device does not open (" + why +
               "): the silent clock";
  return chosen;
}

}  // namespace

ChosenRoute chooseRoute(const AudioChoice& choice) {
  ChosenRoute chosen;
  // Set before the switch because the file route is opened with this speed.
  chosen.options.steadySpeed = steadySpeed();
  switch (choice.kind) {
    case AudioChoiceKind::pipewire:
      return askedForServer(std::make_unique<PipeWireRoute>(), "pipewire", "daemon", std::move(chosen));
    case AudioChoiceKind::pulse: {
      auto pulse = std::make_unique<PulseRoute>();
      // The reference outlives the move below: only ownership passes on, and the route object
      // itself stays where it is, held by `chosen.route`.
      PulseRoute& route = *pulse;
      chosen = askedForServer(std::move(pulse), "pulse", "server", std::move(chosen));
      route.takeOverUserLatency();
      return chosen;
    }
    case AudioChoiceKind::alsa: {
      auto alsa = std::make_unique<AlsaRoute>(choice.argument);
      std::string why;
      chosen.why = alsa->probe(&why)
                       ? "TESSAVOX_AUDIO names it; the device opens"
                       : "TESSAVOX_AUDIO names it; the device does not open now (" + why + "): silent until it does";
      chosen.route = std::move(alsa);
      chosen.name = "alsa:" + choice.argument;
      return chosen;
    }
    case AudioChoiceKind::file: {
      std::string why;
      chosen.route = FileRoute::openRecording(choice.argument, chosen.options.steadySpeed, &why);
      chosen.name = "file:" + choice.argument;
      chosen.why = "TESSAVOX_AUDIO names it; the recording begins with the first tone";
      // A null route alone would mean the silent clock; the refusal text is what tells this
      // failure apart.
      if (!chosen.route) {
        chosen.refusal = "tessavox: the recording " + shownText(choice.argument) + " cannot be made: " + why + "\n";
      }
      return chosen;
    }
    case AudioChoiceKind::none:
      chosen.name = "none";
      chosen.why = "TESSAVOX_AUDIO=none: the silent clock";
      return chosen;
    // Both leave the switch for the automatic choice.
    case AudioChoiceKind::automatic:
    case AudioChoiceKind::unknown:
      break;
  }
  return chooseAutomatically(std::move(chosen));
}

std::string probeText(const ChosenRoute& chosen) {
  // The line breaks are added outside shownText, so they stay real ones.
  return "sound route: " + shownText(chosen.name) + "\n" + shownText(chosen.why) + "\n";
}

std::string probeText(const AudioChoice& choice) {
  // Every other kind goes through the real choice, connections included; a recording would be
  // opened by it, so it is probed separately.
  if (choice.kind != AudioChoiceKind::file) return probeText(chooseRoute(choice));
  ChosenRoute chosen;
  chosen.name = "file:" + choice.argument;
  chosen.why = FileRoute::probeRecording(choice.argument);
  return probeText(chosen);
}

}  // namespace tessavox
