// This process and this machine: the computer name, the process id, the program's own file
// and the priority class.
#pragma once

#include "win32/sync/Handle.h"

constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

// The computer name, taken from the host name: its first label, at most MAX_COMPUTERNAME_LENGTH
// characters, spelled as the host name spells it. size: in, the buffer's characters; out, the
// characters written without the NUL, or on ERROR_BUFFER_OVERFLOW the characters needed with it.
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);

DWORD GetCurrentProcessId();

// The version of the system the programs were written for: Windows NT 5.1, build 2600, no
// service pack. The record's size must be set: FALSE with ERROR_INSUFFICIENT_BUFFER otherwise.
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
BOOL GetVersionExW(OSVERSIONINFOW* info);

// The file of a module in Windows form (platform::fromNative): a null module is the program
// itself, any other the handle that loading a library gave (its dynamic loader handle). A path
// longer than the buffer is cut to size - 1 characters and a NUL; the answer is then size, with
// ERROR_INSUFFICIENT_BUFFER. 0 with ERROR_MOD_NOT_FOUND for an unknown module.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

// The priority class of this process (the nice value: idle 19, below normal 10, normal 0,
// above normal -5, high -10, realtime -20). Raising the priority needs the privilege to do
// so; without it the call answers FALSE with ERROR_ACCESS_DENIED and nothing changes.
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
DWORD GetPriorityClass(HANDLE process);
