#pragma once
// A user-mode PipeWire of a test's own: the sound server of the tests as current desktops have it,
// pipewire with its session manager (wireplumber) and its PulseAudio server (pipewire-pulse), on a
// D-Bus of their own, the null sink made through the PulseAudio server.

#include <string>

#include "testing/sound_server.h"

namespace tessavox::testing {

// pipewire, wireplumber and pipewire-pulse, with a session bus that outlives a kill().
class PipeWireServer : public SoundServer {
 public:
  PipeWireServer();

  const char* name() const override { return "PipeWire"; }
  std::string missing() const override;

 private:
  bool launch(std::chrono::steady_clock::time_point until) override;
  std::vector<std::string> ownEnvironment() const override;

  std::string busAddress_;  // the session bus's address, once it runs
};

}  // namespace tessavox::testing
