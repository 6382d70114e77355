#pragma once
// program_bench's sound figures: the program on a sound server of its own (PulseAudio, and
// PipeWire with its three processes) taking turns with sox on the same null sink, each with the
// server's CPU time and wake-ups, a bank run recorded from the sink, the first tone's delay and
// the stop's at the sink's monitor, and the pulse route's own timings; and the silent route beside
// a process that only wakes 8 times a second.

#include <string>

namespace tessavox::bench {

// With `pulseRecording`, the figures on a PulseAudio of the benchmark's own, its recorded bank run
// written there; with `pipeWireRecording`, the same on a PipeWire of its own. Nothing for an empty
// name.
void soundServerFigures(const char* binary, double seconds, const std::string& pulseRecording,
                        const std::string& pipeWireRecording);

// The silent route (TESSAVOX_AUDIO=none) in a bank run beside `wakeReference`, a program that only
// wakes 8 times a second, over the same windows of `seconds`, three of them: the CPU share and the
// voluntary wake-ups a second of each, as silent_run_pct, silent_run_wakeups_per_s, wake8_pct and
// wake8_wakeups_per_s (the median, with _min and _max beside).
void silentRouteFigures(const char* binary, const char* wakeReference, double seconds);

}  // namespace tessavox::bench
