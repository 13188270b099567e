// A connection between two processes over a stream socket, through which each side calls the
// other's objects.
//
// Frames are length-prefixed: a call (call id, target object, interface id, method slot,
// arguments), a reply (HRESULT, [out] values, error information) and a release of references.
// Each side keeps, per connection:
//   - an export table: object id -> the object, one id per COM identity, with the number of
//     references the peer holds. Every interface pointer marshaled to the peer transfers one
//     reference; the peer gives them back in a release message when its last local reference
//     to the object goes;
//   - a proxy table: one proxy per remote object, with one interface proxy per interface id,
//     so that QueryInterface for IUnknown on any two proxies of one object gives one pointer.
// A proxy sent back to the side that owns the object arrives as the original pointer.
//
// Threads: one thread at a time reads the socket. While no call waits for a reply, a watcher
// thread of the pool waits for the socket's readiness and runs the calls it reads itself;
// when a call runs longer than a moment (it blocks, or waits for another process), a watchdog
// hands the reading on to another pool thread, so calls never wait behind one that blocks and
// the pool grows with the calls that block. A thread that calls the peer reads the socket
// itself while it waits, so that its reply wakes it directly; calls it reads meanwhile run on
// pool threads, never inside its own call.
//
// When the connection closes (close(), the peer closed, or the socket failed), every call
// waiting on it fails at once with RPC_E_DISCONNECTED, everything the peer held is released,
// and later calls through its proxies fail with RPC_E_DISCONNECTED. A connection stays open
// until one of its ends closes it: dropping the last reference to an open connection does not
// end it (its reading thread holds it).
//
// A malformed call is answered with RPC_E_INVALID_DATA and the connection goes on; a frame
// that is not of this protocol (an unknown kind, a length out of bounds) ends the connection.
//
// Single-threaded apartments: an exported object belongs to the apartment of the thread that
// first marshals it. Everything that arrives for an object of a single-threaded thread (calls,
// queries, releases) runs on that thread through platform::postTask, while it dispatches its
// messages or waits inside a call of its own. A single-threaded caller never reads the socket:
// it waits for its reply while it runs the calls posted to it, so callbacks nest to any depth.
#pragma once

#include "com/ErrorInfo.h"
#include "com/rpc/Codec.h"
#include "com/rpc/ObjectTables.h"
#include "com/rpc/ReadingRole.h"
#include "com/rpc/ThreadPool.h"
#include "win32/sync/Lock.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Com::Rpc {

// A non-owning reference to a callable, for the duration of a call.
template<class Signature>
class FunctionRef;
template<class R, class... A>
class FunctionRef<R(A...)> {
public:
    template<class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
    FunctionRef(F& function)
        : m_object(&function), m_call([](void* object, A... a) -> R { return (*static_cast<F*>(object))(a...); })
    {}
    R operator()(A... a) const { return m_call(m_object, a...); }

private:
    void* m_object;
    R (*m_call)(void*, A...);
};

// The part of an interface proxy that the runtime owns and destroys.
class InterfaceProxyBase {
public:
    virtual ~InterfaceProxyBase() = default;
    // The interface pointer that the proxy answers for its interface id.
    virtual void* pointer() = 0;
};

// One incoming call as a stub sees it: the request's arguments, the reply it writes, and
// `finish`, which the stub calls to send the reply once its [out] values are written and
// before it frees them (a reference it gives back must reach the peer before its release).
struct StubCall {
    MarshalContext& in;
    Reader& request;
    MarshalContext& out;
    Writer& reply;
    FunctionRef<void(HRESULT)> finish;
};

struct ConnectionOptions {
    // What the peer's getRoot answers (held with a reference while the connection is open).
    IUnknown* root = nullptr;
    // The threads that read and run incoming calls; the process's pool when null.
    std::shared_ptr<ThreadPool> pool;
    // Incoming calls that may run at once; one more is refused at once with
    // RPC_E_OUT_OF_RESOURCES (never queued, so that no nesting can wait on it).
    uint32_t maxRunningCalls = 256;
    // Bytes that the running incoming calls and the reply being read may hold (their requests,
    // the room for their [out] arrays, the arrays they read); a call past it fails with
    // E_OUTOFMEMORY.
    size_t maxHeldBytes = size_t{256} << 20;
    // A frame must be whole within this time of its first byte (zero: no limit). The bytes come
    // from another process of this machine, so a frame not whole by then comes from a peer
    // that stalled, and the connection ends.
    std::chrono::milliseconds stallLimit = std::chrono::seconds(30);
    // A connection this process accepted: its first frame must be whole within the stall limit
    // of the start, so that a peer that connects and sends nothing holds nothing for long.
    // After it, the connection may stay idle between frames as long as it likes.
    bool awaitsFirstFrame = false;
    // A connection this process refuses (a bound of the listener): each call it reads is
    // answered with this failure and `refusalText` as its error information, and the connection
    // ends once that answer is out. S_OK: the connection serves.
    HRESULT refusal = S_OK;
    std::string refusalText;
};

