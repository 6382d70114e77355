#pragma once
// The stress rows of the sound path: a sound server of the run's own (PulseAudio, or PipeWire with
// its session manager and its PulseAudio server) stopped, its sink suspended, the stream moved to
// another sink, the server killed and started again, a user's PULSE_LATENCY_MSEC, each during a
// bank run with the countdown read every 0.1 s; and recordings of the file route that cannot be
// made or that stop (a FIFO with no reader, a missing folder, /dev/full, a small disk that fills).

#include <cstdint>
#include <string>
#include <string_view>

#include "bench/stress_try.h"

namespace tessavox::stress {

// The sound server a row runs on; each try starts one of its own.
enum class ServerKind : std::uint8_t { pulseAudio, pipeWire };

// Why the rows of `kind` cannot run here (its programs are not installed); empty when they can.
std::string serverMissing(ServerKind kind);
// Why a small tmpfs cannot be mounted here; empty when it can.
std::string mountRefused();

// The server's process (pulseaudio, or pipewire) stopped for 5 s with SIGSTOP, then continued;
// the program on `route` (as TESSAVOX_AUDIO spells it).
Outcome serverStopped(const std::string& binary, ServerKind kind, std::string_view route);
// The sink suspended for 5 s (pactl suspend-sink), then resumed; the program on `route`.
Outcome sinkSuspended(const std::string& binary, ServerKind kind, std::string_view route);
// The stream moved to a second null sink and back, 3 s apart (the default sink set, and the
// stream moved to it).
Outcome streamMoved(const std::string& binary, ServerKind kind);
// The server killed (SIGKILL) and, a second later, started again.
Outcome serverRestarted(const std::string& binary, ServerKind kind);
// 20 s of a bank run with PULSE_LATENCY_MSEC set to `latencyMs`.
Outcome userLatency(const std::string& binary, ServerKind kind, int latencyMs);

// A recording into a FIFO that nobody reads: refused at start-up.
Outcome recordingIntoAFifo(const std::string& binary, Random& random);
// A recording into a folder that does not exist (its name with a control byte now and then):
// refused at start-up.
Outcome recordingIntoAMissingFolder(const std::string& binary, Random& random);
// A recording onto /dev/full: the run goes on, and the end says where the recording stopped.
Outcome recordingOntoAFullDevice(const std::string& binary, Random& random);
// A recording onto a 200 KiB tmpfs, full after about a second: the same, and a WAV header that
// tells what the file holds.
Outcome recordingOntoADiskThatFills(const std::string& binary, Random& random);

}  // namespace tessavox::stress
