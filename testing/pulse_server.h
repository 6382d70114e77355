#pragma once
// A user-mode PulseAudio of a test's own: the sound server of the tests with PulseAudio's own
// daemon, its null sink loaded at start-up.

#include "testing/sound_server.h"

namespace tessavox::testing {

// pulseaudio, with nothing but the null sink and the unix socket.
class PulseServer : public SoundServer {
 public:
  // `sharedMemory`: whether clients may talk to the server through shared memory, as on a desktop;
  // the tests do without, so that ThreadSanitizer can follow libpulse.
  explicit PulseServer(bool sharedMemory = false);

  const char* name() const override { return "PulseAudio"; }
  std::string missing() const override;

 private:
  bool launch(std::chrono::steady_clock::time_point until) override;
  std::vector<std::string> ownEnvironment() const override;

  bool sharedMemory_;  // clients may use shared memory
};

}  // namespace tessavox::testing
