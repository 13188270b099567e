#include "com/rpc/ConnectionParts.h"
#include "com/rpc/Remoting.h"
#include "com/rpc/StandardInterfaces.h"
#include "win32/Errors.h"
#include "win32/ScopeExit.h"
#include "win32/Unique.h"
#include "win32/process/Thread.h"
#include "win32/sync/Lock.h"
#include "win32/text/Utf8.h"
#include "win32/windows/Message.h"

#include "com/Apartment.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <poll.h>
#include <thread>
#include <unistd.h>
#include <utility>

// The service that each end of a connection offers the other under object id 0.
namespace {
struct IConnectionService : IUnknown {
    virtual HRESULT GetRoot(REFIID iid, void** object) = 0;
    virtual HRESULT Ping() = 0;

protected:
    ~IConnectionService() = default;
};
inline constexpr IID IID_IConnectionService = Com::guidFromText("{6A57BC17-686C-42B9-BC61-0D1FC9C844B1}");
} // namespace
ZELK_INTERFACE_ID(IConnectionService, IID_IConnectionService);

#define ZELK_RPC_ICONNECTIONSERVICE(M)                                                                                 \
    M(GetRoot, In<IID>, OutIid<0>)                                                                                     \
    M(Ping)
ZELK_RPC_INTERFACE(IConnectionService, ZELK_RPC_ICONNECTIONSERVICE);
ZELK_RPC_REMOTING(IConnectionService);

