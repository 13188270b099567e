// Opening files and folders "with the shell": a program file (executable) is started, anything
// else is handed to the desktop's opener (xdg-open), which runs on its own; both are reaped by
// this process. The verbs are "open" (also none), "explore", "edit" and "openas"; any other has
// no association (SE_ERR_NOASSOC). The target is the file, taken relative to the directory when
// it is not absolute, or, without a file, the directory itself; a program starts in the
// directory when one is given. Paths are Windows or Linux path texts (platform::toNative).
#pragma once

#include "win32/sync/Handle.h"
#include "win32/windows/Window.h"

#include <cstdint>
#include <string>

struct HKEY__;
using HKEY = HKEY__*;

// ShellExecute answers a value above 32 on success, else one of these.
constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_PNF = 3;
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_OOM = 8;
constexpr int SE_ERR_SHARE = 26;
constexpr int SE_ERR_ASSOCINCOMPLETE = 27;
constexpr int SE_ERR_DDETIMEOUT = 28;
constexpr int SE_ERR_DDEFAIL = 29;
constexpr int SE_ERR_DDEBUSY = 30;
constexpr int SE_ERR_NOASSOC = 31;
constexpr int SE_ERR_DLLNOTFOUND = 32;

constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
constexpr ULONG SEE_MASK_CLASSNAME = 0x00000001;
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
constexpr ULONG SEE_MASK_NOASYNC = 0x00000100;
constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;

struct SHELLEXECUTEINFOA {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpFile;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
};
struct SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
};
using LPSHELLEXECUTEINFOA = SHELLEXECUTEINFOA*;
using LPSHELLEXECUTEINFOW = SHELLEXECUTEINFOW*;

HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show);
// FALSE with the last error (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_NO_ASSOCIATION...)
// and hInstApp set as ShellExecute answers. With SEE_MASK_NOCLOSEPROCESS, hProcess is the
// started program or opener, for the caller to close.
BOOL ShellExecuteExA(LPSHELLEXECUTEINFOA info);
BOOL ShellExecuteExW(LPSHELLEXECUTEINFOW info);

namespace platform {

// The program that opens what is not a program: "xdg-open" (looked up in PATH) unless set.
// It gets the target's Linux path as its one argument. An empty text goes back to the default.
void setShellOpener(std::string program);

// Why ShellExecute failed with `code` (32 or less), in words for a message, for the verbs it
// knows: "the file does not exist", "its folder does not exist", "permission denied", and for
// SE_ERR_NOASSOC "no program opens it: the desktop's opener <program> was not found".
std::string shellFailureReason(intptr_t code);

} // namespace platform
