/*
 * Prepares the server process before its module runs: it raises priority and limits, picks the
 * persistence object and interprets the command line. A readable folder value in the registry
 * leads to a text file, anything else to the registry persistence. The arguments are read by two
 * independent passes: a strict check that reports help, unknown and conflicting switches, and a
 * lenient scan that yields only the mode. The scan passes over what it does not recognise, so the
 * check's findings have to be acted upon before the mode is used.
 */
#include "ServerStart.h"

#include "ServerStrings.h"
#include "TovikPersist.h"
#include "Trace.h"

#include "Xtl/StringCast.h"
#include "win32/Errors.h"
#include "win32/Unique.h"
#include "win32/files/PathSplit.h"
#include "win32/modules/Resources.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/process/ProgramStart.h"
#include "win32/process/System.h"
#include "win32/registry/Registry.h"
#include "win32/text/NameCase.h"

#include <string_view>
#include <sys/resource.h>
#include <vector>

namespace {

// Closes a registry key at the end of a scope.
class OpenKey {
public:
    // A key that is missing or cannot be opened leaves the object empty instead of raising an
    // error, so get() has to be tested for null before a query. Only the right to read values is
    // requested.
    OpenKey(HKEY parent, LPCWSTR path)
    {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(parent, path, 0, KEY_QUERY_VALUE, &opened) == ERROR_SUCCESS) {
            m_key.reset(opened);
        }
    }

    // The handle stays owned by this object and is valid only while it lives.
    HKEY get() const { return m_key.get(); }

private:
    platform::UniqueRegKey m_key;
};

// The characters of a value of the server's folder, without its terminating NUL.
constexpr DWORD iniFolderMaxCharacters = 259;

} // namespace

void RaiseDescriptorLimit()
{
    rlimit limit{};
    // Raising the soft limit as far as the hard one needs no privilege. When the two are already
    // equal, the call is skipped.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit); // a refusal leaves the limit as it was
    }
}

void SetProcessPriority()
{
    OpenKey key(HKEY_LOCAL_MACHINE, u"Software\\Brevanta\\ZELK\\Params\\Server_Process");
    if (key.get() == nullptr) {
        return;
    }
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    // `size` passes in the room available, four bytes, so a longer value fails instead of
    // overrunning `value`. The type is tested as well, because a short string or binary value
    // could fit and would otherwise be read as a number.
    if (RegQueryValueExW(key.get(), u"High_Priority", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && value != 0) {
        SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS); // refused without privilege: stays normal
    }
}

std::string GetIniFilePath()
{
    // The key path and the value name come from the string table, so it has to be declared before
    // they are looked up.
    declareServerStrings();
    const std::optional<std::u16string> keyPath = platform::resources::findString(nullptr, IDS_SERVER_KEY);
    const std::optional<std::u16string> valueName = platform::resources::findString(nullptr, IDS_SERVER_INI_FILES);
    if (!keyPath || !valueName) {
        return {};
    }
    OpenKey key(HKEY_LOCAL_MACHINE, keyPath->c_str());
    if (key.get() == nullptr) {
        return {};
    }
    // One unit more than the limit, for the NUL: 260 units or 520 bytes. A value that does not fit
    // makes the query fail and the path come back empty.
    std::vector<char16_t> buffer(iniFolderMaxCharacters + 1);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
    if (RegQueryValueExW(key.get(), valueName->c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()),
                         &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    // `size` now holds the bytes delivered, which may or may not include a NUL, since the registry
    // does not enforce one. Cutting at the first NUL handles both: six bytes holding "ab" and a
    // NUL give three units, cut to "ab".
    std::u16string_view folder(buffer.data(), size / sizeof(char16_t));
    folder = folder.substr(0, folder.find(u'\0'));
    // The value names the folder, with or without its closing separator (the last name is never
    // taken for a file's): one is added in the style of the value's own.
    std::u16string named(folder);
    // Without a closing separator the last folder name would be split off as a file name and lost,
    // since only drive and folder are used below. Text with no separator at all gets a backslash:
    // "D:" becomes "D:\".
    if (!named.empty() && named.back() != u'\\' && named.back() != u'/') {
        const size_t separator = named.find_last_of(u"\\/");
        named += separator == std::u16string::npos ? u'\\' : named[separator];
    }
    const platform::PathParts parts = platform::splitPath(named);
    const std::u16string path = platform::makePath(parts.drive, parts.folder, u"ZELK_Server", u".ini");
    return Xtl::narrow(path.c_str());
}

void SelectPersistence()
{
    // An empty folder value still yields the bare file name, so it selects the text file; only an
    // unusable key or value leads to the registry.
    const std::string path = GetIniFilePath();
    if (path.empty()) {
        SetPersistence(std::make_unique<Zelk::Registry>());
        return;
    }
    // The file is read before ownership moves, so the object is already loaded when it becomes the
    // process's persistence.
    auto file = std::make_unique<CTovikINIFile>();
    file->load(path.c_str());
    SetPersistence(std::move(file));
}

bool VerifySystem()
{
    TraceMessage("TOVIK Server: verifying system");
    return true;
}

void ParseCommandLine(int argc, const char* const* argv, int16_t& mode)
{
    // Set first, so that a line without a matching switch gives the run mode whatever the caller
    // passed in.
    mode = serverModeRun;
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line += ' ';
        }
        line += argv[i];
    }
    // Neither name contains a mark, so only the last mark in the line can match. "-RegServer
    // -Embedding" compares "RegServer -Embedding", then "Embedding", and stays in run mode; "-x
    // -RegServer" ends in mode 1.
    for (size_t at = line.find_first_of("-/"); at != std::string::npos; at = line.find_first_of("-/", at + 1)) {
        const std::string_view rest = std::string_view(line).substr(at + 1);
        if (platform::sameAsciiName(rest, "RegServer")) {
            mode = serverModeRegister;
        } else if (platform::sameAsciiName(rest, "UnregServer")) {
            mode = serverModeUnregister;
        }
    }
}

