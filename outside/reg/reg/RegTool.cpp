/*
 * Carries out one registry command (query, add, delete, export or import) from a list of arguments
 * and hands back an exit status with the texts for standard output and standard error; nothing is
 * printed here. run() parses the list into a CommandLine, picks the operation by its verb and
 * turns a Failure thrown below it into a status and an error text. An operation checks its
 * switches and key path before it opens a key. Those that change the registry then take a
 * ServerLock ahead of their first write and keep it until they return, so the test for a running
 * server stays true throughout. Export and import pass lists of ExportedKey to and from the text
 * form, and complete the list before they touch the file or the registry.
 */
#include "reg/RegTool.h"

#include "reg/RegText.h"

#include "System/Io/SafeSave.h"
#include "Win32/Exception.h"
#include "Zelk/Settings/RegistrySettings.h"

#include "win32/Unique.h"
#include "win32/files/NativePath.h"
#include "win32/process/ProgramStart.h"
#include "win32/process/Root.h"
#include "win32/sync/Handle.h"
#include "win32/sync/Mutex.h"
#include "win32/text/NameCase.h"
#include "win32/text/SystemMessage.h"
#include "win32/text/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Zelk::Reg {
namespace {

// The lock a running ZelkServer holds for its whole run, one per state root.
constexpr const char* serverLockName = "ZELK Global Lock";
// The keys whose values the server reads when it starts.
constexpr const char16_t* serverKeys[] = {u"SOFTWARE\\ZELK", u"SOFTWARE\\Brevanta\\ZELK"};

// A refusal or failure: said on standard error, exit status 1 (2 for the command line).
struct Failure {
    int status;
    std::string text;
};

// Throws instead of exiting, so that the locks, keys and descriptors of the callers are released
// on the way up to run(), which adds the line break to the text.
[[noreturn]] void fail(const std::string& text, int status = 1)
{
    throw Failure{status, "ZelkReg: " + text};
}

[[noreturn]] void failUsage(const std::string& text)
{
    fail(text + " (ZelkReg /? shows the usage)", 2);
}

std::string shown(const KeyPath& key)
{
    return platform::toUtf8(key.fullName());
}

// An empty name is the default value and is shown without quotes; a value really named (Default)
// appears in quotes, so the two stay apart in messages.
std::string shownValue(const std::u16string& name)
{
    return name.empty() ? "(Default)" : "\"" + platform::toUtf8(name) + "\"";
}

std::string statusText(LSTATUS status)
{
    // A status without a system message is shown by its number, as in "error 1234".
    std::string text = platform::systemMessage(static_cast<DWORD>(status)).value_or("error " + std::to_string(status));
    // The text ends up inside longer sentences, often before a closing bracket, so its own line
    // breaks and full stop at the end are taken off: "Access is denied.\r\n" becomes "Access is
    // denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

// ---- The command line ----

struct CommandLine {
    // In lower case after parsing, so the comparisons in run() are plain ones.
    std::string verb;
    // What is no switch, in the order given: the key, then the file for export. allowOnly checks
    // the count before an operation indexes into it.
    std::vector<std::string> positional;
    // Optional rather than a plain string, so that a name given as empty text differs from no /v
    // at all.
    std::optional<std::string> valueName; // /v
    bool defaultValue = false;            // /ve
    bool allValues = false;               // /va
    std::optional<std::string> type;      // /t
    std::optional<std::string> data;      // /d
    std::optional<std::string> separator; // /s after add
    bool recursive = false;               // /s after query
    bool force = false;                   // /f
    bool overwriteFile = false;           // /y
};

// The whole rest of the argument is compared, so "/ve" is not taken for "/v".
bool isSwitch(const std::string& argument, const char* name)
{
    return argument.size() >= 2 && (argument[0] == '/' || argument[0] == '-') &&
           platform::sameAsciiName(std::string_view(argument).substr(1), name);
}

// Whether an argument that is no switch of ours is meant as one: - and anything, or / and letters
// (or ?) that name nothing on the disk (an absolute path such as /tmp/out.reg is a file).
bool looksLikeSwitch(const std::string& argument)
{
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) {
        return false;
    }
    if (argument[0] == '-') {
        return true;
    }
    // "/tmp/out.reg" fails here because of its second slash and its dot, and so is a file.
    const bool letters = std::all_of(argument.begin() + 1, argument.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '?';
    });
    // "/tmp" is letters only, but lstat finds it, so it is positional; "/x" with no such entry on
    // the disk is reported as an unknown switch. lstat does not follow links, so a link whose
    // target is gone still counts as there.
    struct stat status {};
    return letters && ::lstat(argument.c_str(), &status) != 0;
}

