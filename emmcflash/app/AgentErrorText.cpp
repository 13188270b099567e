/*
 * Turns an error id into text by reading one string from a resource library beside a program, and
 * falls back to a numeric text that marks the step that failed.
 */
#include "AgentErrorText.h"

#include "Xtl/Format.h"

#include "win32/LastError.h"
#include "win32/files/PathSplit.h"
#include "win32/modules/Library.h"
#include "win32/modules/Resources.h"
#include "win32/process/System.h"

#include <vector>

Lang::String LookupAgentErrorText(uint32_t id, const Lang::String& programPath)
{
    Lang::String program = programPath;
    if (program.empty()) {
        std::vector<WCHAR> path(260);
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A length equal to the buffer's 260 means the path was cut, so it counts as a failure
        // too.
        if (length == 0 || length >= path.size()) {
            return Xtl::format(u"%u (1.%u)", id, length == 0 ? GetLastError() : DWORD(ERROR_INSUFFICIENT_BUFFER));
        }
        program.assign(path.data(), length);
    }
    const platform::PathParts parts = platform::splitPath(program);
    const Lang::String library = platform::makePath(parts.drive, parts.folder, u"Pellinor", u"so");
    const HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        return Xtl::format(u"%u (2.%u)", id, GetLastError());
    }
    WCHAR text[200] = {};
    const int length = LoadStringW(module, id, text, 200);
    // LoadStringW has copied the string into text, so the module can go before the length is
    // looked at.
    FreeLibrary(module);
    if (length > 0) {
        return Lang::String(text, static_cast<size_t>(length));
    }
    return Xtl::format(u"%u", id);
}
