/*
 * Carries out the ShellExecute family: an executable file is started directly, and another file or
 * a folder is handed to the desktop's opener. The four entry points convert their texts to UTF-16
 * and meet in execute, which checks the verb, resolves the paths, spawns and answers an Outcome.
 * shellExecute and executeEx then turn that Outcome into the return value, last error and
 * structure fields their callers expect. The opener's name is shared state, read and replaced
 * under openerLock.
 */
#include "win32/process/Shell.h"

#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/files/NativePath.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/sync/Lock.h"
#include "win32/text/NameCase.h"
#include "win32/text/SystemText.h"
#include "win32/text/Utf8.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

platform::Lock openerLock{"openerLock (Shell.cpp)"};
// Callers hold openerLock while they use the reference. The string is never freed, so it stays
// valid while other static objects are destroyed at exit.
std::string& opener()
{
    static auto* program = new std::string("xdg-open");
    return *program;
}

struct Request {
    std::u16string verb;
    std::u16string file;
    std::u16string parameters;
    std::u16string directory;
};

// The code follows ShellExecute's convention, where values up to 32 are errors. The process handle
// stays empty on failure.
struct Outcome {
    int code = 42; // above 32: done
    DWORD error = ERROR_SUCCESS;
    UniqueHandle process; // of a program started
};

Outcome failure(int code, DWORD error)
{
    return Outcome{code, error, {}};
}

// An empty verb means the default action. The verb is just checked, not acted on: "edit" and
// "open" lead to the same steps, while "print" is refused.
bool knownVerb(const std::u16string& verb)
{
    static const char16_t* const verbs[] = {u"open", u"explore", u"edit", u"openas"};
    if (verb.empty()) {
        return true;
    }
    for (const char16_t* known : verbs) {
        if (sameAsciiName(known, verb)) {
            return true;
        }
    }
    return false;
}

Outcome execute(const Request& request)
{
    if (!knownVerb(request.verb)) {
        return failure(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    }
    NativePath directory;
    if (!request.directory.empty()) {
        directory = toNative(request.directory);
        if (!directory) {
            return failure(SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
        }
    }
    NativePath target;
    if (!request.file.empty()) {
        target = toNative(request.file);
        if (!target) {
            return failure(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
        }
        // A relative file is taken from the given directory: "docs/a.txt" with "/srv" becomes
        // "/srv/docs/a.txt". Without a directory it stays relative to this process's working
        // folder.
        if (target.path.front() != '/' && !directory.path.empty()) {
            target.path = directory.path + "/" + target.path;
        }
    } else if (!directory.path.empty()) {
        target = directory;
    } else {
        return failure(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    }
    struct stat st {};
    if (::stat(target.path.c_str(), &st) != 0) {
        // Tells a missing file from a missing folder. "/a/b.txt" gives "/a/"; for a bare name npos
        // + 1 wraps to 0, so the parent is empty and counts as there.
        std::string parent = target.path.substr(0, target.path.find_last_of('/') + 1);
        struct stat folder {};
        bool parentThere = parent.empty() || (::stat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode));
        return parentThere ? failure(SE_ERR_FNF, ERROR_FILE_NOT_FOUND) : failure(SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
    }

    SpawnRequest spawn;
    // Folders usually carry execute bits too, so the regular-file test is what sends them to the
    // opener.
    if (S_ISREG(st.st_mode) && ::access(target.path.c_str(), X_OK) == 0) {
        spawn.program = target.path;
        spawn.arguments.push_back(target.path);
        for (const auto& argument : splitCommandLine(u"x " + request.parameters)) {
            spawn.arguments.push_back(toUtf8(argument));
        }
        spawn.arguments.erase(spawn.arguments.begin() + 1); // the stand-in program name
        if (!directory.path.empty()) {
            spawn.workingFolder = directory.path;
        }
    } else {
        // One lock spans both reads, so the program and its argv[0] agree even if setShellOpener
        // runs meanwhile.
        platform::LockGuard guard(openerLock);
        spawn.program = opener();
        spawn.arguments = {opener(), target.path};
    }
    DWORD pid = 0;
    UniqueHandle process(spawnProcess(spawn, &pid));
    if (!process) {
        DWORD error = GetLastError();
        // A target that was started directly keeps the error of the spawn; a failure of the opener
        // is reported as a missing association instead.
        if (spawn.program == target.path) {
            return failure(error == ERROR_ACCESS_DENIED ? SE_ERR_ACCESSDENIED : SE_ERR_FNF, error);
        }
        return failure(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION); // no opener on this machine
    }
    return Outcome{42, ERROR_SUCCESS, std::move(process)};
}

// A null text becomes an empty one, which execute treats as not given.
template<class Char>
std::u16string text(const Char* value)
{
    if (!value) {
        return {};
    }
    if constexpr (std::is_same_v<Char, char>) {
        return fromAnsi(value);
    } else {
        return value;
    }
}

HINSTANCE codeHandle(int code)
{
    return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(code));
}

template<class Info>
BOOL executeEx(Info* info)
{
    // The size must match exactly, and it is checked before the other fields are read.
    if (!info || info->cbSize != sizeof(Info)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Outcome outcome =
        execute(Request{text(info->lpVerb), text(info->lpFile), text(info->lpParameters), text(info->lpDirectory)});
    info->hInstApp = codeHandle(outcome.code);
    // Cleared first, so the caller finds null after a failure or when it did not ask for the
    // handle.
    info->hProcess = nullptr;
    if (outcome.code <= 32) {
        SetLastError(outcome.error);
        return FALSE;
    }
    // Without the flag the handle stays in outcome and is closed on return; the child runs on.
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS) {
        info->hProcess = outcome.process.release(); // the caller's to close
    }
    return TRUE;
}

template<class Char>
HINSTANCE shellExecute(const Char* verb, const Char* file, const Char* parameters, const Char* directory)
{
    const Outcome outcome = execute(Request{text(verb), text(file), text(parameters), text(directory)});
    // Set on success as well, to ERROR_SUCCESS, unlike executeEx, which leaves the last error
    // alone then.
    SetLastError(outcome.error);
    return codeHandle(outcome.code);
}

} // namespace

std::string shellFailureReason(intptr_t code)
{
    switch (code) {
    case SE_ERR_FNF: return "the file does not exist";
    case SE_ERR_PNF: return "its folder does not exist";
    case SE_ERR_ACCESSDENIED: return "permission denied";
    case SE_ERR_NOASSOC: {
        platform::LockGuard guard(openerLock);
        return "no program opens it: the desktop's opener " + opener() + " was not found";
    }
    default: return "error " + std::to_string(code);
    }
}

void setShellOpener(std::string program)
{
    platform::LockGuard guard(openerLock);
    // An empty name restores the default opener.
    opener() = program.empty() ? std::string("xdg-open") : std::move(program);
}

} // namespace platform

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT)
{
    return platform::shellExecute(verb, file, parameters, directory);
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT)
{
    return platform::shellExecute(verb, file, parameters, directory);
}

BOOL ShellExecuteExA(LPSHELLEXECUTEINFOA info)
{
    return platform::executeEx(info);
}

BOOL ShellExecuteExW(LPSHELLEXECUTEINFOW info)
{
    return platform::executeEx(info);
}
