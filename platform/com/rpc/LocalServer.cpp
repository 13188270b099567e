#include "com/rpc/LocalServer.h"

#include "com/rpc/ActivatorErrors.h"

#include "com/Activation.h"
#include "com/rpc/Activator.h"
#include "com/rpc/Connection.h"
#include "com/rpc/RunFolder.h"
#include "win32/Errors.h"
#include "win32/Unique.h"
#include "win32/process/DebugOutput.h"
#include "win32/sync/Lock.h"

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

ZELK_RPC_REMOTING(Com::Rpc::IServerActivator);

namespace Com::Rpc {

namespace {

std::atomic<int64_t> g_stallLimitMs{ConnectionOptions{}.stallLimit.count()};
std::atomic<uint32_t> g_perProcessBound{0}; // 0: from the descriptor limit
std::atomic<uint32_t> g_overallBound{0};

// What an open connection takes: its socket, its epoll set and its stop event.
constexpr uint64_t descriptorsPerConnection = 3;
// The most connections served at once, whatever the descriptor limit: each idle one has a
// thread that watches it.
constexpr uint64_t mostConnections = 1024;
// The most connections of one process served at once (a client needs one per server process).
constexpr uint64_t mostConnectionsOfOneProcess = 64;
// Refused connections waiting for their first call, to answer it; beyond them a connection is
// closed at once. Their first frame is due within refusalStallLimit.
constexpr size_t mostRefusalsPending = 8;
constexpr std::chrono::milliseconds refusalStallLimit{2000};

// The bounds of the accepted connections, from the soft descriptor limit: a quarter of it and 64
// more stay for the rest of the process (its files, devices, threads' events and outgoing
// connections), the refusals pending included.
struct ConnectionBounds {
    uint64_t overall;
    uint64_t perProcess;
    uint64_t descriptorLimit;
};

ConnectionBounds connectionBounds()
{
    rlimit limit{};
    uint64_t soft = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        soft = limit.rlim_cur;
    } else if (limit.rlim_cur == RLIM_INFINITY) {
        soft = mostConnections * descriptorsPerConnection * 2;
    }
    const uint64_t reserve = 64 + soft / 4;
    uint64_t overall =
        std::clamp<uint64_t>(soft > reserve ? (soft - reserve) / descriptorsPerConnection : 1, 1, mostConnections);
    uint64_t perProcess = std::clamp<uint64_t>(overall / 4, 1, mostConnectionsOfOneProcess);
    if (const uint32_t bound = g_overallBound.load(); bound != 0) {
        overall = bound;
    }
    if (const uint32_t bound = g_perProcessBound.load(); bound != 0) {
        perProcess = bound;
    }
    return {overall, perProcess, soft};
}

// The connections the acceptor opened that are open still, by peer process; only the acceptor
// uses it.
class OpenConnections {
public:
    // Forgets the connections that have closed.
    void prune()
    {
        m_count = 0;
        for (auto at = m_byProcess.begin(); at != m_byProcess.end();) {
            std::erase_if(at->second, [](const std::weak_ptr<Connection>& held) {
                const std::shared_ptr<Connection> connection = held.lock();
                return connection == nullptr || connection->isClosed();
            });
            m_count += at->second.size();
            at = at->second.empty() ? m_byProcess.erase(at) : std::next(at);
        }
        std::erase_if(m_refusals, [](const std::weak_ptr<Connection>& held) {
            const std::shared_ptr<Connection> connection = held.lock();
            return connection == nullptr || connection->isClosed();
        });
    }
    size_t count() const { return m_count; }
    size_t countOf(pid_t process) const
    {
        const auto found = m_byProcess.find(process);
        return found == m_byProcess.end() ? 0 : found->second.size();
    }
    size_t refusalsPending() const { return m_refusals.size(); }
    void add(pid_t process, const std::shared_ptr<Connection>& connection)
    {
        m_byProcess[process].push_back(connection);
        ++m_count;
    }
    void addRefusal(const std::shared_ptr<Connection>& connection) { m_refusals.push_back(connection); }

private:
    std::unordered_map<pid_t, std::vector<std::weak_ptr<Connection>>> m_byProcess;
    std::vector<std::weak_ptr<Connection>> m_refusals;
    size_t m_count = 0;
};

pid_t peerProcess(int descriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
        return 0;
    }
    return credentials.pid;
}

// Why a connection of `process` is refused now, or nothing when it is served.
std::optional<std::string> refusalReason(const OpenConnections& open, pid_t process, const ConnectionBounds& bounds)
{
    const std::string self = "The server process " + std::to_string(::getpid());
    if (open.countOf(process) >= bounds.perProcess) {
        return self + " refuses a connection of process " + std::to_string(process) + ": that process holds " +
               std::to_string(open.countOf(process)) + " connections to it already, the most one process may hold";
    }
    if (open.count() >= bounds.overall) {
        return self + " refuses a connection of process " + std::to_string(process) + ": it serves " +
               std::to_string(open.count()) + " connections already, the most it can at its limit of " +
               std::to_string(bounds.descriptorLimit) + " open files";
    }
    return std::nullopt;
}