// Goes through the arguments once. Whether a switch fits the operation is left to allowOnly; here
// it is only recognised and its value taken.
CommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    if (arguments.empty()) {
        failUsage("no operation given");
    }
    line.verb = arguments[0];
    for (char& c : line.verb) {
        c = platform::asciiLower(c);
    }
    // Must be known before the loop, since /s takes a value after add and stands alone after the
    // other verbs.
    const bool adding = line.verb == "add";
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Takes the next argument whatever it looks like and moves the loop past it. With "/d -1"
        // the data is "-1", and with "/d /f" it is "/f", which then does not count as the switch.
        const auto valueOf = [&](const char* name) {
            if (i + 1 >= arguments.size()) {
                failUsage(std::string("/") + name + " takes a value");
            }
            return arguments[++i];
        };
        if (isSwitch(argument, "v")) {
            line.valueName = valueOf("v");
        } else if (isSwitch(argument, "ve")) {
            line.defaultValue = true;
        } else if (isSwitch(argument, "va")) {
            line.allValues = true;
        } else if (isSwitch(argument, "t")) {
            line.type = valueOf("t");
        } else if (isSwitch(argument, "d")) {
            line.data = valueOf("d");
        } else if (isSwitch(argument, "s")) {
            if (adding) {
                line.separator = valueOf("s");
            } else {
                line.recursive = true;
            }
        } else if (isSwitch(argument, "f")) {
            line.force = true;
        } else if (isSwitch(argument, "y")) {
            line.overwriteFile = true;
        } else if (looksLikeSwitch(argument)) {
            failUsage("unknown switch \"" + argument + "\"");
        } else {
            line.positional.push_back(argument);
        }
    }
    // Counts kinds, not occurrences: "/ve /va" adds up to 2 and is refused, while a repeated /v
    // counts 1 and its last name holds.
    if (int(line.valueName.has_value()) + int(line.defaultValue) + int(line.allValues) > 1) {
        failUsage("give one of /v, /ve and /va");
    }
    return line;
}

// The switches an operation takes; any other given is refused.
void allowOnly(const CommandLine& line, size_t positional, std::initializer_list<const char*> switches)
{
    const auto allowed = [&](const char* name) {
        for (const char* s : switches) {
            if (std::strcmp(s, name) == 0) {
                return true;
            }
        }
        return false;
    };
    // Both meanings of /s are listed under the same letter; the parser sets at most one of them,
    // depending on the verb. A new switch needs a line here, or it would be accepted and ignored
    // by operations that do not take it.
    const std::pair<bool, const char*> given[] = {
        {line.valueName.has_value(), "v"},
        {line.defaultValue, "ve"},
        {line.allValues, "va"},
        {line.type.has_value(), "t"},
        {line.data.has_value(), "d"},
        {line.separator.has_value(), "s"},
        {line.recursive, "s"},
        {line.force, "f"},
        {line.overwriteFile, "y"},
    };
    for (const auto& [set, name] : given) {
        if (set && !allowed(name)) {
            failUsage(line.verb + " takes no /" + name);
        }
    }
    if (line.positional.size() < positional) {
        failUsage(line.verb + " needs " + (positional == 1 ? "a key" : "a key and a file"));
    }
    // The index `positional` is that of the first argument too many: for "export KEY FILE X" it is
    // 2, and the message names X.
    if (line.positional.size() > positional) {
        failUsage("\"" + line.positional[positional] + "\" is more than " + line.verb + " takes");
    }
}

// A malformed key path is a mistake of the command line, hence status 2, whereas a well-formed
// path to an absent key ends with status 1 in require().
KeyPath keyOf(const std::string& text)
{
    const std::optional<KeyPath> key = parseKeyPath(text);
    if (!key) {
        fail("\"" + text +
                 "\" is not a key: it begins with HKLM\\, HKCU\\, HKCR\\ or HKU\\ and names keys between single "
                 "backslashes (quote it in a shell, whose own backslashes these are otherwise)",
             2);
    }
    return *key;
}

// ---- The registry ----

class OpenKey {
public:
    // Does not throw when the registry refuses. The status is kept, so that each caller words the
    // failure its own way: require() for most, import with the remark that nothing was imported.
    OpenKey(const KeyPath& path, REGSAM access, bool create)
    {
        HKEY opened = nullptr;
        // With `create`, a key that exists is simply opened, and missing keys above it are made
        // too. Without it, an absent key gives ERROR_FILE_NOT_FOUND.
        m_status = create ? RegCreateKeyExW(path.root, path.subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                            nullptr, &opened, nullptr)
                          : RegOpenKeyExW(path.root, path.subKey.c_str(), 0, access, &opened);
        // `opened` is taken over only on success, so after a failure get() has no key to offer;
        // callers look at status() first.
        if (m_status == ERROR_SUCCESS) {
            m_key.reset(opened);
        }
    }

