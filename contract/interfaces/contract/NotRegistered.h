// What a program says when a class it needs cannot be created because nothing registered it in
// this state root (REGDB_E_CLASSNOTREG): one line naming what is missing, the state root it was
// looked for in, and the command that registers it.
#pragma once

#include <string>

namespace Zelk {

// "<what> is not registered in the state root <root>: register it with "<command>" (bash
// <source>/scripts/run.sh registers everything)", or in an installation "(the set-up steps in
// <prefix>/Documents/README.md register everything)" (win32/process/SetUp.h).
std::string notRegisteredText(const std::string& what, const std::string& command);

// The line for the server's classes, which client programs activate.
std::string serverNotRegisteredText();

// The line for an outside component by its ProgID: its library is named as the ProgID's middle
// part ("Brevanta.TovikConfigAgent.1": TovikConfigAgent.so), registered by ZelkRegComponent.
std::string componentNotRegisteredText(const std::string& progId);

} // namespace Zelk