// A process that serves others keeps none of the memory that their large frames took: blocks of
// 1 MiB and more are mapped for themselves and unmapped when freed, and free memory at the top of
// a heap goes back past 128 KiB. Left alone, the allocator raises both thresholds to the largest
// block freed so far (up to 32 MiB) and keeps that much in the heap of every thread that ran a
// call.
void giveBackLargeBlocks()
{
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 10);
}

// A class object as one connection holds it: the locks its client took are given back when
// the connection lets go of it.
class ConnectionClassFactory final : public IClassFactory {
public:
    explicit ConnectionClassFactory(IClassFactory* factory) : m_factory(factory) {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            AddRef();
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION; // an object never aggregates one of another process
        }
        return m_factory->CreateInstance(nullptr, iid, object);
    }
    HRESULT LockServer(BOOL lock) override
    {
        {
            platform::LockGuard guard(m_mutex);
            if (!lock) {
                if (m_locks == 0) {
                    return S_OK; // nothing of this client's to give back
                }
                --m_locks;
            } else {
                ++m_locks;
            }
        }
        return m_factory->LockServer(lock);
    }

private:
    ~ConnectionClassFactory()
    {
        for (; m_locks > 0; --m_locks) {
            m_factory->LockServer(FALSE);
        }
    }

    std::atomic<ULONG> m_references{1};
    Ref<IClassFactory> m_factory;
    platform::Lock m_mutex{"a class factory's lock"};
    uint32_t m_locks ZELK_GUARDED_BY(m_mutex) = 0;
};

// The root of every accepted connection; it lives as long as the process.
class Activator final : public IServerActivator {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_IServerActivator) {
            *object = static_cast<IServerActivator*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        Ref<IClassFactory> factory;
        HRESULT hr = Com::getLocalServerClassObject(clsid, COM_IID_OUT(&factory));
        if (FAILED(hr)) {
            return hr;
        }
        Ref<IClassFactory> wrapped;
        wrapped.attach(new (std::nothrow) ConnectionClassFactory(factory.get()));
        if (!wrapped) {
            return E_OUTOFMEMORY;
        }
        return wrapped->QueryInterface(iid, object);
    }
};

// The listening socket of this process and the entries it published.
class Listener {
public:
    static Listener& instance()
    {
        static auto* listener = new Listener; // its thread may run until the process ends
        return *listener;
    }

    HRESULT classRegistered()
    {
        {
            platform::LockGuard guard(m_mutex);
            if (m_stopped) {
                return CO_E_SERVER_STOPPING;
            }
            if (!m_listener) {
                const HRESULT hr = listen();
                if (FAILED(hr)) {
                    return hr;
                }
            }
        }
        refresh();
        return S_OK;
    }

    // Publishes the entries of the classes offered now and removes the others.
    void refresh()
    {
        platform::LockGuard guard(m_mutex);
        if (!m_listener) {
            return;
        }
        const std::vector<CLSID> offered = Com::localServerClasses();
        const pid_t self = ::getpid();
        std::vector<CLSID> published;
        for (const CLSID& clsid : m_published) {
            if (std::find(offered.begin(), offered.end(), clsid) == offered.end()) {
                ::unlink((m_folder + "/" + RunFolder::entryName(clsid, self)).c_str());
            } else {
                published.push_back(clsid);
            }
        }
        const std::string target = RunFolder::socketName(self);
        for (const CLSID& clsid : offered) {
            if (std::find(published.begin(), published.end(), clsid) != published.end()) {
                continue;
            }
            const std::string entry = m_folder + "/" + RunFolder::entryName(clsid, self);
            ::unlink(entry.c_str()); // left by an earlier process of this id
            if (::symlink(target.c_str(), entry.c_str()) == 0) {
                published.push_back(clsid);
            }
        }
        m_published = std::move(published);
    }

    std::string socketPath()
    {
        platform::LockGuard guard(m_mutex);
        return !m_listener ? std::string() : m_folder + "/" + RunFolder::socketName(::getpid());
    }

    void stop()
    {
        std::thread acceptor;
        platform::UniqueFd listener; // closed once the acceptor has ended
        platform::UniqueFd wake;
        {
            platform::LockGuard guard(m_mutex);
            if (m_stopped) {
                return;
            }
            m_stopped = true;
            if (!m_listener) {
                return;
            }
            const pid_t self = ::getpid();
            for (const CLSID& clsid : m_published) {
                ::unlink((m_folder + "/" + RunFolder::entryName(clsid, self)).c_str());
            }
            m_published.clear();
            ::unlink((m_folder + "/" + RunFolder::socketName(self)).c_str());
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t woken = ::write(m_wake.get(), &one, sizeof one);
            acceptor = std::move(m_acceptor);
            listener = std::move(m_listener);
            wake = std::move(m_wake);
        }
        if (acceptor.joinable()) {
            if (acceptor.get_id() == std::this_thread::get_id()) {
                acceptor.detach(); // cannot happen from the acceptor's own work; kept safe
            } else {
                acceptor.join();
            }
        }
    }

private:
    Listener() = default;