    HKEY get() const { return m_key.get(); }
    LSTATUS status() const { return m_status; }

private:
    platform::UniqueRegKey m_key;
    LSTATUS m_status = ERROR_SUCCESS;
};

// The key opened for `access`, or the failure said.
void require(const OpenKey& key, const KeyPath& path)
{
    if (key.status() == ERROR_FILE_NOT_FOUND) {
        fail("there is no key " + shown(path));
    }
    if (key.status() != ERROR_SUCCESS) {
        fail(shown(path) + " cannot be opened: " + statusText(key.status()));
    }
}

// For calls whose failures need no wording of their own. Codes with a special meaning, such as
// ERROR_FILE_NOT_FOUND or ERROR_NO_MORE_ITEMS, have to be handled before the status comes here.
void check(LSTATUS status, const std::string& what)
{
    if (status != ERROR_SUCCESS) {
        fail(what + ": " + statusText(status));
    }
}

// Reads the values by index until the registry reports no more. The result is a copy, so callers
// may change the key while they go through it.
std::vector<Value> valuesOf(HKEY key, const KeyPath& path)
{
    std::vector<Value> values;
    std::vector<char16_t> name(32768);
    std::vector<BYTE> data(4096);
    // The index moves on at the end of the body and not in the loop header, because `continue` has
    // to read the same value again with a larger buffer.
    for (DWORD index = 0;;) {
        // Both sizes are in and out: the call overwrites them with the lengths it found, so they
        // are set back to the full buffers before each call.
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        const LSTATUS status =
            RegEnumValueW(key, index, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) {
            return values;
        }
        // For a value of 10000 bytes the first call finds only 4096 and reports the size needed;
        // the buffer grows and the same index is read again. The size comparison makes sure each
        // repeat has a larger buffer, so a report that asks for no more room ends in check()
        // rather than in an endless loop.
        if (status == ERROR_MORE_DATA && dataSize > data.size()) {
            data.resize(dataSize);
            continue;
        }
        check(status, "the values of " + shown(path) + " cannot be read");
        // nameSize now counts the name without its closing NUL. The data buffer may be longer than
        // this value, so only the first dataSize bytes are copied.
        values.push_back(
            {std::u16string(name.data(), nameSize), type, std::vector<BYTE>(data.begin(), data.begin() + dataSize)});
        ++index;
    }
}

// Finishes the list before returning, so collect() can go down into the subkeys without an
// enumeration still under way.
std::vector<std::u16string> subkeysOf(HKEY key, const KeyPath& path)
{
    std::vector<std::u16string> names;
    std::vector<char16_t> name(32768);
    for (DWORD index = 0;; ++index) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        const LSTATUS status = RegEnumKeyExW(key, index, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            return names;
        }
        check(status, "the keys below " + shown(path) + " cannot be read");
        names.emplace_back(name.data(), nameSize);
    }
}

// An absent value is an ordinary answer here (nullopt); other errors end the operation. The name
// is looked up by the registry itself, and an empty one means the default value.
std::optional<Value> valueOf(HKEY key, const std::u16string& name)
{
    DWORD type = REG_NONE;
    DWORD size = 0;
    // Without a data buffer the call only tells the type and the size.
    LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) {
        return std::nullopt;
    }
    std::vector<BYTE> data(size);
    // The value may grow between the two calls, so the read is repeated with the newly reported
    // size until it fits.
    while ((status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size)) == ERROR_MORE_DATA) {
        data.resize(size);
    }
    check(status, "the value " + shownValue(name) + " cannot be read");
    // It may also have shrunk since its size was asked for; the surplus bytes at the end are cut
    // off.
    data.resize(size);
    return Value{name, type, data};
}

// Every key from `path` down, each with its values, depth first.
void collect(const KeyPath& path, std::vector<ExportedKey>& keys)
{
    const OpenKey key(path, KEY_READ, false);
    // A subkey that cannot be opened, or that vanished since it was listed, fails the whole walk,
    // so an export is not silently incomplete.
    require(key, path);
    // The key goes in before those below it: for HKLM\A with B and C inside, the order is A, A\B,
    // whatever lies below B, then A\C.
    keys.push_back({path, valuesOf(key.get(), path)});
    for (const std::u16string& name : subkeysOf(key.get(), path)) {
        collect(path.below(name), keys);
    }
}