ServerArguments CheckServerArguments(int argc, const char* const* argv)
{
    ServerArguments result;
    // Both views point into argv; what goes into the result is copied to strings, so the result
    // does not depend on argv.
    std::optional<std::string_view> firstSwitch; // as written
    std::string_view firstName;                  // its name without the '-' or '/'
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] ? argv[i] : "";
        // A lone '-' or '/' does not count as a switch: its name stays empty and it ends up
        // refused.
        const bool marked = argument.size() > 1 && (argument[0] == '-' || argument[0] == '/');
        const std::string_view name = marked ? argument.substr(1) : std::string_view();
        // Help is taken out first, so it is neither refused nor part of a conflict. The loop goes
        // on, and later arguments are still checked.
        if (platform::isHelpSwitch(argument)) {
            result.help = true;
            continue;
        }
        const bool embedding = marked && platform::sameAsciiName(name, "Embedding");
        result.embedding = result.embedding || embedding;
        const bool known =
            embedding ||
            (marked && (platform::sameAsciiName(name, "RegServer") || platform::sameAsciiName(name, "UnregServer")));
        if (!known) {
            if (!result.refused) {
                result.refused = std::string(argument);
            }
            continue;
        }
        // Comparing with the first switch is enough: if two switches differ, at least one of them
        // differs from the first. Repeating a switch is no conflict: "-RegServer /regserver
        // -Embedding" reports "-RegServer" and "-Embedding".
        if (!firstSwitch) {
            firstSwitch = argument;
            firstName = name;
        } else if (!platform::sameAsciiName(name, firstName) && !result.conflicting) {
            result.conflicting.emplace(std::string(*firstSwitch), std::string(argument));
        }
    }
    return result;
}

void WriteServerUsage(std::FILE* out)
{
    // The switches named here are those CheckServerArguments accepts, so the two must change
    // together.
    std::fputs("usage: ZelkServer [-RegServer | -UnregServer]\n"
               "  (no option)    run the server in the state root until its last client leaves;\n"
               "                 Ctrl-C, SIGTERM or SIGHUP stops it in order (activation starts it with\n"
               "                 -Embedding, in a session of its own)\n"
               "  -RegServer     register the server's classes in the state root's registry, then end\n"
               "  -UnregServer   remove that registration (the type library stays), then end\n"
               "  -h, --help     show this text and end (also -?, /h, /?)\n"
               "A switch may start with '-' or '/', in any case; -RegServer, -UnregServer and\n"
               "-Embedding exclude each other.\n"
               "The state root is $ZELK_ROOT, else $XDG_STATE_HOME/zelk, else ~/.local/state/zelk.\n",
               out);
}