class ProxyManager;
class Watchdog;

// A limit on the calls that this thread makes to other processes while the object lives. A
// call that outlives it answers RPC_E_TIMEOUT at once; its late reply is discarded and the
// references it carries are given back. While such a call is unanswered, further calls with a
// limit on that connection fail at once with RPC_E_TIMEOUT, until the peer answers again; the
// connection stays open (whenPeerAnswers says when it answers). Limits nest: the nearer end
// holds. A call that arrives for the thread while it waits (a callback to a single-threaded
// thread) runs without the limit.
class CallDeadline {
public:
    explicit CallDeadline(std::chrono::milliseconds limit);
    ~CallDeadline();
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    // The end of this thread's calls, if it has one.
    static std::optional<std::chrono::steady_clock::time_point> current();
    // The calls this thread made while the object lived that answered RPC_E_TIMEOUT without
    // being sent (the peer silent, or the limit over before they began): the peer never saw them.
    size_t unsentCalls() const;

private:
    std::optional<std::chrono::steady_clock::time_point> m_outer;
    size_t m_unsentBefore;
};

// Runs `answered` once the peer behind `proxy`, silent since a call to it outlived its limit,
// answers again (a reply comes, the late one included) or its connection closes: on a thread of
// the pool, outside every lock of the layer. S_OK when it is kept; S_FALSE, nothing kept, when
// the peer is not silent or the connection has closed (a call now is sent, or fails at once);
// E_INVALIDARG when `proxy` is not a proxy of another process's object.
HRESULT whenPeerAnswers(IUnknown* proxy, std::function<void()> answered);