// ---- The running server ----

// Whether a ZelkServer runs in the state root, found by its single-instance lock; while none
// runs the lock is held here, so that none starts until the change is done.
class ServerLock {
public:
    // Creates or opens the mutex without asking for ownership, since CreateMutex grants that only
    // to the one who creates it. The wait that follows settles who owns it.
    ServerLock() : m_mutex(CreateMutexA(nullptr, FALSE, serverLockName))
    {
        if (m_mutex) {
            // A timeout of 0 makes this a test that does not block. An abandoned mutex, whose
            // owner ended without releasing it, passes to this thread just as a free one does, so
            // it counts as held and not as a running server.
            const DWORD wait = WaitForSingleObject(m_mutex.get(), 0);
            m_held = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0;
        }
    }
    ~ServerLock()
    {
        // Only the owning thread may release a mutex. The handle itself is closed afterwards, when
        // the member is destroyed.
        if (m_held) {
            ReleaseMutex(m_mutex.get());
        }
    }
    // A copy would release the same ownership a second time.
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;

    bool serverRuns() const { return m_mutex && !m_held; }

private:
    platform::UniqueHandle m_mutex;
    bool m_held = false;
};

// The key `inner` is `outer` or below it.
bool atOrBelow(const KeyPath& inner, const KeyPath& outer)
{
    if (inner.root != outer.root) {
        return false;
    }
    // An empty subKey is the root itself, and every key of the same root lies at or below it.
    if (outer.subKey.empty()) {
        return true;
    }
    // substr stops at the end of a shorter `inner`, which leaves a head shorter than `outer` that
    // does not match.
    const std::u16string_view head = std::u16string_view(inner.subKey).substr(0, outer.subKey.size());
    // The match has to end at a key boundary: SOFTWARE\ZELK\2.0 is below SOFTWARE\ZELK because a
    // backslash follows the matching part, while SOFTWARE\ZELKX is not, although it begins with
    // the same text.
    return platform::sameName(head, outer.subKey) &&
           (inner.subKey.size() == outer.subKey.size() || inner.subKey[outer.subKey.size()] == u'\\');
}

