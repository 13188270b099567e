// The server process from its first step to its last: the start-up, the two registration modes,
// the single-instance lock, the run of the module and the ordered shutdown. Answers the exit
// code: 0; -1 when another instance holds the single-instance lock; 1 when -RegServer or
// -UnregServer failed; 2 for an argument it does not know (with the usage, as -h shows it).
#pragma once

#include <optional>

int serverMain(int argc, char** argv);

// Before anything starts: -h or --help prints the command lines and answers 0; an argument the
// server does not know is refused with them on the error stream and 2; nothing when it runs.
std::optional<int> serverArgumentsEnd(int argc, const char* const* argv);
