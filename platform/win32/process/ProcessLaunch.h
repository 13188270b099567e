// Starting programs: CreateProcess with a working folder, standard handles and the Windows
// command-line rules, and the process handle that waits for the child and reads its exit code.
//
// Every child is reaped by this process as soon as it ends, whether its handles are still open
// or were closed at once: a watcher thread holds a pidfd per running child. A child killed by
// a signal has the exit code 128 + the signal number, unless TerminateProcess gave one.
//
// Paths (program, working folder) are Windows or Linux path texts (platform::toNative); A
// texts are Windows-1252, W texts UTF-16; the child gets UTF-8 arguments.
#pragma once

#include "win32/sync/Handle.h"

#include <string>
#include <vector>

constexpr DWORD DEBUG_PROCESS = 0x00000001;
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100;
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;
constexpr DWORD CREATE_DEFAULT_ERROR_MODE = 0x04000000;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread; // a second handle to the process (its main thread ends with it)
    DWORD dwProcessId;
    DWORD dwThreadId; // the main thread's id, which on Linux is the process id
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts a program. With an application name, that file is the program and the command line
// (when given) is the child's whole argument list, its first argument included; without one,
// the first argument of the command line names the program (looked up in PATH when it has no
// folder). Handles are inherited only with inheritHandles (descriptors without close-on-exec);
// STARTF_USESTDHANDLES gives the child the descriptors of the three standard handles. An
// environment block is not supported (ERROR_INVALID_PARAMETER): the child has this process's
// environment, and its state root (spawnProcess). Errors: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND (also for an empty name),
// ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT, ERROR_DIRECTORY (working folder), and
// ERROR_INVALID_NAME for a text that cannot name a file.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);

// STILL_ACTIVE (259) while the child runs, then its exit code.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Kills the child; its exit code becomes exitCode. FALSE with ERROR_ACCESS_DENIED when it has
// already ended.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
DWORD GetProcessId(HANDLE process);

namespace platform {

// The arguments of a command line by the Windows rules: blanks and tabs separate, double quotes
// group, 2n backslashes before a quote are n backslashes and the quote is special, 2n+1 are n
// and a literal quote, a doubled quote inside quotes is a literal quote; backslashes elsewhere
// are literal. The first argument (the program) ends at the first blank outside quotes and
// takes no escapes.
std::vector<std::u16string> splitCommandLine(std::u16string_view commandLine);

// The spawn of a child: program (Linux path, or a bare name looked up in PATH), arguments
// (the first is the child's argv[0]), working folder (empty: this one), standard descriptors
// (-1: inherited), whether other inheritable descriptors pass, whether the child leads a
// session of its own (no terminal, and no signal of this process's group reaches it). Answers
// the process handle and the pid, or null with the last error set.
// The child has this process's environment; when setStateRoot replaced this process's state
// root, its ZELK_ROOT names that root instead, so that a started program (a local server that
// activation starts, for one) finds the same registry and run folder as its starter. The
// request's own environment entries come last: "NAME=value" sets a variable, "NAME" removes it,
// and of the entries naming one variable the last wins.
// Passed descriptors become the child's 3, 4, ... in their order (give descriptors above those).
struct SpawnRequest {
    std::string program;
    std::vector<std::string> arguments;
    std::string workingFolder;
    int standardDescriptors[3] = {-1, -1, -1};
    std::vector<int> passedDescriptors;
    std::vector<std::string> environment;
    bool inheritDescriptors = false;
    bool newSession = false;
};
HANDLE spawnProcess(const SpawnRequest& request, DWORD* processId);

} // namespace platform
