// The server process from its first step to its last: the start-up, the two registration modes,
// the single-instance lock, the run of the module and the ordered shutdown. Answers the exit
// code: 0; -1 when another instance holds the single-instance lock; 1 when -RegServer or
// -UnregServer failed; 2 for an argument it does not know or two switches that exclude each
// other (with the usage, as -h shows it).
#pragma once

#include <functional>
#include <optional>

// `instanceLocked` runs once the single-instance lock is held, before any window exists: the
// program attaches its desktop there, so that a second server ends without starting the toolkit.
int serverMain(int argc, char** argv, const std::function<void()>& instanceLocked = {});

// Before anything starts: -h or --help (or help as any switch is written) prints the command lines
// and answers 0; an argument the server does not know, or two switches that exclude each other, is
// refused with them on the error stream and 2; nothing when it runs.
std::optional<int> serverArgumentsEnd(int argc, const char* const* argv);
