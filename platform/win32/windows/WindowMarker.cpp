// Top-level windows seen from other processes: one marker file per window in
// <state root>/run/windows, named "<pid>-<process token>-<number>.window" and holding the class
// name and the title (UTF-8, each ended by a NUL). The owner holds an exclusive lock on it for
// the window's life; the kernel drops the lock when the owner dies, so a marker that can be
// locked by a reader is left over from a dead process and is removed by whoever finds it.
// A marker is written under a temporary name and renamed into place, already locked, so that no
// reader sees it half written or unlocked.
#include "win32/text/NameCase.h"
#include "win32/windows/MessageQueue.h"

#include "win32/Unique.h"
#include "win32/process/Root.h"
#include "win32/sync/Lock.h"
#include "win32/text/Utf8.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <sys/file.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view suffix = ".window";

const std::string& processToken()
{
    static const std::string token = [] {
        std::random_device random;
        char text[17];
        std::snprintf(text, sizeof text, "%08x%08x", random(), random());
        return std::string(text);
    }();
    return token;
}

std::string markerFolder()
{
    return stateDir("run/windows");
}

// A window that other processes cannot see (its marker cannot be written) is said once a
// process: they would not find it (the server's task window, for one).
void sayUnseen(const std::string& reason)
{
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
        std::fprintf(stderr, "%s: other programs cannot see this program's windows: %s\n",
                     program_invocation_short_name, reason.c_str());
    }
}

// Writes a locked marker under path; answers its descriptor, or none (said).
UniqueFd publish(const std::string& path, const std::u16string& className, const std::u16string& title)
{
    std::string temporary = path + ".new";
    UniqueFd fd(::open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd) {
        sayUnseen(temporary + ": " + std::strerror(errno));
        return {};
    }
    std::string content = toUtf8(className);
    content.push_back('\0');
    content += toUtf8(title);
    content.push_back('\0');
    const ssize_t written = ::flock(fd.get(), LOCK_EX) == 0 ? ::write(fd.get(), content.data(), content.size()) : -1;
    bool ok = written == static_cast<ssize_t>(content.size());
    if (!ok) {
        sayUnseen(temporary + ": " + std::strerror(written < 0 ? errno : ENOSPC));
    } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
        sayUnseen(path + ": " + std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return {};
    }
    return fd;
}

// Whether the marker's owner lives; a dead one's marker is removed.
bool markerHeld(const std::string& path, std::string* content)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
        ::unlink(path.c_str());
        return false;
    }
    bool held = errno == EWOULDBLOCK;
    if (held && content) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0 && content->size() < 65536) {
            content->append(buffer, static_cast<size_t>(n));
        }
    }
    return held;
}

platform::Lock remoteLock{"remoteLock (WindowMarker.cpp)"};
std::map<std::string, std::shared_ptr<Window>>& remoteWindows()
{
    static auto* table = new std::map<std::string, std::shared_ptr<Window>>;
    return *table;
}

} // namespace

std::unique_ptr<WindowMarker> WindowMarker::create(const std::u16string& className, const std::u16string& title)
{
    static std::atomic<uint64_t> counter{0};
    std::unique_ptr<WindowMarker> marker(new WindowMarker);
    try {
        marker->path = markerFolder() + "/" + std::to_string(::getpid()) + "-" + processToken() + "-" +
                       std::to_string(++counter) + std::string(suffix);
    } catch (const std::exception& e) {
        sayUnseen(e.what());
        return nullptr;
    }
    marker->fd = publish(marker->path, className, title);
    if (!marker->fd) {
        return nullptr;
    }
    return marker;
}

void WindowMarker::update(const std::u16string& className, const std::u16string& title)
{
    UniqueFd fresh = publish(path, className, title);
    if (fresh) {
        fd = std::move(fresh); // the old one closes after the rename: the name was never unlocked
    }
}

// Removed while still locked (the descriptor closes after the body), so that no reader takes
// it for a dead process's marker in between.
WindowMarker::~WindowMarker()
{
    ::unlink(path.c_str());
}

std::shared_ptr<Window> findRemoteWindow(const std::u16string* className, const std::u16string* title)
{
    std::string folder;
    try {
        folder = markerFolder();
    } catch (const std::exception&) {
        return nullptr;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return nullptr;
    }
    std::shared_ptr<Window> found;
    const std::string own = "-" + processToken() + "-";
    while (dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name.size() <= suffix.size() || !name.ends_with(suffix) || name.find(own) != std::string::npos) {
            continue;
        }
        std::string path = folder + "/" + name;
        std::string content;
        if (!markerHeld(path, &content)) {
            continue;
        }
        size_t end = content.find('\0');
        size_t titleEnd = end == std::string::npos ? end : content.find('\0', end + 1);
        if (titleEnd == std::string::npos) {
            continue;
        }
        std::u16string markerClass = fromUtf8(std::string_view(content).substr(0, end));
        std::u16string markerTitle = fromUtf8(std::string_view(content).substr(end + 1, titleEnd - end - 1));
        if ((className && !sameName(markerClass, *className)) || (title && !sameName(markerTitle, *title))) {
            continue;
        }
        platform::LockGuard guard(remoteLock);
        auto& window = remoteWindows()[path];
        if (!window) {
            window = std::make_shared<Window>();
            window->remote = true;
            window->topLevel = true;
            window->markerPath = path;
            std::from_chars(name.data(), name.data() + name.size(), window->processId);
            window->remoteClassName = markerClass;
        }
        {
            LockGuard windowGuard(windowLock());
            window->title = markerTitle;
        }
        found = window;
        break;
    }
    return found;
}

bool remoteWindowAlive(const Window& window)
{
    if (markerHeld(window.markerPath, nullptr)) {
        return true;
    }
    platform::LockGuard guard(remoteLock);
    remoteWindows().erase(window.markerPath);
    return false;
}

} // namespace platform