namespace Com::Rpc {

// --- Pieces of a connection ---------------------------------------------------------------

void writeErrorInfo(Writer& out, IErrorInfo* info)
{
    GUID guid{};
    OwnedBstr source, description, helpFile;
    DWORD context = 0;
    info->GetGUID(&guid);
    info->GetSource(&source);
    info->GetDescription(&description);
    info->GetHelpFile(&helpFile);
    info->GetHelpContext(&context);
    out.guid(guid);
    writeBstr(out, source.get());
    writeBstr(out, description.get());
    writeBstr(out, helpFile.get());
    out.u32(context);
}

Ref<IErrorInfo> readErrorInfo(Reader& in)
{
    const GUID guid = in.guid();
    const OwnedBstr source(readBstr(in));
    const OwnedBstr description(readBstr(in));
    const OwnedBstr helpFile(readBstr(in));
    const DWORD context = in.u32();
    Ref<ICreateErrorInfo> made;
    if (FAILED(CreateErrorInfo(&made))) {
        fail(E_OUTOFMEMORY);
    }
    made->SetGUID(guid);
    made->SetSource(source.get());
    made->SetDescription(description.get());
    made->SetHelpFile(helpFile.get());
    made->SetHelpContext(context);
    return Com::query<IErrorInfo>(made.get());
}

// The object behind id 0: the root and a round trip.
class Connection::Service final : public IConnectionService {
public:
    explicit Service(IUnknown* root) : m_root(root) {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_IConnectionService) {
            *object = static_cast<IConnectionService*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The service lives as long as its connection.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    HRESULT GetRoot(REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        Ref<IUnknown> root;
        {
            platform::LockGuard lock(m_mutex);
            root = m_root;
        }
        if (!root) {
            return E_NOINTERFACE;
        }
        return root->QueryInterface(iid, object);
    }
    HRESULT Ping() override { return S_OK; }

    void dropRoot()
    {
        Ref<IUnknown> root; // let go of after the lock
        platform::LockGuard lock(m_mutex);
        root = std::move(m_root);
    }

private:
    platform::Lock m_mutex{"the connection service's lock"};
    Ref<IUnknown> m_root ZELK_GUARDED_BY(m_mutex);
};

// --- Proxies --------------------------------------------------------------------------------

HRESULT ProxyManager::localInterface(REFIID iid, void** object, bool askPeer)
{
    if (iid == IID_IUnknown || iid == proxyMarkerIid) {
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }
    if (void* found = find(iid)) {
        *object = found;
        return S_OK;
    }
    const InterfaceInfo* info = findInterface(iid);
    if (info == nullptr) {
        return E_NOINTERFACE;
    }
    if (askPeer) {
        HRESULT hr = m_connection->queryRemote(m_objectId, iid);
        if (FAILED(hr)) {
            return hr;
        }
    }
    try {
        std::unique_ptr<InterfaceProxyBase> made(info->makeProxy(this, *m_connection, m_objectId));
        platform::LockGuard lock(m_mutex);
        for (auto& [id, proxy] : m_interfaces) {
            if (id == iid) { // made meanwhile on another thread
                AddRef();
                *object = proxy->pointer();
                return S_OK;
            }
        }
        m_interfaces.emplace_back(iid, std::move(made));
        AddRef();
        *object = m_interfaces.back().second->pointer();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void* ProxyManager::find(REFIID iid)
{
    platform::LockGuard lock(m_mutex);
    for (auto& [id, proxy] : m_interfaces) {
        if (id == iid) {
            AddRef();
            return proxy->pointer();
        }
    }
    return nullptr;
}

// --- MarshalContext -------------------------------------------------------------------------

void MarshalContext::writeInterface(Writer& out, REFIID iid, IUnknown* object)
{
    m_connection.writeInterface(*this, out, iid, object);
}

void MarshalContext::readInterface(Reader& in, REFIID iid, void** object)
{
    m_connection.readInterface(in, iid, object);
}

void MarshalContext::rollback() noexcept
{
    for (uint64_t id : m_exported) {
        m_connection.unexport(id, 1);
    }
    m_exported.clear();
}

void MarshalContext::hold(uint64_t bytes)
{
    if (!m_connection.holdBytes(bytes)) {
        fail(E_OUTOFMEMORY);
    }
    m_held += bytes;
}

MarshalContext::~MarshalContext()
{
    m_connection.giveBackBytes(m_held);
}

// --- The process's connections ---------------------------------------------------------------

namespace {

// Every connection of the process, and whether the process ends its calls.
struct AllConnections {
    platform::Lock mutex{"the connections' lock"};
    std::vector<std::weak_ptr<Connection>> connections ZELK_GUARDED_BY(mutex);
    platform::Condition callsEnded;
};
AllConnections& allConnections()
{
    static auto* all = new AllConnections; // used until the process ends
    return *all;
}
std::atomic<bool> g_ending{false};
std::atomic<size_t> g_runningCalls{0}; // incoming calls that run, on all connections

void addConnection(const std::shared_ptr<Connection>& connection)
{
    static const bool atExit = [] {
        std::atexit([] { endConnections(); });
        Com::setApartmentEndHook(&endApartmentOfThisThread);
        return true;
    }();
    (void)atExit;
    AllConnections& all = allConnections();
    platform::LockGuard lock(all.mutex);
    std::erase_if(all.connections, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
    all.connections.push_back(connection);
}

void incomingCallEnded()
{
    if (g_runningCalls.fetch_sub(1, std::memory_order_acq_rel) == 1 && g_ending.load(std::memory_order_acquire)) {
        AllConnections& all = allConnections();
        platform::LockGuard lock(all.mutex);
        all.callsEnded.notifyAll();
    }
}

thread_local std::optional<std::chrono::steady_clock::time_point> t_deadline;
thread_local size_t t_unsentCalls = 0; // calls of the thread refused at their limit, never sent

// An incoming call runs without the limit of the thread it runs on: a callback that a
// single-threaded thread takes while it waits inside a call of its own makes its calls under
// its own limits, not under the waiting call's.
class WithoutDeadline {
public:
    WithoutDeadline() : m_outer(std::exchange(t_deadline, std::nullopt)) {}
    ~WithoutDeadline() { t_deadline = m_outer; }
    WithoutDeadline(const WithoutDeadline&) = delete;
    WithoutDeadline& operator=(const WithoutDeadline&) = delete;

private:
    const std::optional<std::chrono::steady_clock::time_point> m_outer;
};

// What a single-threaded thread waits on inside its calls, besides its queue: the eventfd
// that its replies set, and the UI layer's descriptor.
struct CallWait {
    platform::UniqueFd replies;
    int uiDescriptor = -1;
    std::function<void()> ui;
};
thread_local CallWait t_callWait;

// Makes the thread's reply eventfd on its first call; false when it cannot be made.
bool openCallWait()
{
    if (!t_callWait.replies) {
        t_callWait.replies.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    }
    return static_cast<bool>(t_callWait.replies);
}

std::vector<std::shared_ptr<Connection>> liveConnections()
{
    AllConnections& all = allConnections();
    std::vector<std::shared_ptr<Connection>> live;
    platform::LockGuard lock(all.mutex);
    for (const auto& weak : all.connections) {
        if (auto connection = weak.lock()) {
            live.push_back(std::move(connection));
        }
    }
    return live;
}

// The owner of what the calling thread marshals: itself when it is single-threaded (with its
// queue made, so that the calls posted to it before it first waits are kept).
DWORD apartmentOwner()
{
    if (Com::currentApartment() != Com::ApartmentKind::SingleThreaded) {
        return 0;
    }
    platform::makeThreadQueue();
    return GetCurrentThreadId();
}

} // namespace

void setCallWaitHook(int descriptor, std::function<void()> run)
{
    t_callWait.uiDescriptor = run ? descriptor : -1;
    t_callWait.ui = std::move(run);
}

void endApartmentOfThisThread()
{
    try {
        const DWORD owner = GetCurrentThreadId();
        for (const auto& connection : liveConnections()) {
            connection->endApartment(owner);
        }
    } catch (const std::bad_alloc&) { // the objects stay until their connections end
    }
}

void Connection::endApartment(DWORD owner)
{
    std::vector<Ref<IUnknown>> gone; // let go of here, after the lock
    platform::LockGuard lock(m_mutex);
    m_exports.endApartment(owner, gone);
}

void Connection::letGo(std::unique_ptr<ExportTable::Entry> entry) noexcept
{
    if (entry == nullptr) {
        return;
    }
    const DWORD owner = entry->owner;
    if (owner != 0 && !entry->ended && owner != GetCurrentThreadId()) {
        try {
            auto shared = std::make_shared<std::unique_ptr<ExportTable::Entry>>(std::move(entry));
            if (platform::postTask(owner, [shared] { shared->reset(); })) {
                return;
            }
            entry = std::move(*shared);
        } catch (const std::bad_alloc&) {
            // No memory to hand the entry to its thread: it is let go of here instead, as below.
        }
    }
    entry.reset(); // here: a multithreaded object, or its thread has no queue any more
}

bool processEndsCalls()
{
    return g_ending.load(std::memory_order_acquire);
}

bool endConnections(std::chrono::milliseconds limit)
{
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + limit;
    g_ending.store(true, std::memory_order_release);
    AllConnections& all = allConnections();
    // The calls that run now have half the limit to end while their connections are open, so
    // that their answers reach their callers (the call whose work ended the process's work is
    // often among them); the close then fails what still waits on a peer, and the rest of the
    // limit is theirs to unwind.
    {
        platform::ConditionGuard lock(all.mutex);
        while (g_runningCalls.load() != 0 &&
               lock.waitUntil(all.callsEnded, start + limit / 2) != std::cv_status::timeout) {
        }
    }
    std::vector<std::shared_ptr<Connection>> live = liveConnections();
    for (const auto& connection : live) {
        connection->markClosed();
    }
    bool ended = true;
    for (const auto& connection : live) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        ended = connection->waitClosed(static_cast<DWORD>(std::max<int64_t>(left.count(), 0))) && ended;
    }
    live.clear();
    platform::ConditionGuard lock(all.mutex);
    while (g_runningCalls.load() != 0 && lock.waitUntil(all.callsEnded, until) != std::cv_status::timeout) {
    }
    return g_runningCalls.load() == 0 && ended;
}

CallDeadline::CallDeadline(std::chrono::milliseconds limit) : m_outer(t_deadline), m_unsentBefore(t_unsentCalls)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    if (!t_deadline || end < *t_deadline) {
        t_deadline = end;
    }
}

CallDeadline::~CallDeadline()
{
    t_deadline = m_outer;
}

std::optional<std::chrono::steady_clock::time_point> CallDeadline::current()
{
    return t_deadline;
}

size_t CallDeadline::unsentCalls() const
{
    return t_unsentCalls - m_unsentBefore;
}

HRESULT whenPeerAnswers(IUnknown* proxy, std::function<void()> answered)
{
    Ref<IUnknown> marker;
    if (proxy == nullptr || FAILED(proxy->QueryInterface(proxyMarkerIid, reinterpret_cast<void**>(&marker))) ||
        !marker) {
        return E_INVALIDARG;
    }
    Connection& connection = static_cast<ProxyManager*>(marker.get())->connection();
    platform::LockGuard lock(connection.m_mutex);
    if (connection.m_life != Connection::Life::Open || !connection.m_peerSilent) {
        return S_FALSE;
    }
    try {
        connection.m_answerWaiters.push_back(std::move(answered));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT notifyWhenClosed(IUnknown* proxy, DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    Ref<IUnknown> marker;
    if (proxy == nullptr || FAILED(proxy->QueryInterface(proxyMarkerIid, reinterpret_cast<void**>(&marker))) ||
        !marker) {
        return E_INVALIDARG;
    }
    Connection& connection = static_cast<ProxyManager*>(marker.get())->connection();
    {
        platform::LockGuard lock(connection.m_mutex);
        if (connection.m_life == Connection::Life::Open) {
            try {
                connection.m_closeNotices.push_back({threadId, message, wParam, lParam});
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
            return S_OK;
        }
    }
    PostThreadMessageW(threadId, message, wParam, lParam);
    return S_OK;
}

void Connection::postCloseNotices() noexcept
{
    std::vector<CloseNotice> notices;
    {
        platform::LockGuard lock(m_mutex);
        notices.swap(m_closeNotices);
    }
    for (const CloseNotice& notice : notices) {
        PostThreadMessageW(notice.threadId, notice.message, notice.wParam, notice.lParam);
    }
}

// --- The processes at the other end ----------------------------------------------------------

namespace {

// The open connections to each other process, and the watches waiting for a process's last one
// to close. Its lock is the innermost of the layer: nothing is called while it is held.
struct ProcessWatches {
    struct Watch {
        DWORD process;
        std::function<void()> gone;
    };
    platform::Lock mutex{"the process watches' lock"};
    std::unordered_map<DWORD, size_t> open ZELK_GUARDED_BY(mutex);
    std::unordered_map<uint64_t, Watch> watches ZELK_GUARDED_BY(mutex);
    uint64_t lastCookie ZELK_GUARDED_BY(mutex) = 0;
    std::chrono::steady_clock::time_point lastGone ZELK_GUARDED_BY(mutex){};
};
ProcessWatches& processWatches()
{
    static auto* watches = new ProcessWatches; // used until the process ends
    return *watches;
}

// Runs a watch's function, or a waiter's of whenPeerAnswers, on a thread of the pool (a thread of
// its own when the pool has none).
void runGone(std::function<void()> gone) noexcept
{
    try {
        if (ThreadPool::shared()->submit(gone)) {
            return;
        }
        std::thread(std::move(gone)).detach();
    } catch (...) { // no thread to be had: the watch is lost
    }
}

} // namespace

void Connection::runAnswerWaiters(std::vector<std::function<void()>>& waiters) noexcept
{
    for (std::function<void()>& answered : waiters) {
        runGone(std::move(answered));
    }
    waiters.clear();
}

namespace {

// The process at the other end of a socket, or 0.
DWORD peerProcessOf(int descriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials ||
        credentials.pid <= 0) {
        return 0;
    }
    return static_cast<DWORD>(credentials.pid);
}

void processConnectionOpened(DWORD process)
{
    if (process == 0) {
        return;
    }
    ProcessWatches& all = processWatches();
    platform::LockGuard lock(all.mutex);
    ++all.open[process];
}

// A connection to the process has closed (once per connection): when it was the last, its
// watches run.
void processConnectionClosed(DWORD process) noexcept
{
    if (process == 0) {
        return;
    }
    ProcessWatches& all = processWatches();
    std::vector<std::function<void()>> gone;
    {
        platform::LockGuard lock(all.mutex);
        const auto found = all.open.find(process);
        if (found == all.open.end() || --found->second > 0) {
            return;
        }
        all.open.erase(found);
        all.lastGone = std::chrono::steady_clock::now();
        for (auto it = all.watches.begin(); it != all.watches.end();) {
            if (it->second.process == process) {
                try {
                    gone.push_back(std::move(it->second.gone));
                } catch (const std::bad_alloc&) { // lost with the watch
                }
                it = all.watches.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& function : gone) {
        runGone(std::move(function));
    }
}

// The connection whose incoming call this thread runs, the innermost one.
thread_local const Connection* t_callingConnection = nullptr;

class CallingConnection {
public:
    explicit CallingConnection(const Connection& connection) : m_outer(std::exchange(t_callingConnection, &connection))
    {}
    ~CallingConnection() { t_callingConnection = m_outer; }
    CallingConnection(const CallingConnection&) = delete;
    CallingConnection& operator=(const CallingConnection&) = delete;

private:
    const Connection* const m_outer;
};

} // namespace

DWORD callingProcessId()
{
    return t_callingConnection != nullptr ? t_callingConnection->m_peerProcess : 0;
}

uint64_t watchProcessConnections(DWORD processId, std::function<void()> gone)
{
    if (processId == 0) {
        return 0;
    }
    ProcessWatches& all = processWatches();
    uint64_t cookie = 0;
    {
        platform::LockGuard lock(all.mutex);
        cookie = ++all.lastCookie;
        if (all.open.count(processId) != 0) {
            all.watches.emplace(cookie, ProcessWatches::Watch{processId, std::move(gone)});
            return cookie;
        }
    }
    runGone(std::move(gone)); // no connection leads there (any more)
    return cookie;
}

ConnectedProcesses connectedProcesses()
{
    const auto self = static_cast<DWORD>(::getpid());
    ProcessWatches& all = processWatches();
    platform::LockGuard lock(all.mutex);
    return {all.open.size() - all.open.count(self), all.lastGone};
}

void cancelProcessWatch(uint64_t cookie)
{
    std::function<void()> dropped; // let go of after the lock
    ProcessWatches& all = processWatches();
    platform::LockGuard lock(all.mutex);
    const auto found = all.watches.find(cookie);
    if (found != all.watches.end()) {
        dropped = std::move(found->second.gone);
        all.watches.erase(found);
    }
}

// --- Connection -----------------------------------------------------------------------------

Connection::Connection(int descriptor, int events, int stop, const ConnectionOptions& options)
    : m_descriptor(descriptor),
      m_events(events),
      m_stop(stop),
      m_peerProcess(peerProcessOf(descriptor)),
      m_pool(options.pool != nullptr ? options.pool : ThreadPool::shared()),
      m_service(std::make_unique<Service>(options.root)),
      m_reading(events, descriptor, InputLimits{options.stallLimit, options.awaitsFirstFrame}),
      m_maxRunningCalls(options.maxRunningCalls),
      m_refusal(options.refusal),
      m_refusalText(options.refusalText),
      m_maxHeldBytes(options.maxHeldBytes)
{
    processConnectionOpened(m_peerProcess); // last: a constructor that throws counts nothing
}

Connection::~Connection()
{
    if ((m_descriptorUse.load(std::memory_order_acquire) & descriptorsGone) == 0) {
        closeDescriptors();
    }
}

// The threads that use the descriptors share their plain numbers (DescriptorUse says when the
// last of them is done), so they are closed here, once: when given back or with the connection.
void Connection::closeDescriptors()
{
    for (const int descriptor : {m_descriptor, m_events, m_stop}) {
        ::close(descriptor); // plain numbers shared with the I/O threads (see above)
    }
}

Connection::DescriptorUse::DescriptorUse(Connection& connection)
    : m_connection(connection), m_held([&] {
          uint32_t use = connection.m_descriptorUse.load(std::memory_order_acquire);
          do {
              if ((use & descriptorsGone) != 0) {
                  return false;
              }
          } while (!connection.m_descriptorUse.compare_exchange_weak(use, use + 1, std::memory_order_acq_rel));
          return true;
      }())
{}

Connection::DescriptorUse::~DescriptorUse()
{
    if (m_held) {
        m_connection.stopUsingDescriptors();
    }
}

void Connection::stopUsingDescriptors()
{
    uint32_t use = m_descriptorUse.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (use == descriptorsRetired &&
        m_descriptorUse.compare_exchange_strong(use, descriptorsRetired | descriptorsGone, std::memory_order_acq_rel)) {
        giveBackDescriptors();
    }
}

void Connection::retireDescriptors()
{
    uint32_t use = m_descriptorUse.fetch_or(descriptorsRetired, std::memory_order_acq_rel) | descriptorsRetired;
    if (use == descriptorsRetired &&
        m_descriptorUse.compare_exchange_strong(use, descriptorsRetired | descriptorsGone, std::memory_order_acq_rel)) {
        giveBackDescriptors();
    }
}

void Connection::giveBackDescriptors()
{
    m_reading.retire();
    closeDescriptors();
}

std::shared_ptr<Connection> Connection::open(int descriptor, const ConnectionOptions& options)
{
    platform::UniqueFd socket(descriptor);          // closed on every failure below
    if (g_ending.load(std::memory_order_acquire)) { // the process ends its calls
        return nullptr;
    }
    // Blocking (a waiting caller sleeps in recv) and not inherited by programs started later.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0) {
        return nullptr;
    }
    platform::UniqueFd events(::epoll_create1(EPOLL_CLOEXEC));
    platform::UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    epoll_event socketEvent{};
    socketEvent.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    socketEvent.data.u64 = socketEventTag;
    epoll_event stopEvent{};
    stopEvent.events = EPOLLIN;
    stopEvent.data.u64 = stopEventTag;
    if (!events || !stop || ::epoll_ctl(events.get(), EPOLL_CTL_ADD, descriptor, &socketEvent) != 0 ||
        ::epoll_ctl(events.get(), EPOLL_CTL_ADD, stop.get(), &stopEvent) != 0) {
        return nullptr;
    }
    std::shared_ptr<Connection> connection;
    try {
        connection.reset(new Connection(descriptor, events.get(), stop.get(), options));
    } catch (...) {
        return nullptr;
    }
    // The connection owns the three from here.
    (void)socket.release();
    (void)events.release();
    (void)stop.release();
    try {
        Watchdog::add(connection);
        addConnection(connection);
        if (connection->m_pool->submit([connection] { connection->watchLoop(0, false); })) {
            return connection;
        }
    } catch (...) {
        // The caller is told: no connection comes back, and the close below undoes what was done.
    }
    connection->close();
    return nullptr;
}

std::pair<std::shared_ptr<Connection>, std::shared_ptr<Connection>>
Connection::openPair(const ConnectionOptions& first, const ConnectionOptions& second)
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        return {};
    }
    platform::UniqueFd secondSocket(sockets[1]);
    auto a = open(sockets[0], first); // takes the first socket, also when it fails
    if (a == nullptr) {
        return {};
    }
    auto b = open(secondSocket.release(), second);
    if (b == nullptr) {
        a->close();
        return {};
    }
    return {a, b};
}

HRESULT Connection::getRoot(REFIID iid, void** object)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    Ref<IConnectionService> service;
    HRESULT hr = serviceProxy(reinterpret_cast<void**>(&service));
    if (FAILED(hr)) {
        return hr;
    }
    return service->GetRoot(iid, object);
}

HRESULT Connection::ping()
{
    Ref<IConnectionService> service;
    HRESULT hr = serviceProxy(reinterpret_cast<void**>(&service));
    if (FAILED(hr)) {
        return hr;
    }
    return service->Ping();
}

HRESULT Connection::serviceProxy(void** service)
{
    try {
        Ref<ProxyManager> manager;
        manager.attach(new ProxyManager(shared_from_this(), 0, false));
        return manager->localInterface(IID_IConnectionService, service, false);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

namespace {
// The connections whose clean-up this thread runs, innermost first: a close() from inside it
// does not wait.
struct Finishing {
    const Connection* connection;
    const Finishing* outer;
};
thread_local const Finishing* t_finishing = nullptr;
} // namespace

void Connection::close()
{
    markClosed();
    for (const Finishing* at = t_finishing; at != nullptr; at = at->outer) {
        if (at->connection == this) {
            return;
        }
    }
    platform::ConditionGuard lock(m_mutex);
    while (m_life != Life::Closed) {
        lock.wait(m_lifeChanged);
    }
}

void Connection::markClosed() noexcept
{
    std::unordered_map<uint32_t, PendingCall*> pending;
    {
        platform::LockGuard lock(m_mutex);
        if (m_life != Life::Open) {
            return;
        }
        m_life = Life::Closing;
        pending.swap(m_pending);
        m_late.clear();
        m_released = m_exports.takeAll();
    }
    ::shutdown(m_descriptor, SHUT_RDWR); // a reader sees the end; sends fail from now on
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t woken = ::write(m_stop, &one, sizeof one); // the watcher ends
    for (auto& [id, call] : pending) {
        call->hr = RPC_E_DISCONNECTED;
        call->complete();
    }
    postCloseNotices();
    processConnectionClosed(m_peerProcess);
    // Letting go of the objects runs their code: on a thread of its own, never inside a call or
    // a send of the thread that found the connection ended.
    std::shared_ptr<Connection> self;
    try {
        self = shared_from_this();
    } catch (const std::bad_weak_ptr&) { // still being made (open failed): nothing else runs
        finishClose();
        return;
    }
    try {
        if (m_pool->submit([self] { self->finishClose(); })) {
            return;
        }
        std::thread([self] { self->finishClose(); }).detach();
    } catch (...) {
        finishClose(); // no thread to be had: here, as a last resort
    }
}

void Connection::finishClose() noexcept
{
    const Finishing finishing{this, t_finishing};
    t_finishing = &finishing;
    ExportTable::Entries released;
    std::vector<std::function<void()>> answerWaiters; // they learn of the end
    {
        platform::LockGuard lock(m_mutex);
        released.swap(m_released);
        answerWaiters.swap(m_answerWaiters);
    }
    runAnswerWaiters(answerWaiters);
    for (auto& [id, entry] : released) {
        letGo(std::move(entry)); // an object of a single-threaded thread: on that thread
    }
    released.clear();
    m_service->dropRoot();
    {
        platform::LockGuard lock(m_mutex);
        ZELK_RPC_CHECK(m_life == Life::Closing, "the clean-up of a close runs once");
        ZELK_RPC_CHECK(m_pending.empty() && m_exports.size() == 0 && m_released.empty(),
                       "a call waits or an object is exported after the close began");
        m_life = Life::Closed;
    }
    retireDescriptors();
    m_lifeChanged.notifyAll();
    t_finishing = finishing.outer;
}

bool Connection::isClosed() const
{
    platform::LockGuard lock(m_mutex);
    return m_life != Life::Open;
}

void Connection::callEnded() noexcept
{
    // Sequentially consistent with the waiter's count: either it sees zero calls, or this sees
    // the waiter and wakes it under the lock it waits with.
    if (m_runningCalls.fetch_sub(1) == 1 && m_callWaiters.load() > 0) {
        platform::LockGuard lock(m_mutex);
        m_lifeChanged.notifyAll();
    }
}

bool Connection::waitCallsEnded(DWORD milliseconds)
{
    m_callWaiters.fetch_add(1);
    platform::ConditionGuard lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (m_runningCalls.load() != 0) {
        if (milliseconds == INFINITE) {
            lock.wait(m_lifeChanged);
        } else if (lock.waitUntil(m_lifeChanged, deadline) == std::cv_status::timeout) {
            break;
        }
    }
    m_callWaiters.fetch_sub(1);
    return m_runningCalls.load() == 0;
}

bool Connection::waitClosed(DWORD milliseconds)
{
    platform::ConditionGuard lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (m_life != Life::Closed) {
        if (milliseconds == INFINITE) {
            lock.wait(m_lifeChanged);
        } else if (lock.waitUntil(m_lifeChanged, deadline) == std::cv_status::timeout) {
            break;
        }
    }
    return m_life == Life::Closed;
}

size_t Connection::exportedObjects() const
{
    platform::LockGuard lock(m_mutex);
    return m_exports.size();
}

size_t Connection::importedObjects() const
{
    platform::LockGuard lock(m_mutex);
    return m_proxies.size();
}

// --- Outgoing calls -------------------------------------------------------------------------

HRESULT Connection::call(uint64_t objectId, REFIID iid, uint32_t slot,
                         FunctionRef<void(MarshalContext&, Writer&)> request,
                         FunctionRef<void(MarshalContext&, Reader&)> reply, bool& outsRead)
{
    outsRead = false;
    const std::optional<Clock::time_point> deadline = CallDeadline::current();
    MarshalContext context(*this);
    Writer frame(256);
    PendingCall pending(reply);
    uint32_t callId = 0;
    try {
        frame.buffer().resize(Frame::prefixSize + Frame::commonSize);
        frame.u64(objectId);
        frame.guid(iid);
        frame.u32(slot);
        request(context, frame);
        platform::LockGuard lock(m_mutex);
        if (m_life != Life::Open) {
            fail(RPC_E_DISCONNECTED);
        }
        if (deadline && (m_peerSilent || Clock::now() >= *deadline)) {
            ++t_unsentCalls;
            fail(RPC_E_TIMEOUT);
        }
        callId = nextCallIdLocked();
        m_pending.emplace(callId, &pending);
        Frame::writeCommon(frame.buffer(), Frame::kindCall, 0, callId);
    } catch (const Failure& failure) {
        context.rollback();
        return failure.hr;
    } catch (const std::bad_alloc&) {
        context.rollback();
        return E_OUTOFMEMORY;
    }
    // The reading is taken before the request goes, so that the reply finds the caller reading.
    // While the request goes out the caller counts as running: should the send block (the peer
    // not reading, its own reader perhaps blocked sending to this side), the watchdog hands the
    // reading on.
    bool answered;
    if (Com::currentApartment() == Com::ApartmentKind::SingleThreaded && openCallWait()) {
        // A single-threaded caller leaves the reading to others and takes the calls posted to
        // it while it waits.
        pending.notify = t_callWait.replies.get();
        if (!send(frame.buffer())) {
            markClosed(); // fails the pending call
        }
        answered = waitReplyRunningTasks(pending, deadline);
    } else {
        const ReadingRole::ThreadScope outerReading; // what this thread read before, given back after
        const Wait wait = beginWait();
        m_reading.startRunning();
        if (!send(frame.buffer())) {
            markClosed(); // fails the pending call
        }
        answered = waitReply(pending, wait, deadline);
    }
    if (!answered) {
        platform::ConditionGuard lock(m_mutex);
        if (m_pending.erase(callId) != 0) {
            // Given up: its reply is discarded when it comes; what the request carried stays
            // with the peer, which may have read it.
            m_peerSilent = true;
            try {
                m_late.insert(callId);
            } catch (const std::bad_alloc&) { // the reply's references stay until the end
            }
            SetErrorInfo(0, nullptr);
            return RPC_E_TIMEOUT;
        }
        lock.unlock();
        pending.wake.wait(); // the reply is being read: it completes the call
    }
    if (pending.argumentsUnread) {
        context.rollback(); // the peer never took the references the request carried
    }
    SetErrorInfo(0, pending.errorInfo.get());
    outsRead = pending.outsRead;
    return pending.hr;
}

bool Connection::waitReplyRunningTasks(PendingCall& pending, const std::optional<Clock::time_point>& deadline)
{
    while (!pending.done.load(std::memory_order_acquire)) {
        pollfd descriptors[2] = {{pending.notify, POLLIN, 0}, {t_callWait.uiDescriptor, POLLIN, 0}};
        DWORD milliseconds = INFINITE;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            milliseconds = static_cast<DWORD>(std::min<int64_t>(left.count(), INFINITE - 1));
        }
        const size_t count = t_callWait.uiDescriptor >= 0 ? 2 : 1;
        const DWORD got = platform::waitRunningTasks({descriptors, count}, milliseconds);
        if (got == WAIT_OBJECT_0 + 1) {
            uint64_t value;
            [[maybe_unused]] ssize_t read = ::read(pending.notify, &value, sizeof value); // one for all replies
        } else if (got == WAIT_OBJECT_0 + 2 && t_callWait.ui) {
            const std::function<void()> ui = t_callWait.ui; // it may change the hook
            ui();
        }
    }
    pending.wake.wait(); // the completing thread's last touch of the call
    return true;
}

uint32_t Connection::nextCallIdLocked()
{
    // Ids wrap; one still waiting for its reply (a call may wait without limit) is skipped.
    do {
        ++m_lastCallId;
    } while (m_lastCallId == 0 || m_pending.count(m_lastCallId) != 0 || m_late.count(m_lastCallId) != 0);
    return m_lastCallId;
}

bool Connection::holdBytes(uint64_t bytes)
{
    return takeWithin<uint64_t>(m_heldBytes, bytes, m_maxHeldBytes);
}

void Connection::giveBackBytes(uint64_t bytes)
{
    if (bytes != 0) {
        m_heldBytes.fetch_sub(bytes, std::memory_order_relaxed);
    }
}

bool Connection::send(std::vector<uint8_t>& frame)
{
    Frame::put(frame.data(), static_cast<uint32_t>(frame.size() - Frame::prefixSize));
    const DescriptorUse use(*this);
    if (!use) {
        return false;
    }
    platform::LockGuard lock(m_sendMutex);
    size_t at = 0;
    while (at < frame.size()) {
        const ssize_t sent = ::send(m_descriptor, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
        if (sent >= 0) {
            at += static_cast<size_t>(sent);
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

void Connection::sendRelease(uint64_t objectId, uint64_t count)
{
    std::vector<uint8_t> frame(Frame::releaseHeaderSize + 16);
    Frame::writeCommon(frame, Frame::kindRelease, 0, 0);
    uint8_t* at = frame.data() + Frame::prefixSize + Frame::commonSize;
    Frame::put(at, uint32_t{1});
    Frame::put(at + 4, objectId);
    Frame::put(at + 12, count);
    if (!send(frame)) {
        markClosed();
    }
}

void Connection::sendReleases(const std::vector<uint64_t>& objectIds)
{
    if (objectIds.empty()) {
        return;
    }
    std::vector<uint8_t> frame(Frame::releaseHeaderSize + 16 * objectIds.size());
    Frame::writeCommon(frame, Frame::kindRelease, 0, 0);
    uint8_t* at = frame.data() + Frame::prefixSize + Frame::commonSize;
    Frame::put(at, static_cast<uint32_t>(objectIds.size()));
    at += 4;
    for (uint64_t id : objectIds) {
        Frame::put(at, id);
        Frame::put(at + 8, uint64_t{1});
        at += 16;
    }
    if (!send(frame)) {
        markClosed();
    }
}

bool Connection::postCall(DWORD owner, uint32_t callId, std::vector<uint8_t>& body)
{
    // Should the thread's queue end before the call runs, the call is answered as refused.
    struct Posted {
        std::shared_ptr<Connection> connection;
        uint32_t callId;
        std::vector<uint8_t> body;
        bool ran = false;
        ~Posted()
        {
            if (ran) {
                return;
            }
            connection->refuseCall(callId, RPC_E_DISCONNECTED);
            connection->giveBackBytes(body.size());
            connection->callEnded();
            incomingCallEnded();
        }
    };
    auto posted = std::make_shared<Posted>(); // made in place: a copy would answer for it
    posted->connection = shared_from_this();
    posted->callId = callId;
    posted->body = std::move(body);
    if (!platform::postTask(owner, [posted] {
            posted->ran = true;
            posted->connection->runCall(posted->callId, std::move(posted->body), true);
        })) {
        posted->ran = true; // not posted: the caller answers
        body = std::move(posted->body);
        return false;
    }
    return true;
}

// One incoming call as runCall runs it: what it reads, the reply it builds and the references
// marshaled each way. A member class, so that its steps reach the connection's tables.
struct Connection::IncomingCall {
    IncomingCall(Connection& connection, uint32_t callId, const std::vector<uint8_t>& body)
        : connection(connection),
          callId(callId),
          in(body.data(), body.size()),
          inContext(connection),
          outContext(connection)
    {}

    // The callee named by the request's head.
    struct Header {
        uint64_t objectId;
        IID iid;
        uint32_t slot;
    };
    Header readHeader();
    // The single-threaded thread that runs the object's calls (0 when any thread may), and
    // whether the object's entry has ended.
    struct Home {
        DWORD owner = 0;
        bool ended = false;
    };
    Home homeOf(uint64_t objectId) const;
    // Calls the callee; the stub replies through sendReply when the call succeeded.
    HRESULT dispatch(const Header& header);
    // The exported interface the call goes to (target and info null when none, with the
    // reason when it is not the interface's absence).
    HRESULT findCallee(const Header& header, void*& target, const InterfaceInfo*& info);
    // The reply: the result, the error information of the thread, and with outs, the [out]
    // values written and the objects they exported.
    void sendReply(HRESULT hr, bool outs);
    // The reply of a call that failed before its stub replied: what it exported is taken back.
    void replyWithoutOuts(HRESULT hr) noexcept;

    Connection& connection;
    const uint32_t callId;
    Reader in;
    Writer reply{256};
    MarshalContext inContext;
    MarshalContext outContext;
    bool replied = false;
    bool argumentsRead = false;
    Ref<IUnknown> held; // the callee, against a release that arrives during the call
};

namespace {

// The result that a call's failure (the exception being handled) answers; nothing escapes into
// the reading.
HRESULT resultOfFailure() noexcept
{
    try {
        throw;
    } catch (const Failure& failure) {
        return failure.hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return RPC_E_SERVERFAULT;
    }
}

} // namespace

void Connection::runCall(uint32_t callId, std::vector<uint8_t> body, bool onOwner)
{
    // The call counts as running until it has answered (or it was handed to the thread of its
    // object); the bytes of its request are held until they are let go of, at the latest then.
    uint64_t heldBytes = body.size();
    platform::ScopeExit running([this, &heldBytes] {
        giveBackBytes(heldBytes);
        callEnded();
        incomingCallEnded();
    });
    if (!onOwner) {
        g_runningCalls.fetch_add(1, std::memory_order_acq_rel);
    }
    const WithoutDeadline callersLimitStaysOutside;
    const CallingConnection calling(*this);

    IncomingCall call(*this, callId, body);
    HRESULT hr = S_OK;
    SetErrorInfo(0, nullptr);
    try {
        call.reply.buffer().resize(Frame::replyHeaderSize);
        const IncomingCall::Header header = call.readHeader();
        const IncomingCall::Home home = call.homeOf(header.objectId);
        // An object of a single-threaded thread is called on that thread.
        if (!home.ended && home.owner != 0 && home.owner != GetCurrentThreadId()) {
            if (postCall(home.owner, callId, body)) {
                running.dismiss();
                return;
            }
            hr = RPC_E_DISCONNECTED; // the thread has no queue any more
        } else {
            hr = home.ended ? RPC_E_DISCONNECTED : call.dispatch(header);
        }
    } catch (...) {
        hr = resultOfFailure();
    }
    call.held.reset();
    if (!call.replied) {
        // Nothing reads the request any more (whatever its arguments held is gone with the
        // dispatch): it goes before the answer, so that a caller holding its answer holds no
        // memory here, however slow this thread is to return.
        std::vector<uint8_t>().swap(body);
        giveBackBytes(std::exchange(heldBytes, 0));
        call.replyWithoutOuts(hr);
    }
}

Connection::IncomingCall::Header Connection::IncomingCall::readHeader()
{
    Header header{};
    header.objectId = in.u64();
    header.iid = in.guid();
    header.slot = in.u32();
    return header;
}

Connection::IncomingCall::Home Connection::IncomingCall::homeOf(uint64_t objectId) const
{
    Home home;
    if (objectId != 0) {
        platform::LockGuard lock(connection.m_mutex);
        if (const ExportTable::Entry* entry = connection.m_exports.find(objectId)) {
            home.owner = entry->owner;
            home.ended = entry->ended;
        }
    }
    return home;
}

HRESULT Connection::IncomingCall::dispatch(const Header& header)
{
    if (header.iid == IID_IUnknown) {
        argumentsRead = header.slot == 0; // an interface id, nothing that holds a reference
        return header.slot == 0 ? connection.answerQuery(header.objectId, in) : RPC_E_INVALIDMETHOD;
    }
    void* target = nullptr;
    const InterfaceInfo* info = nullptr;
    const HRESULT hr = findCallee(header, target, info);
    if (target == nullptr || info == nullptr) {
        return SUCCEEDED(hr) ? E_NOINTERFACE : hr;
    }
    if (header.slot < 3 || header.slot - 3 >= info->methodCount) {
        return RPC_E_INVALIDMETHOD;
    }
    if (info->localOnly != nullptr && info->localOnly[header.slot - 3]) {
        return E_NOTIMPL; // never crosses: its arguments stay unread
    }
    argumentsRead = true;
    auto finish = [this](HRESULT result) { sendReply(result, true); };
    StubCall call{inContext, in, outContext, reply, finish};
    return info->dispatch(target, header.slot, call);
}

HRESULT Connection::IncomingCall::findCallee(const Header& header, void*& target, const InterfaceInfo*& info)
{
    if (header.objectId == 0) {
        if (header.iid == IID_IConnectionService) {
            target = static_cast<IConnectionService*>(connection.m_service.get());
            info = &Remoting<IConnectionService>::info();
        }
        return S_OK;
    }
    platform::LockGuard lock(connection.m_mutex);
    const ExportTable::Entry* entry = connection.m_exports.find(header.objectId);
    if (entry == nullptr) {
        // An ending connection has let go of its objects before its socket is shut: a call read
        // meanwhile is told the connection ended, not that its object went.
        return connection.m_life == Life::Open ? CO_E_OBJNOTCONNECTED : RPC_E_DISCONNECTED;
    }
    if (const ExportTable::Interface* found = entry->find(header.iid)) {
        target = found->pointer;
        info = found->info;
        held = found->unknown;
    }
    return S_OK;
}

void Connection::IncomingCall::sendReply(HRESULT hr, bool outs)
{
    replied = true;
    uint8_t flags = outs ? Frame::replyHasOuts : 0;
    Ref<IErrorInfo> error;
    if (GetErrorInfo(0, &error) == S_OK && error) {
        const size_t before = reply.size();
        try {
            writeErrorInfo(reply, error.get());
            flags |= Frame::replyHasErrorInfo;
        } catch (...) {
            reply.buffer().resize(before);
        }
    }
    if (!argumentsRead) {
        flags |= Frame::replyArgumentsUnread;
    }
    if (outs && !outContext.m_exported.empty()) {
        const size_t before = reply.size();
        try {
            for (uint64_t id : outContext.m_exported) {
                reply.u64(id);
            }
            reply.u32(static_cast<uint32_t>(outContext.m_exported.size()));
            flags |= Frame::replyListsExports;
        } catch (...) {
            reply.buffer().resize(before);
        }
    }
    Frame::writeCommon(reply.buffer(), Frame::kindReply, flags, callId);
    Frame::put(reply.data() + Frame::prefixSize + Frame::commonSize, hr);
    if (!connection.send(reply.buffer())) {
        connection.markClosed();
    }
}

void Connection::IncomingCall::replyWithoutOuts(HRESULT hr) noexcept
{
    outContext.rollback();
    try {
        reply.buffer().resize(Frame::replyHeaderSize);
        sendReply(hr, false);
    } catch (...) {
        connection.markClosed(); // no reply can be made: the caller learns it from the end
    }
}

void Connection::refuseConnection(uint32_t callId)
{
    try {
        Writer reply;
        reply.buffer().resize(Frame::replyHeaderSize);
        uint8_t flags = Frame::replyArgumentsUnread;
        Ref<ICreateErrorInfo> made;
        const OwnedBstr text(SysAllocString(platform::fromUtf8(m_refusalText).c_str()));
        if (!m_refusalText.empty() && SUCCEEDED(CreateErrorInfo(&made)) && text.get() != nullptr) {
            made->SetDescription(text.get());
            if (const Ref<IErrorInfo> info = Com::query<IErrorInfo>(made.get())) {
                writeErrorInfo(reply, info.get());
                flags |= Frame::replyHasErrorInfo;
            }
        }
        Frame::writeCommon(reply.buffer(), Frame::kindReply, flags, callId);
        Frame::put(reply.data() + Frame::prefixSize + Frame::commonSize, m_refusal);
        send(reply.buffer());
    } catch (...) {
        // The peer learns of the refusal from the end alone.
    }
    markClosed();
}

void Connection::refuseCall(uint32_t callId, HRESULT hr)
{
    std::vector<uint8_t> frame(Frame::replyHeaderSize);
    Frame::writeCommon(frame, Frame::kindReply, Frame::replyArgumentsUnread, callId);
    Frame::put(frame.data() + Frame::prefixSize + Frame::commonSize, hr);
    if (!send(frame)) {
        markClosed();
    }
}

HRESULT Connection::answerQuery(uint64_t objectId, Reader& in)
{
    const IID requested = in.guid();
    Ref<IUnknown> identity;
    {
        platform::LockGuard lock(m_mutex);
        const ExportTable::Entry* entry = m_exports.find(objectId);
        if (entry == nullptr) {
            return m_life == Life::Open ? CO_E_OBJNOTCONNECTED : RPC_E_DISCONNECTED;
        }
        if (entry->find(requested) != nullptr) {
            return S_OK;
        }
        identity = entry->identity;
    }
    const InterfaceInfo* info = requested == IID_IUnknown ? nullptr : findInterface(requested);
    if (info == nullptr && requested != IID_IUnknown) {
        return E_NOINTERFACE;
    }
    void* pointer = nullptr;
    HRESULT hr = identity->QueryInterface(requested, &pointer);
    identity.reset();
    if (FAILED(hr) || pointer == nullptr) {
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    Ref<IUnknown> unknown; // the reference that came with `pointer`, let go of after the lock
    unknown.attach(info != nullptr ? info->unknownOf(pointer) : static_cast<IUnknown*>(pointer));
    try {
        platform::LockGuard lock(m_mutex);
        m_exports.addInterface(objectId, requested, pointer, unknown, info);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// --- Object tables --------------------------------------------------------------------------

void Connection::writeInterface(MarshalContext& context, Writer& out, REFIID iid, IUnknown* object)
{
    if (object == nullptr) {
        out.u8(0);
        return;
    }
    // A proxy of this connection goes back as the owner's own object.
    if (Ref<IUnknown> marker;
        SUCCEEDED(object->QueryInterface(proxyMarkerIid, reinterpret_cast<void**>(&marker))) && marker) {
        const auto* proxy = static_cast<ProxyManager*>(marker.get());
        const bool ours = &proxy->connection() == this && proxy->listed();
        const uint64_t id = proxy->objectId();
        if (ours) {
            out.u8(2);
            out.u64(id);
            out.guid(iid);
            return;
        }
    }
    const InterfaceInfo* info = nullptr;
    if (iid != IID_IUnknown) {
        info = findInterface(iid);
        if (info == nullptr) {
            fail(E_NOINTERFACE);
        }
    }
    // What the table does not keep is let go of after the lock.
    Ref<IUnknown> identity;
    HRESULT hr = object->QueryInterface(&identity);
    if (FAILED(hr) || !identity) {
        fail(E_NOINTERFACE);
    }
    void* pointer = nullptr;
    hr = object->QueryInterface(iid, &pointer);
    if (FAILED(hr) || pointer == nullptr) {
        fail(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    Ref<IUnknown> unknown; // the reference that came with `pointer`
    unknown.attach(info != nullptr ? info->unknownOf(pointer) : static_cast<IUnknown*>(pointer));
    uint64_t id = 0;
    HRESULT result = S_OK;
    try {
        context.m_exported.reserve(context.m_exported.size() + 1);
        platform::LockGuard lock(m_mutex);
        if (m_life != Life::Open) {
            result = RPC_E_DISCONNECTED;
        } else {
            id = m_exports.add(identity, iid, pointer, unknown, info, apartmentOwner());
            context.m_exported.push_back(id);
        }
    } catch (const std::bad_alloc&) {
        result = E_OUTOFMEMORY;
    }
    if (FAILED(result)) {
        fail(result);
    }
    out.u8(1);
    out.u64(id);
    out.guid(iid);
}

void Connection::readInterface(Reader& in, REFIID iid, void** object)
{
    *object = nullptr;
    const uint8_t form = in.u8();
    if (form == 0) {
        return;
    }
    if (form != 1 && form != 2) {
        invalidData();
    }
    const uint64_t id = in.u64();
    // A peer of this layer sends a pointer as the interface it is read as. Asking the object
    // for another here would mean calling the peer in the middle of a frame.
    if (in.guid() != iid) {
        invalidData();
    }
    if (form == 2) {
        // One of this side's objects, coming home: the original pointer.
        Ref<IUnknown> identity;
        {
            platform::LockGuard lock(m_mutex);
            if (const ExportTable::Entry* entry = m_exports.find(id)) {
                identity = entry->identity;
            }
        }
        if (!identity) {
            invalidData();
        }
        HRESULT hr = identity->QueryInterface(iid, object);
        if (FAILED(hr)) {
            fail(hr);
        }
        return;
    }
    // The peer's object, with a reference it transferred.
    if (id == 0) {
        invalidData();
    }
    Ref<ProxyManager> proxy; // let go of after the lock
    {
        platform::LockGuard lock(m_mutex);
        if (m_life != Life::Open) {
            fail(RPC_E_DISCONNECTED);
        }
        try {
            proxy = m_proxies.adopt(*this, id);
        } catch (const std::bad_alloc&) {
            fail(E_OUTOFMEMORY); // the reference stays with the peer until the connection ends
        }
    }
    HRESULT hr = proxy->localInterface(iid, object, false);
    if (FAILED(hr)) {
        fail(hr);
    }
}

void Connection::unexport(uint64_t objectId, uint64_t count) noexcept
{
    std::unique_ptr<ExportTable::Entry> gone;
    {
        platform::LockGuard lock(m_mutex);
        gone = m_exports.release(objectId, count);
    }
    letGo(std::move(gone)); // after the lock
}

HRESULT Connection::queryRemote(uint64_t objectId, REFIID iid)
{
    auto request = [&](MarshalContext&, Writer& out) { out.guid(iid); };
    auto reply = [](MarshalContext&, Reader&) {};
    bool outsRead = false;
    return call(objectId, IID_IUnknown, 0, request, reply, outsRead);
}

ULONG Connection::releaseProxy(ProxyManager* proxy)
{
    const auto keep = shared_from_this(); // the proxy may hold the last reference to this
    uint64_t peerRefs = 0;
    bool open;
    {
        platform::LockGuard lock(m_mutex);
        if (const ULONG left = m_proxies.release(*proxy, peerRefs); left != 0) {
            return left;
        }
        open = m_life == Life::Open;
    }
    if (peerRefs != 0 && open) {
        sendRelease(proxy->objectId(), peerRefs);
    }
    delete proxy;
    return 0;
}

} // namespace Com::Rpc
