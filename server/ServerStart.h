// The steps of the server's start-up before the module runs: the process priority, the choice of
// persistence with the path of the port text file, the system check and the command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

// What the command line asks for.
enum ServerMode : int16_t {
    serverModeRun = 0,
    serverModeRegister = 1,   // "RegServer"
    serverModeUnregister = 2, // "UnregServer"
};

// Raises the process to the high priority class when the machine's value
// "Software\Brevanta\ZELK\Params\Server_Process" "High_Priority" is a REG_DWORD other than 0. A
// refusal (no privilege to raise it) changes nothing.
void SetProcessPriority();
// Raises the soft limit of open files to the hard one: every client connection and port takes
// descriptors, and the common soft limit of 1024 is far below what the machine allows.
void RaiseDescriptorLimit();

// The port text file "ZELK_Server.ini" in the folder that the machine's value "Server_INI_Files"
// of "SOFTWARE\ZELK\2.0\Server" names, with or without its closing separator ("C:\Data\x\" and
// "C:\Data\x" give "C:\Data\x\ZELK_Server.ini"; "/srv/zelk" gives "/srv/zelk/ZELK_Server.ini"); an
// empty value gives the bare file name. Empty when the key or value is missing, is not a string or holds
// more than 259 characters.
std::string GetIniFilePath();

// Chooses the persistence object of the process (TovikPersist.h): with a path of the port text
// file (GetIniFilePath), the text-file persistence, which reads the file now (also in the
// registration runs, which never write it); without one, the registry persistence.
void SelectPersistence();

// Traces the check; this system always has what the server needs.
bool VerifySystem();

// The mode that the program's arguments (argv[1] on; never the program's own path, since every
// Linux path holds '/') ask for. The arguments are joined by blanks into one line, which is
// scanned for '-' and '/': at each, the whole rest of the line is compared without regard to case
// with "RegServer" (mode 1) and "UnregServer" (mode 2). So the switch counts only as the last
// text of the line.
void ParseCommandLine(int argc, const char* const* argv, int16_t& mode);

// What the arguments ask for before anything starts. Every argument must be one the server knows:
// "RegServer", "UnregServer" or "Embedding" (what activation appends) after '-' or '/', in any
// case, or help ("h", "?" or "help" after '-' or '/', or "--help", in any case); the first other
// one is refused, so that a mistyped switch never starts a server the user did not ask for. The
// three switches exclude each other: a registration that activation's -Embedding follows, or
// both registration switches, is refused as well, rather than run the server or do the last one.
struct ServerArguments {
    bool help = false;
    bool embedding = false;             // "-Embedding": activation started the server
    std::optional<std::string> refused; // the first argument the server does not know
    // The first two switches given that exclude each other, as they were written.
    std::optional<std::pair<std::string, std::string>> conflicting;
};
ServerArguments CheckServerArguments(int argc, const char* const* argv);

// The command lines of the program, as -h and a refused argument show them.
void WriteServerUsage(std::FILE* out);
