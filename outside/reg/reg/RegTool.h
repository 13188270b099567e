// ZelkReg, the registry editor of a state root: the registry database of the programs
// ($ZELK_ROOT/registry/registry.db) read and changed from a command line, as the system's
// registry editor does for the registry the programs were written against.
//
//     ZelkReg query KEY [/v NAME | /ve] [/s]
//     ZelkReg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//     ZelkReg delete KEY [/v NAME | /ve | /va] /f
//     ZelkReg export KEY FILE [/y]
//     ZelkReg import FILE
//
// Switches may start with / or -, in any case. KEY and the texts are reg/RegText.h's. Exit status:
// 0 done; 1 refused or failed (a key or value that is not there, a value that /f would overwrite,
// a change a running server would undo, a registry or file error); 2 a wrong command line.
//
// A running ZelkServer of the state root keeps its two switches (AutoPortAdd and
// AutoServerShutdown of HKLM\SOFTWARE\Brevanta\ZELK\Settings) in memory and writes them back when
// it stops: a change of them (or of a key above them) while it runs is refused, since the stop
// would undo it. While ZelkReg changes the registry it holds the server's single-instance lock,
// so no server starts in the middle of the change. The server reads its settings when it starts:
// a change to its keys while it runs is made and said to count from its next start.
#pragma once

#include <string>
#include <vector>

namespace Zelk::Reg {

struct Outcome {
    int status = 0;
    std::string out; // standard output
    std::string err; // standard error
};

// Runs the command line (the arguments after the program's name) on the registry of the
// process's state root.
Outcome run(const std::vector<std::string>& arguments);

// The usage text, and whether the command line asks for it (-h, /?, --help, ...).
std::string usage();
bool asksForUsage(const std::vector<std::string>& arguments);

} // namespace Zelk::Reg
