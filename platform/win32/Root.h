// The one folder under which every named thing of a running system lives: the registry
// database, the rendezvous sockets, lock files of named mutexes, window markers, the data
// folder and logs.
//
// It is $ZELK_ROOT when set, else $XDG_STATE_HOME/zelk, else ~/.local/state/zelk. Tests give
// each case a root of its own (setStateRoot, or ZELK_ROOT in a child's environment). A program
// this process starts runs in the same root: spawnProcess passes a replaced root on as the
// child's ZELK_ROOT.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The root folder (absolute, UTF-8), created with mode 0700 when missing.
// Throws std::runtime_error when it cannot be created.
std::string stateRoot();

// The root as a message names it: its path, or why it cannot be made, in parentheses.
std::string stateRootText();

// A folder below the root ("run", "locks", "data", "log"...), created when missing.
std::string stateDir(std::string_view name);

// Replaces the root for this process; an empty path goes back to the environment's rule.
void setStateRoot(std::string path);

// The root that setStateRoot gave this process, or empty when it follows the environment.
std::string replacedStateRoot();

} // namespace platform
