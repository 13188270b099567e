#include "win32/process/Root.h"
#include "win32/sync/Lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

platform::Lock rootLock{"rootLock (Root.cpp)"};
std::string overrideRoot;

std::string fromEnvironment()
{
    if (const char* root = std::getenv("ZELK_ROOT"); root && *root) {
        return root;
    }
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state && state[0] == '/') {
        return std::string(state) + "/zelk";
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        if (const passwd* pw = getpwuid(getuid())) {
            home = pw->pw_dir;
        }
    }
    if (!home || !*home) {
        throw std::runtime_error("the state root cannot be found: neither ZELK_ROOT nor HOME is set");
    }
    return std::string(home) + "/.local/state/zelk";
}

// Why a state folder cannot be made: the text (empty when it was made or was there), and whether
// a file is in the way.
struct Unmade {
    std::string text;
    bool fileInTheWay = false;
};

// mkdir -p with mode 0700 for the folders it creates, saying which part of the way failed.
Unmade madeDirectories(const std::string& path)
{
    const auto unmade = [&](const std::string& part, int error) {
        const std::string reason = std::strerror(error);
        return Unmade{"the state folder " + path + " cannot be made (" +
                      (part == path ? reason : part + ": " + reason) + ")"};
    };
    const auto notAFolder = [&](const std::string& part) {
        return Unmade{
            (part == path ? "the state folder " + path : "the state folder " + path + " cannot be made: " + part) +
                " is a file, not a folder (" + std::strerror(ENOTDIR) + ")",
            true};
    };
    struct stat st {};
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) == 0) {
                continue;
            }
            const int error = errno;
            if (error != EEXIST) {
                return unmade(part, error);
            }
            if (::stat(part.c_str(), &st) != 0) {
                return unmade(part, errno);
            }
            if (!S_ISDIR(st.st_mode)) {
                return notAFolder(part);
            }
        }
    }
    return {};
}

void makeDirectories(const std::string& path)
{
    if (const Unmade problem = madeDirectories(path); !problem.text.empty()) {
        throw std::runtime_error(problem.text);
    }
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The root the rule gives now, nothing made.
std::string chosenRoot()
{
    std::string root;
    {
        platform::LockGuard lock(rootLock);
        root = overrideRoot;
    }
    return withoutTrailingSlashes(root.empty() ? fromEnvironment() : root);
}

} // namespace

std::string stateRoot()
{
    std::string root = chosenRoot();
    makeDirectories(root);
    return root;
}

std::string stateRootName()
{
    try {
        return chosenRoot();
    } catch (const std::exception& e) {
        return std::string("(none: ") + e.what() + ")";
    }
}

namespace {

// A relative path made absolute against a folder (absolute, without links, as getcwd gives it):
// "." parts are dropped, and ".." parts before the first name take the folder's last part away.
std::string absolutePath(const std::string& folder, std::string_view relative)
{
    std::string path = folder;
    bool named = false; // a name was appended: a later ".." stays as it is (the name may be a link)
    for (size_t start = 0; start <= relative.size();) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos) {
            end = relative.size();
        }
        const std::string_view part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == ".." && !named) {
            path.erase(std::max<size_t>(path.rfind('/'), 1));
            continue;
        }
        if (path.back() != '/') {
            path += '/';
        }
        path += part;
        named = true;
    }
    return path;
}

// Why a state folder is not this user's own: one that another user owns, or that its group or
// every user may write, lets them change what the programs read there (the registry chooses the
// programs that are started). Empty when it is fine.
std::string notPrivate(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return "the state folder " + folder + " cannot be read (" + std::strerror(errno) + ")";
    }
    const uid_t user = ::geteuid();
    if (st.st_uid != user) {
        // Each answer of getpwuid overwrites the one before: the names are copied at once.
        const passwd* entry = ::getpwuid(st.st_uid);
        const std::string owner = entry ? std::string(entry->pw_name) : "user " + std::to_string(st.st_uid);
        entry = ::getpwuid(user);
        const std::string self = entry ? std::string(entry->pw_name) : std::to_string(user);
        return "the state folder " + folder + " belongs to another user (" + owner +
               "), who may change what the programs read there; give ZELK_ROOT a folder of your own, or make it "
               "yours: chown " +
               self + " " + folder;
    }
    if ((st.st_mode & 022) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "the state folder " + folder + " may be written by " +
               ((st.st_mode & 002) != 0 ? "every user" : "its group") + " (mode " + mode +
               "), who may change what the programs read there; mend it: chmod go-w " + folder;
    }
    return {};
}

} // namespace

std::string prepareStateRoot()
{
    if (const char* root = std::getenv("ZELK_ROOT"); root && *root && root[0] != '/') {
        std::unique_ptr<char, decltype(&std::free)> folder(::getcwd(nullptr, 0), &std::free);
        if (!folder) {
            return std::string("the state root ZELK_ROOT=") + root +
                   " is relative and the working folder cannot be read (" + std::strerror(errno) +
                   "); give ZELK_ROOT an absolute folder";
        }
        ::setenv("ZELK_ROOT", absolutePath(folder.get(), root).c_str(), 1);
    }
    const std::string elsewhere = "; give ZELK_ROOT a folder this user may make and write";
    std::string root;
    try {
        root = chosenRoot();
    } catch (const std::exception& e) {
        return e.what() + elsewhere;
    }
    // The folders every program keeps its state in; the others are made as they are first used.
    for (const char* name : {"", "/log", "/run", "/locks", "/registry", "/dev", "/data"}) {
        const std::string folder = root + name;
        if (const Unmade problem = madeDirectories(folder); !problem.text.empty()) {
            return problem.text +
                   (problem.fileInTheWay ? "; move it aside, or give ZELK_ROOT another folder" : elsewhere);
        }
        if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
            return "the state folder " + folder + " cannot be written (" + std::strerror(errno) + ")" + elsewhere;
        }
        if (std::string problem = notPrivate(folder); !problem.empty()) {
            return problem;
        }
    }
    return {};
}

std::string stateDir(std::string_view name)
{
    std::string dir = stateRoot() + "/" + std::string(name);
    makeDirectories(dir);
    return dir;
}

void setStateRoot(std::string path)
{
    platform::LockGuard lock(rootLock);
    overrideRoot = std::move(path);
}

std::string replacedStateRoot()
{
    platform::LockGuard lock(rootLock);
    return overrideRoot;
}

} // namespace platform
