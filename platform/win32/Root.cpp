/*
 * Works out the state folder afresh on each call and creates it. A path given to setStateRoot
 * wins, else the environment decides, and makeDirectories runs before a caller gets the path.
 * stateDir and stateRootText go through stateRoot, so they create the root too. Nothing is cached:
 * a changed override or variable counts from the next call.
 */
#include "win32/Root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <pwd.h>

namespace platform {
namespace {

// Guards overrideRoot. stateRoot holds it just for the copy, so no folder is made under the lock.
std::mutex rootLock;
std::string overrideRoot;

std::string fromEnvironment()
{
    if (const char* root = std::getenv("ZELK_ROOT"); root && *root) {
        return root;
    }
    // A relative path is passed over here, and the home folder decides instead.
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
        throw std::runtime_error("Cannot find the state folder: neither ZELK_ROOT nor HOME is set");
    }
    return std::string(home) + "/.local/state/zelk";
}

// mkdir -p with mode 0700 for the folders it creates.
void makeDirectories(const std::string& path)
{
    // For "/a/b" this makes "/a", then "/a/b"; starting at 1 skips the empty part before the
    // leading slash.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                throw std::runtime_error("Cannot create the state folder " + part + ": " + std::strerror(errno));
            }
        }
    }
    // mkdir answers EEXIST for a plain file too, so the finished path is checked here.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw std::runtime_error("The state folder " + path + " is not a folder");
    }
}

} // namespace

std::string stateRoot()
{
    std::string root;
    {
        std::lock_guard lock(rootLock);
        root = overrideRoot;
    }
    if (root.empty()) {
        root = fromEnvironment();
    }
    // Stops at one character, so "/" stays "/".
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    makeDirectories(root);
    return root;
}

std::string stateRootText()
{
    try {
        return stateRoot();
    } catch (const std::runtime_error& e) {
        return std::string("(") + e.what() + ")";
    }
}

std::string stateDir(std::string_view name)
{
    std::string dir = stateRoot() + "/" + std::string(name);
    makeDirectories(dir);
    return dir;
}

void setStateRoot(std::string path)
{
    std::lock_guard lock(rootLock);
    overrideRoot = std::move(path);
}

std::string replacedStateRoot()
{
    std::lock_guard lock(rootLock);
    return overrideRoot;
}

} // namespace platform
