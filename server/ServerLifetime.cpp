#include "ServerLifetime.h"

#include "EventsLog.h"
#include "ServerSwitches.h"
#include "TovikModule.h"
#include "Trace.h"

#include "com/Ref.h"
#include "com/rpc/Connection.h"
#include "win32/process/Thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <string>

namespace {

// The registry's clients; 0 when there is no registry or it cannot count them.
SHORT registeredClients()
{
    Com::Ref<ITovikResources> registry;
    serverModule.GetResources(registry);
    SHORT clients = 0;
    if (registry) {
        registry->GetCategoryCount(accClient, &clients);
    }
    return clients;
}

} // namespace

ServerLifetime& ServerLifetime::instance()
{
    static auto* lifetime = new ServerLifetime; // a late call of a pool thread finds it at exit
    return *lifetime;
}

const GUID& ServerLifetime::startId()
{
    static const GUID id = [] {
        GUID made{};
        CoCreateGuid(&made);
        return made;
    }();
    return id;
}

void ServerLifetime::running(bool startedByActivation)
{
    std::chrono::milliseconds grace{0};
    {
        platform::LockGuard guard(m_lock);
        m_mainThread = GetCurrentThreadId();
        grace = m_grace;
    }
    if (startedByActivation) {
        SetTimer(nullptr, 0, static_cast<UINT>(grace.count()), onGraceTimer);
    }
}

void ServerLifetime::setGraceForTest(std::chrono::milliseconds grace)
{
    platform::LockGuard guard(m_lock);
    m_grace = grace;
}

void ServerLifetime::setLingerForTest(std::chrono::milliseconds linger)
{
    platform::LockGuard guard(m_lock);
    m_linger = linger;
}

bool ServerLifetime::setMainThreadTimer(std::chrono::milliseconds after, TIMERPROC procedure)
{
    const auto milliseconds = static_cast<UINT>(std::max<int64_t>(after.count(), 1));
    return m_mainThread != 0 && platform::postTask(m_mainThread, [milliseconds, procedure] {
               SetTimer(nullptr, 0, milliseconds, procedure);
           });
}

void ServerLifetime::onGraceTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    const std::chrono::milliseconds again = instance().graceEnded();
    if (again.count() > 0) {
        SetTimer(nullptr, 0, static_cast<UINT>(again.count()), onGraceTimer);
    }
}

std::chrono::milliseconds ServerLifetime::graceEnded()
{
    std::chrono::milliseconds grace{0};
    bool held = false; // a process held the server meanwhile
    {
        platform::LockGuard guard(m_lock);
        if (m_hadClient || m_stopping) {
            return std::chrono::milliseconds{0}; // its last client's leaving decides
        }
        grace = m_grace;
        // A process that holds a connection to the server holds the server: it is never cut
        // off by the clock. The grace counts again from the moment the last one went.
        const Com::Rpc::ConnectedProcesses connected = Com::Rpc::connectedProcesses();
        if (connected.count > 0) {
            return grace;
        }
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 connected.lastGone);
        if (since < grace) {
            return std::max(grace - since, std::chrono::milliseconds{1});
        }
        m_graceOver = true;
        held = connected.lastGone != std::chrono::steady_clock::time_point{};
    }
    const int64_t ms = grace.count();
    stopIfUnused("no client came within " +
                 (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
                 (held ? " of the last connection's end" : ""));
    return std::chrono::milliseconds{0};
}

void ServerLifetime::onLingerTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    const std::chrono::milliseconds again = instance().lingerEnded();
    if (again.count() > 0) {
        SetTimer(nullptr, 0, static_cast<UINT>(again.count()), onLingerTimer);
    }
}

std::chrono::milliseconds ServerLifetime::lingerEnded()
{
    std::string why;
    {
        platform::LockGuard guard(m_lock);
        if (!m_lingering) {
            return std::chrono::milliseconds{0}; // a client came, or a stop was decided otherwise
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < m_lingerEnd) {
            return std::max(std::chrono::ceil<std::chrono::milliseconds>(m_lingerEnd - now),
                            std::chrono::milliseconds{1});
        }
        m_lingering = false;
        // Decided under the lock, so that no client comes between the look and the decision.
        if (!unused()) {
            return std::chrono::milliseconds{0};
        }
        m_stopping = true;
        why = m_lingerWhy;
    }
    announceStop(why);
    return std::chrono::milliseconds{0};
}

void ServerLifetime::takenBack(const char* by)
{
    m_lingering = false;
    TraceMessage("TOVIK Server: %s came while the server lingered after its last client; it serves on", by);
}

bool ServerLifetime::beginRegistration()
{
    platform::LockGuard guard(m_lock);
    if (m_stopping) {
        return false;
    }
    if (m_lingering) {
        takenBack("a registration");
    }
    ++m_registering;
    return true;
}

void ServerLifetime::endRegistration(bool registered)
{
    {
        platform::LockGuard guard(m_lock);
        --m_registering;
        m_hadClient = m_hadClient || registered;
    }
    if (!registered) {
        stopIfUnused("no client left", true); // a leaving that this registration held off
    }
}

bool ServerLifetime::takesActivations()
{
    platform::LockGuard guard(m_lock);
    if (m_stopping) {
        return false;
    }
    if (m_lingering) {
        // The activating process may never register: the run waits for a client again as one
        // that activation started does, and ends after its grace once nobody holds it.
        takenBack("an activation");
        if (setMainThreadTimer(m_grace, onGraceTimer)) {
            m_hadClient = false;
            m_graceOver = false;
        }
    }
    return true;
}

void ServerLifetime::clientLeft()
{
    stopIfUnused("no client left", true);
}