    // Binds and listens.
    HRESULT listen() ZELK_REQUIRES(m_mutex)
    {
        std::string why;
        const std::string folder = RunFolder::path(&why);
        if (folder.empty()) {
            return RunFolder::pathFailure(why);
        }
        const pid_t self = ::getpid();
        const std::string socketPath = folder + "/" + RunFolder::socketName(self);
        // A path longer than a socket address is bound through a descriptor of its folder.
        const RunFolder::SocketAddress address(folder, RunFolder::socketName(self));
        if (!address.valid()) {
            return failWithText(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE),
                                "The socket path " + socketPath + " is longer than a socket address allows (" +
                                    std::to_string(sizeof(sockaddr_un::sun_path) - 1) +
                                    " bytes) and cannot be shortened through /proc (" + std::strerror(errno) + ")");
        }
        RunFolder::removeStale(folder, self); // left by an earlier process of this id
        platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        platform::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        const auto failed = [&](const char* what) {
            const std::string text = std::string(what) + " " + socketPath + ": " + std::strerror(errno);
            return failWithText(CO_E_SERVER_EXEC_FAILURE, text);
        };
        if (!listener || !wake) {
            return failed("Cannot make the socket");
        }
        if (::bind(listener.get(), address.get(), address.size()) != 0) {
            return failed("Cannot bind the socket");
        }
        if (::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listener.get(), SOMAXCONN) != 0) {
            ::unlink(socketPath.c_str());
            return failed("Cannot listen on the socket");
        }
        try {
            m_acceptor =
                std::thread([listening = listener.get(), woken = wake.get()] { acceptLoop(listening, woken); });
        } catch (const std::system_error&) {
            ::unlink(socketPath.c_str());
            return failed("Cannot start the thread that accepts on");
        }
        m_folder = folder;
        m_listener = std::move(listener);
        m_wake = std::move(wake);
        giveBackLargeBlocks();
        return S_OK;
    }

    static void acceptLoop(int listener, int wake)
    {
        static Activator activator;
        OpenConnections open;
        for (;;) {
            pollfd polls[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(polls, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (polls[1].revents != 0) {
                return;
            }
            platform::UniqueFd descriptor(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
            if (!descriptor) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    ::poll(polls + 1, 1, 100); // out of descriptors: let some go before trying again
                }
                continue;
            }
            if (!RunFolder::peerIsThisUser(descriptor.get())) {
                continue; // another user: refused at once
            }
            // Bounded, so that no process (nor all together) can take every descriptor: a
            // connection past the bounds has its first call answered with the reason, and ends.
            open.prune();
            const pid_t process = peerProcess(descriptor.get());
            ConnectionOptions options;
            options.root = &activator;
            options.awaitsFirstFrame = true;
            options.stallLimit = std::chrono::milliseconds(g_stallLimitMs.load());
            if (std::optional<std::string> reason = refusalReason(open, process, connectionBounds())) {
                const bool answered = open.refusalsPending() < mostRefusalsPending;
                ::OutputDebugStringA(
                    (*reason + (answered ? "" : " (closed without an answer: too many refused at once)") + "\n")
                        .c_str());
                if (!answered) {
                    continue;
                }
                options.root = nullptr;
                options.refusal = HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY);
                options.refusalText = std::move(*reason);
                options.stallLimit = std::min(options.stallLimit, refusalStallLimit);
                if (const std::shared_ptr<Connection> refused = Connection::open(descriptor.release(), options)) {
                    open.addRefusal(refused);
                }
                continue;
            }
            // On failure the descriptor is closed.
            if (const std::shared_ptr<Connection> served = Connection::open(descriptor.release(), options)) {
                open.add(process, served);
            }
        }
    }

    platform::Lock m_mutex{"the listener's lock"};
    bool m_stopped ZELK_GUARDED_BY(m_mutex) = false;
    std::string m_folder ZELK_GUARDED_BY(m_mutex);
    platform::UniqueFd m_listener ZELK_GUARDED_BY(m_mutex);
    platform::UniqueFd m_wake ZELK_GUARDED_BY(m_mutex);
    std::thread m_acceptor ZELK_GUARDED_BY(m_mutex);
    std::vector<CLSID> m_published ZELK_GUARDED_BY(m_mutex);
};

} // namespace

void stopListening()
{
    Listener::instance().stop();
}

namespace LocalServer {

HRESULT classRegistered(REFCLSID)
{
    dropUntakenActivatorErrors();
    return Listener::instance().classRegistered();
}

std::string socketPath()
{
    return Listener::instance().socketPath();
}

void classesChanged()
{
    Listener::instance().refresh();
}

void setStallLimitForTest(std::chrono::milliseconds limit)
{
    g_stallLimitMs.store(limit.count());
}

void setConnectionBoundsForTest(uint32_t perProcess, uint32_t overall)
{
    g_perProcessBound.store(perProcess);
    g_overallBound.store(overall);
}

} // namespace LocalServer

} // namespace Com::Rpc
