// Where the programs run from, for the messages that say how a state root is set up: a build
// tree (the programs in build/bin of a source tree, whose scripts/run.sh builds, registers every
// class and component, makes the data folder and starts the server) or an installation
// (`cmake --install`: <prefix>/bin and <prefix>/Documents, whose README.md gives the set-up
// steps). An installation is told by the README installed beside the programs' folder.
#pragma once

#include <string>

namespace platform {

// What registers everything in a state root, as the end of a sentence:
//   "bash /home/me/zelk/scripts/run.sh registers everything" (a build tree), or
//   "the set-up steps in /opt/zelk/Documents/README.md register everything" (an installation).
std::string registersEverythingText();

// The same for a program in `programFolder` (the tests' form).
std::string registersEverythingText(const std::string& programFolder);

} // namespace platform