const KeyPath& settingsKey()
{
    static const KeyPath key{HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE", Settings::RegistrySettings::keyPath};
    return key;
}

bool isHeldValue(const KeyPath& key, const std::u16string& name)
{
    // Being at or below each other in both directions means being the same key, by the same name
    // comparison as everywhere else.
    return atOrBelow(key, settingsKey()) && atOrBelow(settingsKey(), key) &&
           (platform::sameName(name, Settings::RegistrySettings::autoPortAddValue) ||
            platform::sameName(name, Settings::RegistrySettings::autoServerShutdownValue));
}

// Refuses a change that touches what a running server writes back at its stop.
void refuseIfHeld(const ServerLock& lock, bool touchesHeld)
{
    // Callers ask this before they open or create a key for writing, so a refusal leaves the
    // registry as it was.
    if (lock.serverRuns() && touchesHeld) {
        fail("a ZelkServer runs in the state root " + platform::stateRootName() +
             " and writes AutoPortAdd and AutoServerShutdown of " + shown(settingsKey()) +
             " back when it stops, which would undo this change. Stop the server first (the tray's \"Stop ZELK "
             "Server\", or SIGTERM to its process), then change them.");
    }
}

// What is said after a change of the server's keys while it runs.
std::string restartNote(const ServerLock& lock, const std::vector<KeyPath>& changed)
{
    if (!lock.serverRuns()) {
        return {};
    }
    for (const KeyPath& key : changed) {
        for (const char16_t* serverKey : serverKeys) {
            const KeyPath read{HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE", serverKey};
            // Both directions count: deleting SOFTWARE takes the server's key with it, and a
            // change in SOFTWARE\ZELK\2.0 lies inside it. One match is enough, so the note appears
            // once however many keys were changed.
            if (atOrBelow(key, read) || atOrBelow(read, key)) {
                return "ZelkReg: a ZelkServer runs in this state root; it reads its settings when it starts, so the "
                       "change counts from its next start.\n";
            }
        }
    }
    return {};
}

// ---- The operations ----

Outcome query(const CommandLine& line)
{
    // The switches named here are what the rest of the function relies on; /va, for instance,
    // cannot be set below this line.
    allowOnly(line, 1, {"v", "ve", "s"});
    const KeyPath path = keyOf(line.positional[0]);
    const OpenKey key(path, KEY_READ, false);
    require(key, path);
    const auto valueLine = [](const Value& value) {
        return "    " + (value.name.empty() ? std::string("(Default)") : platform::toUtf8(value.name)) + "    " +
               typeName(value.type) + "    " + dataText(value.type, value.data) + "\n";
    };
    Outcome outcome;
    if (line.valueName || line.defaultValue) {
        const std::u16string name = line.valueName ? platform::fromUtf8(*line.valueName) : std::u16string();
        // The key alone, or with /s every key below it: each that holds the value, with the value
        // shown as the registry spells its name.
        std::vector<ExportedKey> keys;
        if (line.recursive) {
            collect(path, keys);
        } else {
            keys.push_back({path, valuesOf(key.get(), path)});
        }
        for (const ExportedKey& each : keys) {
            // Searches the values already read instead of asking the registry for the name,
            // because the answer shows the name in its stored spelling.
            const auto value = std::find_if(each.values.begin(), each.values.end(),
                                            [&](const Value& v) { return platform::sameName(v.name, name); });
            if (value != each.values.end()) {
                outcome.out += (outcome.out.empty() ? "" : "\n") + shown(each.path) + "\n" + valueLine(*value);
            }
        }
        // Empty output is the sign that no key held the value. Under /s, keys without it are
        // passed over as long as one has it.
        if (outcome.out.empty()) {
            fail("there is no value " + shownValue(name) + " in " + shown(path) +
                 (line.recursive ? " or a key below it" : ""));
        }
        return outcome;
    }
    if (line.recursive) {
        std::vector<ExportedKey> keys;
        collect(path, keys);
        for (const ExportedKey& each : keys) {
            outcome.out += (outcome.out.empty() ? "" : "\n") + shown(each.path) + "\n";
            for (const Value& value : each.values) {
                outcome.out += valueLine(value);
            }
        }
        return outcome;
    }
    outcome.out = shown(path) + "\n";
    for (const Value& value : valuesOf(key.get(), path)) {
        outcome.out += valueLine(value);
    }
    // Without /s the keys below are listed by path only; their values are not read.
    const std::vector<std::u16string> subkeys = subkeysOf(key.get(), path);
    if (!subkeys.empty()) {
        outcome.out += "\n";
    }
    for (const std::u16string& name : subkeys) {
        outcome.out += shown(path.below(name)) + "\n";
    }
    return outcome;
}

Outcome add(const CommandLine& line)
{
    allowOnly(line, 1, {"v", "ve", "t", "s", "d", "f"});
    const KeyPath path = keyOf(line.positional[0]);
    const bool valueGiven = line.valueName || line.defaultValue;
    // Without a value name these switches would have nothing to act on, so they are refused
    // instead of being dropped.
    if (!valueGiven && (line.type || line.data || line.separator)) {
        failUsage("/t, /d and /s set a value: name it with /v (or /ve for the default value)");
    }
    DWORD type = REG_SZ;
    if (line.type) {
        const std::optional<DWORD> named = parseTypeName(*line.type);
        if (!named) {
            fail("\"" + *line.type +
                     "\" is not a value type (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY "
                     "or REG_NONE)",
                 2);
        }
        type = *named;
    }
    if (line.separator && type != REG_MULTI_SZ) {
        failUsage("/s separates the texts of a REG_MULTI_SZ only");
    }
    std::vector<BYTE> data;
    try {
        // Without /d the data is made from empty text. The default separator is the two characters
        // backslash and 0, not a NUL, so that it can be typed: a\0b as REG_MULTI_SZ gives a, NUL,
        // b, NUL and one more NUL.
        data = dataFromText(type, line.data.value_or(""), line.separator.value_or("\\0"));
    } catch (const DataError& e) {
        fail(e.what(), 2);
    }
    // The registry takes the size as a 32-bit number. Without this test the cast below would turn
    // 0x100000001 bytes into 1.
    if (data.size() > 0xFFFFFFFFu) {
        fail("the data is too long", 2);
    }
    const std::u16string name = line.valueName ? platform::fromUtf8(*line.valueName) : std::u16string();

    // Taken once the arguments are known to be good, and declared before the key, so that it
    // outlives it: the key is closed before a server can start.
    ServerLock lock;
    refuseIfHeld(lock, valueGiven && isHeldValue(path, name));
    const OpenKey key(path, KEY_ALL_ACCESS, true);
    require(key, path);
    Outcome outcome;
    if (!valueGiven) {
        outcome.out = "added " + shown(path) + "\n";
    } else {
        // The check rests on the lookup just before the write; with /f there is no lookup and the
        // value is replaced, whatever its type was.
        if (!line.force && valueOf(key.get(), name)) {
            fail("the value " + shownValue(name) + " of " + shown(path) + " is there already; give /f to overwrite it");
        }
        check(RegSetValueExW(key.get(), name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())),
              "the value " + shownValue(name) + " cannot be written");
        outcome.out = "added " + shownValue(name) + " (" + typeName(type) + " " + dataText(type, data) + ") to " +
                      shown(path) + "\n";
    }
    outcome.err = restartNote(lock, {path});
    return outcome;
}

Outcome remove(const CommandLine& line)
{
    allowOnly(line, 1, {"v", "ve", "va", "f"});
    const KeyPath path = keyOf(line.positional[0]);
    // Asked of each form of delete, single values included.
    if (!line.force) {
        fail("a deletion cannot be undone: give /f to delete", 2);
    }
    const bool oneValue = line.valueName || line.defaultValue;
    const std::u16string name = line.valueName ? platform::fromUtf8(*line.valueName) : std::u16string();
    // Only deleting the key itself is refused for a root; its values can still be deleted with /v,
    // /ve or /va.
    if (!oneValue && !line.allValues && path.subKey.empty()) {
        fail(shown(path) + " is a root key, which cannot be deleted");
    }

    ServerLock lock;
    // Deleting the settings key, or a key above it, takes the held values with it.
    refuseIfHeld(lock, oneValue ? isHeldValue(path, name) : atOrBelow(settingsKey(), path));
    Outcome outcome;
    if (oneValue) {
        const OpenKey key(path, KEY_ALL_ACCESS, false);
        require(key, path);
        const LSTATUS status = RegDeleteValueW(key.get(), name.c_str());
        if (status == ERROR_FILE_NOT_FOUND) {
            fail("there is no value " + shownValue(name) + " in " + shown(path));
        }
        check(status, "the value " + shownValue(name) + " cannot be deleted");
        outcome.out = "deleted " + shownValue(name) + " from " + shown(path) + "\n";
    } else if (line.allValues) {
        const OpenKey key(path, KEY_ALL_ACCESS, false);
        require(key, path);
        // Has to be there before the first deletion. A deletion that fails leaves through fail()
        // and so does not reach commit().
        platform::registry::Transaction transaction;
        check(transaction.status(), "the registry cannot be changed");
        // The list is complete before the first deletion. Deleting during an enumeration by index
        // would move the later values down and skip some of them.
        for (const Value& value : valuesOf(key.get(), path)) {
            check(RegDeleteValueW(key.get(), value.name.c_str()),
                  "the value " + shownValue(value.name) + " cannot be deleted");
        }
        check(transaction.commit(), "the registry cannot be changed");
        outcome.out = "deleted every value of " + shown(path) + "\n";
    } else {
        // Removes the named key along with what is below it. subKey is not empty here, because the
        // root keys were refused above.
        const LSTATUS status = RegDeleteTreeW(path.root, path.subKey.c_str());
        if (status == ERROR_FILE_NOT_FOUND) {
            fail("there is no key " + shown(path));
        }
        check(status, shown(path) + " cannot be deleted");
        outcome.out = "deleted " + shown(path) + " with everything below it\n";
    }
    outcome.err = restartNote(lock, {path});
    return outcome;
}

// Resolves a relative name against the current folder: out.reg in /tmp becomes /tmp/out.reg. The
// file need not exist. If the current folder cannot be determined, the name is used as given.
std::string nativePathOf(const std::string& file)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    return ec ? file : absolute.string();
}

