#pragma once
// program_bench's sound figures: the program on a sound server of its own (PulseAudio, and
// PipeWire with its three processes) beside sox on the same null sink, each with the server's CPU
// time and wake-ups, a bank run recorded from the sink, and the pulse route's own timings.

#include <string>

namespace tessavox::bench {

// With `pulseRecording`, the figures on a PulseAudio of the benchmark's own, its recorded bank run
// written there; with `pipeWireRecording`, the same on a PipeWire of its own. Nothing for an empty
// name.
void soundServerFigures(const char* binary, double seconds, const std::string& pulseRecording,
                        const std::string& pipeWireRecording);

}  // namespace tessavox::bench
