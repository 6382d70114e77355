#include "testing/pulse_server.h"

namespace tessavox::testing {

PulseServer::PulseServer(bool sharedMemory) : SoundServer("tessavox_pulse"), sharedMemory_(sharedMemory) {}

std::string PulseServer::missing() const { return missingPrograms({"pulseaudio", "parec"}); }

std::vector<std::string> PulseServer::ownEnvironment() const {
  return {"PULSE_RUNTIME_PATH=" + (folder() / "run").string(), "PULSE_STATE_PATH=" + (folder() / "state").string()};
}

bool PulseServer::launch(std::chrono::steady_clock::time_point until) {
  const std::string sink =
      std::string("module-null-sink sink_name=") + kSinkName + " rate=48000 format=float32le channels=1";
  const bool started = startProcess(
      {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no", "--realtime=no",
       "--high-priority=no", "--log-target=stderr",
       // Without shared memory clients talk to it through the socket alone, which
       // ThreadSanitizer can follow (a shared ring buffer it cannot, and takes for a
       // race inside libpulse).
       std::string("--disable-shm=") + (sharedMemory_ ? "no" : "yes"),
       // The sink first: once the socket answers, it is there, and the default.
       "--load=" + sink, "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket().string()},
      "pulseaudio");
  return started && waitFor([this] { return socketAccepts(socket()); }, until);
}

}  // namespace tessavox::testing