Outcome exportKey(const CommandLine& line)
{
    allowOnly(line, 2, {"y"});
    const KeyPath path = keyOf(line.positional[0]);
    const std::string& file = line.positional[1];
    std::vector<ExportedKey> keys;
    // The keys are read and turned into text in memory first, so an unreadable key or a name that
    // cannot be exported ends the operation before the file is touched.
    collect(path, keys);
    std::string text;
    try {
        text = exportText(keys);
    } catch (const DataError& e) {
        fail(e.what());
    }
    const std::string native = nativePathOf(file);
    // Without /y the replacement itself refuses a file that is there when the new one would take
    // its place, so one that appears meanwhile is not overwritten either.
    const auto existing = line.overwriteFile ? System::Io::Existing::replace : System::Io::Existing::refuse;
    try {
        const System::Path target(platform::fromNative(native).c_str());
        System::Io::saveSafely(
            target,
            [&](const System::Path& temporary) {
                // saveSafely names the file to write, which is the temporary one and not the
                // target; its path is turned back into the native form for the stream.
                const platform::NativePath written = platform::toNative(temporary.c_str());
                std::ofstream out(written.path, std::ios::binary | std::ios::trunc);
                out.write(text.data(), static_cast<std::streamsize>(text.size()));
                out.close();
                // Tested after close(), which writes out what is still buffered; a full disk may
                // show only then. The exception tells saveSafely that the new content is not
                // complete.
                if (!out) {
                    // A stream does not promise to set errno, so 0 is replaced by a general
                    // input/output error instead of being reported as success.
                    throw std::runtime_error(std::strerror(errno != 0 ? errno : EIO));
                }
            },
            existing);
    } catch (const ::Win32::Exception& e) {
        // This code is the answer to Existing::refuse, so it gets the hint about /y; other codes
        // are reported as a failed write.
        if (e.getCode() == ERROR_ALREADY_EXISTS) {
            fail(file + " is there already; give /y to overwrite it");
        }
        fail(file + " cannot be written (" + platform::withoutLineBreak(e.what()) + "); it was left as it was");
    } catch (const std::exception& e) {
        fail(file + " cannot be written (" + std::string(e.what()) + "); it was left as it was");
    }
    Outcome outcome;
    outcome.out = "exported " + shown(path) + " to " + file + "\n";
    return outcome;
}

