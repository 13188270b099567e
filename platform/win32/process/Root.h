// The one folder under which every named thing of a running system lives: the registry
// database, the rendezvous sockets, lock files of named mutexes, window markers, the data
// folder and logs.
//
// It is $ZELK_ROOT when set, else $XDG_STATE_HOME/zelk (when that is absolute, as the XDG rule
// asks), else ~/.local/state/zelk. Every program calls prepareStateRoot first, which makes a
// relative $ZELK_ROOT absolute once, so all of its processes share one root. Tests give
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

// A folder below the root ("run", "locks", "data", "log"...), created when missing.
std::string stateDir(std::string_view name);

// The root's path as the rule gives it now, nothing made; never throws (a text in parentheses
// saying why there is none). For messages about the root.
std::string stateRootName();

// The start-up of every program, before it starts a thread (it may change the environment): a
// relative $ZELK_ROOT is made absolute against the working folder and put back into the
// environment, so that every program this one starts, in whatever folder, shares its root; then
// the root and the folders every program keeps its state in (log, run, locks, registry, dev) are
// made when missing and checked to be folders this process may write, of this user and written
// by no one else (no group or other write bit): a folder another user may change would let them
// choose what the programs start. Answers an empty text, or one line naming the folder that cannot
// be made or written or is not private, the system's reason and what to do (the chmod or chown
// that mends it).
std::string prepareStateRoot();

// Replaces the root for this process; an empty path goes back to the environment's rule.
void setStateRoot(std::string path);

// The root that setStateRoot gave this process, or empty when it follows the environment.
std::string replacedStateRoot();

} // namespace platform
