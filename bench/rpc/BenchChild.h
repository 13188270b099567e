// The client processes of the benchmarks: this program started again with a switch.
#pragma once

// When the arguments make this process a benchmark's client, plays it, sets its exit code and
// answers true.
bool playBenchChild(int argc, char** argv, int& exitCode);