// The whole content of a file to import, or the refusal said.
std::string fileContent(const std::string& file)
{
    // Opened without waiting: a FIFO that nobody writes reads as empty instead of holding the
    // program; a pipe (<(…)) that is written is read whole once reads wait again.
    const platform::UniqueFd in(::open(nativePathOf(file).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    // The type is asked of the open descriptor and not of the path, so it is that of the very file
    // read below, even if the name is given to another file meanwhile.
    if (!in || ::fstat(in.get(), &status) != 0) {
        fail(file + " cannot be read: " + std::strerror(errno));
    }
    // Opening a folder for reading succeeds, so it has to be recognised here to get a clear
    // message.
    if (S_ISDIR(status.st_mode)) {
        fail(file + " is a folder, not a file that ZelkReg export wrote");
    }
    if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode)) {
        fail(file + " is a device or a socket, not a file that ZelkReg export wrote");
    }
    const int flags = ::fcntl(in.get(), F_GETFL);
    // Only the one flag is cleared and the others stay. If it remained set, reading a pipe whose
    // writer is slow would fail instead of waiting.
    if (flags < 0 || ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        fail(file + " cannot be read: " + std::strerror(errno));
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        // A signal that interrupts the read is no failure; the read is simply repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(file + " cannot be read: " + std::strerror(errno));
        }
        if (n == 0) {
            return content;
        }
        // A read may return less than the buffer holds, from a pipe above all, so only 0 is taken
        // as the end.
        content.append(buffer, static_cast<size_t>(n));
    }
}

Outcome import(const CommandLine& line)
{
    allowOnly(line, 1, {});
    const std::string& file = line.positional[0];
    std::vector<ExportedKey> keys;
    try {
        // The whole file is parsed before the lock is taken or a key is opened, so a bad line near
        // its end still leaves the registry unchanged.
        keys = parseExport(fileContent(file));
    } catch (const DataError& e) {
        fail(file + ": " + e.what() + "; nothing was imported");
    }
    bool touchesHeld = false;
    std::vector<KeyPath> changed;
    size_t valueCount = 0;
    for (const ExportedKey& key : keys) {
        changed.push_back(key.path);
        for (const Value& value : key.values) {
            // One held value is enough to refuse the whole import, since importing the rest would
            // break the rule of all or nothing.
            touchesHeld |= isHeldValue(key.path, value.name);
            ++valueCount;
        }
    }

    // Declared before the transaction and therefore destroyed after it, so no server can start
    // while the transaction is still open.
    ServerLock lock;
    refuseIfHeld(lock, touchesHeld);
    // All of it, or none of it.
    platform::registry::Transaction transaction;
    check(transaction.status(), "the registry cannot be changed");
    for (const ExportedKey& key : keys) {
        // The key is made even if the file gives it no values, so empty keys come back as well.
        const OpenKey opened(key.path, KEY_ALL_ACCESS, true);
        if (opened.status() != ERROR_SUCCESS) {
            fail(shown(key.path) + " cannot be made (" + statusText(opened.status()) + "); nothing was imported");
        }
        for (const Value& value : key.values) {
            // Replaces a value that is there without asking, as import has no /f. Values that the
            // file does not name stay as they are.
            const LSTATUS status = RegSetValueExW(opened.get(), value.name.c_str(), 0, value.type, value.data.data(),
                                                  static_cast<DWORD>(value.data.size()));
            if (status != ERROR_SUCCESS) {
                fail("the value " + shownValue(value.name) + " of " + shown(key.path) + " cannot be written (" +
                     statusText(status) + "); nothing was imported");
            }
        }
    }
    // Failures above leave by throwing and do not get here, which is what their "nothing was
    // imported" rests on.
    check(transaction.commit(), "the registry cannot be changed; nothing was imported");
    Outcome outcome;
    outcome.out = "imported " + file + ": " + std::to_string(keys.size()) + (keys.size() == 1 ? " key, " : " keys, ") +
                  std::to_string(valueCount) + (valueCount == 1 ? " value\n" : " values\n");
    outcome.err = restartNote(lock, changed);
    return outcome;
}

} // namespace

