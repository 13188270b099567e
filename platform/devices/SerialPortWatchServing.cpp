// The watch of whichever source serves (SerialPortWatch.h): an inotify watch of the nearest
// existing folder on the way to the directory source's folder, which hands over between the
// directory watch and the udev watch as that folder comes and goes.
#include "devices/SerialPortWatch.h"

#include "devices/TextFiles.h"
#include "devices/WatchThread.h"
#include "win32/Unique.h"

#include <cerrno>
#include <climits>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace platform::devices {
namespace {

// Which folder a path names, so that one put in the place of another is told apart.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
};

std::optional<FolderId> folderId(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    return FolderId{st.st_dev, st.st_ino};
}

// The folder above `path` ("/" above "/dev"; "" above a name without a slash).
std::string parentOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

class ServingWatch final : public SerialPortWatch {
public:
    explicit ServingWatch(std::string folder) : m_folder(std::move(folder))
    {
        m_inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!m_inotify) {
            throw std::system_error(errno, std::generic_category(), "inotify_init1");
        }
        // The way watched first, so that the folder coming meanwhile is not missed.
        placeWatch();
        m_served = folderId(m_folder);
        m_current = startSource(m_served.has_value(), false);
        m_thread.start(m_inotify.get(), [this] { return readChanges(); });
    }

    ~ServingWatch() override
    {
        m_thread.stop();
        m_current.reset();
    }

    std::vector<DeviceEvent> stop() override
    {
        m_thread.stop();
        std::vector<DeviceEvent> removals;
        if (m_current) {
            removals = m_current->stop();
            m_current.reset();
        }
        return removals;
    }

private:
    // The source's watch; null when it cannot start (no udev monitor, the folder gone again):
    // the next change of the way tries again.
    std::unique_ptr<SerialPortWatch> startSource(bool directory, bool announcePresent) const
    {
        try {
            return directory ? watchSerialDirectory(m_folder, announcePresent) : watchSerialUdev(announcePresent);
        } catch (const std::system_error&) {
            return nullptr;
        }
    }

    // Watches the deepest existing folder of the way to the directory source's folder: its
    // parent once that exists, else the nearest existing folder above.
    void placeWatch()
    {
        for (;;) {
            std::string watched = parentOf(m_folder);
            while (!watched.empty() && !isFolder(watched)) {
                watched = parentOf(watched);
            }
            if (watched.empty() || watched == m_watched) {
                return;
            }
            if (m_watchId >= 0) {
                ::inotify_rm_watch(m_inotify.get(), m_watchId);
                m_watchId = -1;
            }
            constexpr uint32_t changes =
                IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
            m_watchId = ::inotify_add_watch(m_inotify.get(), watched.c_str(), changes);
            m_watched = m_watchId >= 0 ? watched : std::string();
            if (m_watchId < 0 && errno != ENOENT && errno != ENOTDIR) {
                throw std::system_error(errno, std::generic_category(), "inotify_add_watch " + watched);
            }
            // Placed (or the folder went before it): look again, as a folder further down may
            // have come meanwhile, or this one gone.
        }
    }

    // The next name on the way below the watched folder, the one whose coming or going counts.
    std::string nextName() const
    {
        if (m_watched.empty()) {
            return {};
        }
        std::string below = m_folder;
        while (!below.empty() && parentOf(below) != m_watched) {
            below = parentOf(below);
        }
        return below.substr(below.find_last_of('/') + 1);
    }

    bool readChanges()
    {
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        bool changed = false;
        for (;;) {
            const ssize_t length = ::read(m_inotify.get(), buffer, sizeof buffer);
            if (length < 0) {
                if (errno != EAGAIN && errno != EINTR) {
                    return false;
                }
                break;
            }
            const std::string next = nextName();
            for (ssize_t at = 0; at < length;) {
                const auto* change = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + change->len);
                // A folder made again may have the inode of the one that went: what went is
                // noted, so that the directory watch starts again whatever the new one's id.
                const bool followedMayHaveGone = m_served.has_value();
                if ((change->mask & IN_Q_OVERFLOW) != 0) {
                    changed = true;
                    m_servedGone |= followedMayHaveGone;
                } else if (change->wd == m_watchId) {
                    if ((change->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                        m_watched.clear(); // gone, or moved with its watch: placed again by its path
                        changed = true;
                        m_servedGone |= followedMayHaveGone;
                    } else if (change->len > 0 && next == change->name) {
                        changed = true;
                        m_servedGone |= followedMayHaveGone && (change->mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
                    }
                }
            }
        }
        if (changed) {
            placeWatch();
            changeOver();
        }
        return true;
    }

    // The source that serves now takes over when it is not the one followed: the other kind,
    // or another folder put in the place of the one followed.
    void changeOver()
    {
        const std::optional<FolderId> served = folderId(m_folder);
        const bool gone = std::exchange(m_servedGone, false);
        if (!gone && served == m_served && (m_current || !served)) {
            return;
        }
        if (m_current) {
            for (const DeviceEvent& removal : m_current->stop()) {
                announce(removal);
            }
            m_current.reset();
        }
        m_served = served;
        m_current = startSource(served.has_value(), true);
    }

    const std::string m_folder;
    platform::UniqueFd m_inotify;
    int m_watchId = -1;
    std::string m_watched;                      // the folder m_watchId follows; empty when none
    std::optional<FolderId> m_served;           // the folder of the directory source; none for udev
    bool m_servedGone = false;                  // that folder, or the way to it, went meanwhile
    std::unique_ptr<SerialPortWatch> m_current; // used on the thread once it runs
    WatchThread m_thread;                       // last: stopped before the rest goes
};

} // namespace

std::unique_ptr<SerialPortWatch> watchServingSource(const std::string& folder)
{
    return std::make_unique<ServingWatch>(folder);
}

} // namespace platform::devices
