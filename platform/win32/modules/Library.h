// Libraries loaded at run time: LoadLibraryW over the dynamic loader, the loading of a library
// as a data file (its header checked, nothing run), GetProcAddress and FreeLibrary.
#pragma once

#include "win32/sync/Handle.h"

constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;

using FARPROC = void (*)();

// Loads a shared library (a Windows path, converted by platform::toNative) with every symbol
// bound at once and kept to itself; the handle is the dynamic loader's. Null with the last
// error: ERROR_MOD_NOT_FOUND when no file is there, or the loader refuses the library (a
// dependency missing); ERROR_BAD_EXE_FORMAT for a file that is no ELF shared object of this
// machine's class; ERROR_ACCESS_DENIED when it cannot be read; the path's own error when it
// does not convert.
HMODULE LoadLibraryW(LPCWSTR path);

// With LOAD_LIBRARY_AS_DATAFILE, checks the file as LoadLibraryW would without loading or
// running anything, and reads the string table its file carries (win32/modules/StringSection.h), which
// LoadStringW then finds under the handle until FreeLibrary; ERROR_BAD_EXE_FORMAT for a table
// that does not hold together. The handle only goes back to LoadStringW and FreeLibrary. Without flags, LoadLibraryW. Any
// other flag: null with ERROR_INVALID_PARAMETER. `file` must be null.
HMODULE LoadLibraryExW(LPCWSTR path, HANDLE file, DWORD flags);

// An exported function by its plain name; null with ERROR_PROC_NOT_FOUND, or
// ERROR_INVALID_HANDLE for a null module or a data file.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

// Unloads what LoadLibraryW or LoadLibraryExW gave; FALSE with ERROR_INVALID_HANDLE otherwise.
BOOL FreeLibrary(HMODULE module);