std::string usage()
{
    // The switches and exit statuses in this text are written by hand: change them together with
    // parseCommandLine, the allowOnly calls and the statuses given to fail().
    return "usage: ZelkReg OPERATION KEY [SWITCHES]\n"
           "Reads and changes the registry of the state root, which every Zelk program keeps its registrations\n"
           "and settings in.\n"
           "\n"
           "  ZelkReg query KEY [/v NAME | /ve] [/s]\n"
           "      the key's values and the keys below it; /v one value, /ve the default value, /s every key\n"
           "      below it with its values (with /v or /ve: that value in every key from KEY down)\n"
           "  ZelkReg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
           "      makes the key (and the keys above it); with /v or /ve also sets that value: TYPE REG_SZ (the\n"
           "      default), REG_EXPAND_SZ, REG_MULTI_SZ (texts between SEPARATORs, \\0 by default), REG_DWORD,\n"
           "      REG_QWORD (a number, or 0x and hexadecimal digits), REG_BINARY or REG_NONE (hexadecimal\n"
           "      digits); /f overwrites a value that is there\n"
           "  ZelkReg delete KEY [/v NAME | /ve | /va] /f\n"
           "      deletes the key with everything below it, or the value, or (/va) every value of the key\n"
           "  ZelkReg export KEY FILE [/y]\n"
           "      writes the key with everything below it into FILE as text; /y overwrites FILE\n"
           "  ZelkReg import FILE\n"
           "      adds the keys and values of an exported FILE, all of them or none\n"
           "\n"
           "KEY: HKLM\\..., HKCU\\..., HKCR\\... or HKU\\... (the long names HKEY_LOCAL_MACHINE\\... too); quote it "
           "in\n"
           "a shell. Switches may start with / or -, in any case.\n"
           "  ZelkReg add 'HKLM\\SOFTWARE\\ZELK\\2.0\\Server' /v MaxIncomingTcpPorts /t REG_DWORD /d 128 /f\n"
           "A change of AutoPortAdd or AutoServerShutdown (HKLM\\SOFTWARE\\Brevanta\\ZELK\\Settings) is refused\n"
           "while a ZelkServer runs in the state root: it writes them back when it stops.\n"
           "Exit status: 0 done; 1 refused or failed; 2 a wrong command line.\n"
           "The state root is $ZELK_ROOT, else $XDG_STATE_HOME/zelk, else ~/.local/state/zelk.\n";
}

bool asksForUsage(const std::vector<std::string>& arguments)
{
    // Counts only as the sole argument. "add /?" goes to the parser instead, which refuses it as
    // an unknown switch and points to the usage.
    return arguments.size() == 1 && platform::isHelpSwitch(arguments[0]);
}

Outcome run(const std::vector<std::string>& arguments)
{
    if (asksForUsage(arguments)) {
        return {0, usage(), {}};
    }
    try {
        const CommandLine line = parseCommandLine(arguments);
        if (line.verb == "query") {
            return query(line);
        }
        if (line.verb == "add") {
            return add(line);
        }
        if (line.verb == "delete") {
            return remove(line);
        }
        if (line.verb == "export") {
            return exportKey(line);
        }
        if (line.verb == "import") {
            return import(line);
        }
        // Reached only when no verb matched. It quotes the argument as typed, not the lower-case
        // verb, and since failUsage does not return, no return has to follow.
        failUsage("\"" + arguments[0] + "\" is not an operation (query, add, delete, export or import)");
    } catch (const Failure& failure) {
        // Only Failure is turned into an outcome here; an exception of another type goes on to the
        // caller of run().
        return {failure.status, {}, failure.text + "\n"};
    }
}

} // namespace Zelk::Reg
