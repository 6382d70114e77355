#include "testing/pipewire_server.h"

#include <fstream>

namespace tessavox::testing {

PipeWireServer::PipeWireServer() : SoundServer("tessavox_pipewire") {}

std::string PipeWireServer::missing() const {
  return missingPrograms({"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon", "pactl", "parec"});
}

std::vector<std::string> PipeWireServer::ownEnvironment() const {
  if (busAddress_.empty()) return {};
  return {"DBUS_SESSION_BUS_ADDRESS=" + busAddress_};
}

bool PipeWireServer::launch(std::chrono::steady_clock::time_point until) {
  // The session bus that wireplumber and pipewire-pulse look for, listening in the folder; it
  // prints its address once it takes connections.
  if (busAddress_.empty()) {
    const std::filesystem::path address = folder() / "bus.address";
    if (startHelper({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                     "--address=unix:path=" + (folder() / "bus").string(), "--print-address=1"},
                    address) < 0) {
      return false;
    }
    const bool printed = waitFor(
        [&] {
          std::ifstream in(address);
          std::string line;
          if (!std::getline(in, line) || in.eof()) return false;  // not yet the whole line
          busAddress_ = line;
          return true;
        },
        until);
    if (!printed) return false;
  }
  if (!startProcess({"pipewire"}, "pipewire") ||
      !waitFor([this] { return socketAccepts(folder() / "run" / "pipewire-0"); }, until)) {
    return false;
  }
  if (!startProcess({"wireplumber"}, "wireplumber") || !startProcess({"pipewire-pulse"}, "pipewire-pulse") ||
      !waitFor([this] { return socketAccepts(socket()); }, until) || !loadSink()) {
    return false;
  }
  // The session manager takes the sink for the default once it has seen it; until then a stream
  // would go elsewhere.
  return waitFor(
      [this] {
        std::string sink;
        return runClient({"pactl", "get-default-sink"}, &sink) == 0 && sink == std::string(kSinkName) + "\n";
      },
      until);
}

}  // namespace tessavox::testing