// Posts `message` (PostThreadMessage) to thread `threadId` when the connection behind `proxy`
// closes (at once when it has closed already), so that a program learns that its peer ended
// without waiting for its next call to fail. E_INVALIDARG when `proxy` is not a proxy of
// another process's object.
HRESULT notifyWhenClosed(IUnknown* proxy, DWORD threadId, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// The process at the other end of the connection whose incoming call the calling thread runs
// (the kernel's word for it, SO_PEERCRED), or 0 outside such a call.
DWORD callingProcessId();

// Runs `gone` once no open connection of this process leads to process `processId` any more,
// that is at once when none does: on a thread of the pool, outside every lock of the layer,
// triggered by the close of the last such connection (the peer's end, its death included). The
// watch's cookie, for cancelProcessWatch; 0 (nothing kept, nothing run) for process 0.
uint64_t watchProcessConnections(DWORD processId, std::function<void()> gone);
// Ends a watch whose function has not been handed to a thread yet; nothing otherwise.
void cancelProcessWatch(uint64_t cookie);

// The other processes that an open connection of this process leads to (this process's own
// connections to itself not counted), and when the last connection to one of them closed (the
// clock's epoch when none has closed yet).
struct ConnectedProcesses {
    size_t count = 0;
    std::chrono::steady_clock::time_point lastGone{};
};
ConnectedProcesses connectedProcesses();

// The UI layer of the calling thread: a descriptor that a single-threaded thread also watches
// while it waits inside a call to another process, and what it runs when the descriptor is
// ready (a renderer keeps its windows alive this way). A null `run` removes it.
void setCallWaitHook(int descriptor, std::function<void()> run);

// The end of the process's calls: refuses new incoming calls (RPC_E_DISCONNECTED) and new
// connections, lets the incoming calls that run end and answer for up to half of `limit`, then
// closes every connection (its pending calls fail, the peers' references are released) and waits
// for the rest of `limit` for the incoming calls still running. Also runs at exit,
// before the statics made before the first connection are destroyed. Answers whether
// everything ended within the limit.
bool endConnections(std::chrono::milliseconds limit = std::chrono::seconds(5));

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Takes over a connected stream socket and starts reading it. Null (and the descriptor
    // closed) when no thread can be started.
    static std::shared_ptr<Connection> open(int descriptor, const ConnectionOptions& options = {});
    // Two connected ends in this process (a socket pair), each with its own tables.
    static std::pair<std::shared_ptr<Connection>, std::shared_ptr<Connection>>
    openPair(const ConnectionOptions& first = {}, const ConnectionOptions& second = {});

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // The peer's root object asked for `iid`: E_NOINTERFACE when it offers none or has no such
    // interface, RPC_E_DISCONNECTED after the close.
    HRESULT getRoot(REFIID iid, void** object);
    template<class Q>
    HRESULT getRoot(Q** object)
    {
        return getRoot(COM_IID_OUT(object));
    }

    // A round trip: when it answers S_OK, every message sent before it has been handled.
    HRESULT ping();

    // Ends the connection (see the top of this file). Idempotent; when it returns, the calls
    // waiting on the connection have been failed and the peer's references released.
    void close();
    bool isClosed() const;
    // Waits until the connection has closed and its clean-up is done; false on time-out.
    bool waitClosed(DWORD milliseconds);
    // Waits until no incoming call runs here any more: a call has answered before its stub lets
    // go of what it held, so a caller that needs those references gone waits for this; false
    // on time-out.
    bool waitCallsEnded(DWORD milliseconds);

    // Objects the peer holds references to, and proxies of the peer's objects alive here.
    size_t exportedObjects() const;
    size_t importedObjects() const;

    // For proxies: sends a call and waits for its reply. `request` writes the arguments;
    // `reply` reads the [out] values on the thread that receives the reply, and `outsRead`
    // says whether it did so completely. Marshaling failures are answered as the HRESULT.
    HRESULT call(uint64_t objectId, REFIID iid, uint32_t slot, FunctionRef<void(MarshalContext&, Writer&)> request,
                 FunctionRef<void(MarshalContext&, Reader&)> reply, bool& outsRead);

private:
    friend class MarshalContext;
    friend class ProxyManager;
    friend class Watchdog;
    friend HRESULT notifyWhenClosed(IUnknown*, DWORD, UINT, WPARAM, LPARAM);
    friend HRESULT whenPeerAnswers(IUnknown*, std::function<void()>);
    friend bool endConnections(std::chrono::milliseconds);
    friend DWORD callingProcessId();
    struct PendingCall;
    class Service;
    using Clock = std::chrono::steady_clock;

    Connection(int descriptor, int events, int stop, const ConnectionOptions& options);

    // Reading the socket (Reading.cpp); see ReadingRole.h for who reads.
    void watchLoop(uint64_t generation, bool drainFirst);
    // How long the watcher may sleep in the epoll set: until the input's deadline, or for ever.
    int watchTimeout(bool missed) const;
    void drainOnce();
    void drainHeld();
    void releaseReading();
    bool watchReader(Clock::time_point now);
    Got readOne(bool wait);
    Got readFrame(bool wait);
    void onReply(uint32_t callId, uint8_t flags, const uint8_t* body, size_t size);
    void onRelease(Reader& body);
    void onCall(uint32_t callId, const uint8_t* body, size_t size);
    // A call's wait, begun before its request goes, so that its reply finds the caller reading:
    // whether the caller already held the reading (it runs a call it read), or took it.
    struct Wait {
        bool held;
        bool took;
    };
    Wait beginWait();
    // False when the deadline passed before the call was completed.
    bool waitReply(PendingCall& pending, const Wait& wait, const std::optional<Clock::time_point>& deadline);
    // The wait of a single-threaded caller: it never reads the socket, and runs the calls
    // posted to it meanwhile.
    bool waitReplyRunningTasks(PendingCall& pending, const std::optional<Clock::time_point>& deadline);
    // Waits until the socket is readable: false when the deadline passed first.
    bool readableBefore(Clock::time_point deadline);
    // A reply that nobody waits for any more: the references it carries go back.
    void discardReply(uint8_t flags, const uint8_t* body, size_t size);

    // The connection's end (Connection.cpp). Every path inside the connection ends it with
    // markClosed: it marks the connection closing, shuts the socket down and fails the calls
    // that wait, and runs no foreign code and waits for nothing; finishClose, on a pool thread,
    // then lets go of what the peer held. Only the public close() waits for that.
    void markClosed() noexcept;
    void finishClose() noexcept;
    // An incoming call has ended (or was refused): the count goes down, and a waiter learns when
    // it reaches zero.
    void callEnded() noexcept;

    // Calls and object tables (Connection.cpp).
    // `onOwner`: the call runs on the single-threaded thread of its object, posted there.
    void runCall(uint32_t callId, std::vector<uint8_t> body, bool onOwner = false);
    // One incoming call as runCall runs it, step by step.
    struct IncomingCall;
    // Posts a call to the single-threaded thread of its object: false when that thread has no
    // queue any more.
    bool postCall(DWORD owner, uint32_t callId, std::vector<uint8_t>& body);
    // Lets go of an entry the peer no longer holds: on its object's thread.
    void letGo(std::unique_ptr<ExportTable::Entry> entry) noexcept;
    // A single-threaded thread ends: the objects it exported are let go of, here.
    void endApartment(DWORD owner);
    friend void endApartmentOfThisThread();
    // Answers a call at once, without reading its arguments (the caller takes back what its
    // request exported).
    void refuseCall(uint32_t callId, HRESULT hr);
    // The answer of a refused connection (ConnectionOptions::refusal), after which it ends.
    void refuseConnection(uint32_t callId);
    uint32_t nextCallIdLocked() ZELK_REQUIRES(m_mutex);
    // The budget of bytes held by running calls (ConnectionOptions::maxHeldBytes).
    bool holdBytes(uint64_t bytes);
    void giveBackBytes(uint64_t bytes);
    bool send(std::vector<uint8_t>& frame);
    void sendRelease(uint64_t objectId, uint64_t count);
    // Object ids with one reference each.
    void sendReleases(const std::vector<uint64_t>& objectIds);
    void postCloseNotices() noexcept;
    // Hands the functions of whenPeerAnswers to threads of the pool.
    static void runAnswerWaiters(std::vector<std::function<void()>>& waiters) noexcept;
    void writeInterface(MarshalContext& context, Writer& out, REFIID iid, IUnknown* object);
    void readInterface(Reader& in, REFIID iid, void** object);
    void unexport(uint64_t objectId, uint64_t count) noexcept;
    HRESULT queryRemote(uint64_t objectId, REFIID iid);
    HRESULT answerQuery(uint64_t objectId, Reader& in);
    ULONG releaseProxy(ProxyManager* proxy);
    HRESULT serviceProxy(void** service);

    // The descriptors are given back once the connection has closed and no thread uses them
    // (reads, waits on or sends), even while stale proxies keep the connection alive.
    class DescriptorUse {
    public:
        explicit DescriptorUse(Connection& connection);
        ~DescriptorUse();
        DescriptorUse(const DescriptorUse&) = delete;
        DescriptorUse& operator=(const DescriptorUse&) = delete;
        // False once the descriptors are given back: they must not be touched.
        explicit operator bool() const { return m_held; }

    private:
        Connection& m_connection;
        const bool m_held;
    };
    void stopUsingDescriptors();
    // After the close: the descriptors go back when the last user stops.
    void retireDescriptors();
    void giveBackDescriptors();
    void closeDescriptors();
    static constexpr uint32_t descriptorsRetired = 1u << 30;
    static constexpr uint32_t descriptorsGone = 1u << 31;
    std::atomic<uint32_t> m_descriptorUse{0}; // the users, and the two flags

    const int m_descriptor;    // the socket
    const int m_events;        // an epoll set: the socket (one-shot) and m_stop
    const int m_stop;          // an eventfd, set when the connection closes
    const DWORD m_peerProcess; // the process at the other end (SO_PEERCRED), 0 when unknown
    const std::shared_ptr<ThreadPool> m_pool;
    std::unique_ptr<Service> m_service;
    ReadingRole m_reading;

    // The connection's life: open; closing from markClosed until finishClose has let go of
    // what the peer held (m_released); closed when that is done.
    enum class Life : uint8_t { Open, Closing, Closed };

    const uint32_t m_maxRunningCalls;
    const HRESULT m_refusal;
    const std::string m_refusalText;
    const uint64_t m_maxHeldBytes;
    std::atomic<uint32_t> m_runningCalls{0}; // incoming calls that run
    std::atomic<uint32_t> m_callWaiters{0};  // threads in waitCallsEnded
    std::atomic<uint64_t> m_heldBytes{0};

    mutable platform::Lock m_mutex{"a connection's lock"};
    Life m_life ZELK_GUARDED_BY(m_mutex) = Life::Open;
    ExportTable::Entries m_released ZELK_GUARDED_BY(m_mutex); // taken out of the export table by markClosed
    platform::Condition m_lifeChanged;
    uint32_t m_lastCallId ZELK_GUARDED_BY(m_mutex) = 0;
    std::unordered_map<uint32_t, PendingCall*> m_pending ZELK_GUARDED_BY(m_mutex);
    std::unordered_set<uint32_t> m_late ZELK_GUARDED_BY(m_mutex); // calls that timed out, whose replies are discarded
    bool m_peerSilent ZELK_GUARDED_BY(m_mutex) = false; // a call timed out, and the peer has not answered since
    // whenPeerAnswers' functions while it is silent
    std::vector<std::function<void()>> m_answerWaiters ZELK_GUARDED_BY(m_mutex);
    struct CloseNotice {
        DWORD threadId;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<CloseNotice> m_closeNotices ZELK_GUARDED_BY(m_mutex);
    ExportTable m_exports ZELK_GUARDED_BY(m_mutex);
    ProxyTable m_proxies ZELK_GUARDED_BY(m_mutex);

    platform::Lock m_sendMutex{"a connection's sending lock"};
};

} // namespace Com::Rpc