bool ServerLifetime::unused()
{
    return !m_stopping && AutoServerShutdown.load() && m_registering == 0 && (m_hadClient || m_graceOver) &&
           registeredClients() == 0;
}

void ServerLifetime::stopIfUnused(const std::string& why, bool linger)
{
    std::chrono::milliseconds lingers{0};
    {
        // The count is taken under the lock, so that no registration begins between it and the
        // decision (the registry never calls back in here).
        platform::LockGuard guard(m_lock);
        if ((linger && m_lingering) || !unused()) {
            return; // the linger under way decides, or the run is in use
        }
        // A run without a main thread to end the linger decides at once.
        if (linger && m_linger.count() > 0 && setMainThreadTimer(m_linger, onLingerTimer)) {
            m_lingering = true;
            m_lingerEnd = std::chrono::steady_clock::now() + m_linger;
            m_lingerWhy = why;
            lingers = m_linger;
        } else {
            m_stopping = true;
        }
    }
    if (lingers.count() > 0) {
        TraceMessage("TOVIK Server: %s; it serves on for %lld ms before it stops, for a client that comes", why.c_str(),
                     static_cast<long long>(lingers.count()));
        return;
    }
    announceStop(why);
}

void ServerLifetime::announceStop(const std::string& why)
{
    // Said where the user looks, with the way to keep a server run headless running.
    say(why + ", stopping (Auto Server Shutdown is on; to keep the server running: ZelkReg add "
              "'HKLM\\SOFTWARE\\Brevanta\\ZELK\\Settings' /v AutoServerShutdown /t REG_DWORD /d 0 /f)");
    serverModule.RequestStop();
}

void ServerLifetime::say(const std::string& line)
{
    std::fprintf(stderr, "ZelkServer: %s\n", line.c_str());
    std::fflush(stderr);
    Zelk::Server::logServerLine(line);
    TraceMessage("TOVIK Server: %s", line.c_str());
}

namespace {

// Whether the root is gone: no entry at its path, or another folder there than the one watched.
bool rootGone(const std::string& root, ino_t inode, dev_t device)
{
    struct stat status {};
    if (::stat(root.c_str(), &status) != 0) {
        return errno == ENOENT || errno == ENOTDIR;
    }
    return status.st_ino != inode || status.st_dev != device;
}

} // namespace

void ServerLifetime::watchRoot(const std::string& root, const struct stat& atStart)
{
    // The folder that holds the root is watched for the removal or move of the root's name: the
    // root's own removal is told only once nothing holds it, and the server's open files do.
    const std::string::size_type slash = root.find_last_of('/');
    const std::string parent = slash == 0 ? std::string("/") : root.substr(0, slash);
    const std::string name = root.substr(slash + 1);
    platform::UniqueFd notices(::inotify_init1(IN_CLOEXEC));
    platform::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (slash == std::string::npos || name.empty() || !notices || !wake ||
        ::inotify_add_watch(notices.get(), parent.c_str(),
                            IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
        if (rootGone(root, atStart.st_ino, atStart.st_dev)) {
            rootWasRemoved(root); // its folder went with it
        } else {
            say("warning: the state root " + root + " cannot be watched: its removal would go unseen");
        }
        return;
    }
    // Removed between the start and the watch: nothing more will be told of it.
    if (rootGone(root, atStart.st_ino, atStart.st_dev)) {
        rootWasRemoved(root);
        return;
    }
    const int woken = wake.get();
    m_rootWatchWake = std::move(wake);
    m_rootWatch = std::thread(
        [this, root, name, notices = std::move(notices), woken, inode = atStart.st_ino, device = atStart.st_dev] {
            pollfd polls[2] = {{notices.get(), POLLIN, 0}, {woken, POLLIN, 0}};
            bool removed = false;
            while (!removed) {
                if (::poll(polls, 2, -1) < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    break;
                }
                if (polls[1].revents != 0) {
                    break;
                }
                alignas(inotify_event) char buffer[4096];
                const ssize_t n = ::read(notices.get(), buffer, sizeof buffer);
                bool candidate = false;
                for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    // A lost notice (a full queue) may have been the root's: look again.
                    const bool self = (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) != 0;
                    candidate = candidate || self || (event->len > 0 && name == event->name);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
                removed = candidate && rootGone(root, inode, device);
            }
            if (removed) {
                rootWasRemoved(root);
            }
        });
}

void ServerLifetime::rootWasRemoved(const std::string& root)
{
    {
        platform::LockGuard guard(m_lock);
        m_rootRemoved = true;
        m_stopping = true;
    }
    say("its state root " + root + " was removed or moved away, so it stops (it writes nothing there any more)");
    serverModule.RequestStop();
}

void ServerLifetime::stopWatchingRoot()
{
    if (!m_rootWatch.joinable()) {
        return;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(m_rootWatchWake.get(), &one, sizeof one);
    m_rootWatch.join();
    m_rootWatchWake.reset();
}

bool ServerLifetime::rootRemoved()
{
    platform::LockGuard guard(m_lock);
    return m_rootRemoved;
}

void ServerLifetime::stopDecided()
{
    platform::LockGuard guard(m_lock);
    m_stopping = true;
}

bool ServerLifetime::stopping()
{
    platform::LockGuard guard(m_lock);
    return m_stopping;
}

void ServerLifetime::reset()
{
    platform::LockGuard guard(m_lock);
    m_stopping = false;
    m_hadClient = false;
    m_graceOver = false;
    m_registering = 0;
    m_rootRemoved = false;
    m_lingering = false;
    m_mainThread = 0;
}
