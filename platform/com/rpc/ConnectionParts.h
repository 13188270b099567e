// Inside a connection: the frame layout and the pieces that Connection.cpp (calls and object
// tables) and Reading.cpp (the socket's reading) share. Not for use outside this folder.
#pragma once

#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "com/rpc/Check.h"
#include "com/rpc/Connection.h"
#include "com/rpc/Remoting.h"
#include "win32/sync/Lock.h"

#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Com::Rpc {

namespace Frame {

// A frame: a 32-bit length of what follows, then kind, flags, 16 reserved bits and the call id.
// A call goes on with the object id (64 bits), the interface id and the method slot (32 bits),
// then the arguments; a reply with the HRESULT, the [out] values when flagged, and the error
// information when flagged; a release with a count of (object id, references) pairs.
constexpr size_t prefixSize = 4;
constexpr size_t commonSize = 8;
constexpr size_t replyHeaderSize = prefixSize + commonSize + 4;   // HRESULT
constexpr size_t releaseHeaderSize = prefixSize + commonSize + 4; // entry count

constexpr uint8_t kindCall = 1;
constexpr uint8_t kindReply = 2;
constexpr uint8_t kindRelease = 3;

constexpr uint8_t replyHasOuts = 1;
constexpr uint8_t replyHasErrorInfo = 2;
// The call was refused before its arguments were read: the references it carried are the
// caller's again.
constexpr uint8_t replyArgumentsUnread = 4;
// The reply ends with the ids of the objects it exported (one reference each), then their
// count (32 bits): a caller that has stopped waiting gives them back without reading the rest.
constexpr uint8_t replyListsExports = 8;

template<class T>
void put(uint8_t* at, T value)
{
    std::memcpy(at, &value, sizeof value);
}

inline void writeCommon(std::vector<uint8_t>& frame, uint8_t kind, uint8_t flags, uint32_t callId)
{
    uint8_t* at = frame.data() + prefixSize;
    at[0] = kind;
    at[1] = flags;
    at[2] = at[3] = 0;
    put(at + 4, callId);
}

} // namespace Frame

// Error information in a reply.
void writeErrorInfo(Writer& out, IErrorInfo* info);
Ref<IErrorInfo> readErrorInfo(Reader& in);

// Lets go of the objects that the calling single-threaded thread exported (its apartment ends).
void endApartmentOfThisThread();

// Whether the process has ended its calls (endConnections): new incoming calls are refused.
bool processEndsCalls();

// Takes `bytes` of a budget of which `held` are in use: false (nothing taken) when they would
// pass `limit`.
template<class T>
bool takeWithin(std::atomic<T>& held, T bytes, T limit)
{
    T now = held.load(std::memory_order_relaxed);
    do {
        if (bytes > limit - now) {
            return false;
        }
    } while (!held.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
}

// What an event of a connection's epoll set is about.
constexpr uint64_t socketEventTag = 1;
constexpr uint64_t stopEventTag = 2;

// A one-time wake-up of one thread by another over a futex, without spinning: a waiting caller
// costs nothing while the callee works, and setting it costs no system call while nobody
// sleeps.
class Wakeup {
public:
    // The last access to this object by the signalling thread.
    void set()
    {
        if (m_state.exchange(set_, std::memory_order_acq_rel) == sleeping) {
            ::syscall(SYS_futex, &m_state, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        }
    }
    void wait()
    {
        uint32_t state = m_state.load(std::memory_order_acquire);
        while (state != set_) {
            if (state == unset && !m_state.compare_exchange_weak(state, sleeping, std::memory_order_acq_rel)) {
                continue;
            }
            ::syscall(SYS_futex, &m_state, FUTEX_WAIT_PRIVATE, sleeping, nullptr, nullptr, 0);
            state = m_state.load(std::memory_order_acquire);
        }
    }
    // As wait, until `deadline`: false when it passed first.
    bool waitUntil(std::chrono::steady_clock::time_point deadline)
    {
        uint32_t state = m_state.load(std::memory_order_acquire);
        while (state != set_) {
            if (state == unset && !m_state.compare_exchange_weak(state, sleeping, std::memory_order_acq_rel)) {
                continue;
            }
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                return false;
            }
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            timespec timeout{};
            timeout.tv_sec = static_cast<time_t>(seconds.count());
            timeout.tv_nsec = static_cast<decltype(timeout.tv_nsec)>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
            ::syscall(SYS_futex, &m_state, FUTEX_WAIT_PRIVATE, sleeping, &timeout, nullptr, 0);
            state = m_state.load(std::memory_order_acquire);
        }
        return true;
    }

private:
    static constexpr uint32_t unset = 0, set_ = 1, sleeping = 2;
    std::atomic<uint32_t> m_state{unset};
    static_assert(sizeof(std::atomic<uint32_t>) == 4);
};

// Hands the reading of a connection on to a new thread when its holder has been running one
// call for a while (Reading.cpp).
class Watchdog {
public:
    // Watches the connection while it lives.
    static void add(const std::shared_ptr<Connection>& connection);
    // A holder of the reading has started to run a call.
    static void noteRunning();
};

struct Connection::PendingCall {
    explicit PendingCall(FunctionRef<void(MarshalContext&, Reader&)>& reply) : reply(reply) {}

    FunctionRef<void(MarshalContext&, Reader&)>& reply;
    HRESULT hr = RPC_E_DISCONNECTED;
    bool outsRead = false;
    bool argumentsUnread = false;
    Ref<IErrorInfo> errorInfo;
    std::atomic<bool> done{false};
    int notify = -1; // an eventfd that a single-threaded caller waits on, or -1
    Wakeup wake;

    // Exactly once per call; nothing touches the call after it.
    void complete()
    {
        done.store(true, std::memory_order_release);
        if (notify >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t written = ::write(notify, &one, sizeof one);
        }
        wake.set();
    }
};

// Answered by a proxy for its identity, and by nothing else: marks this layer's proxies.
constexpr IID proxyMarkerIid = Com::guidFromText("{2F3CA4A3-D2ED-429B-BB0D-05D66C08C7DC}");

// One remote object: its identity in this process, with one interface proxy per interface id.
// Its last local reference is decided by the connection's proxy table (ObjectTables.cpp).
class ProxyManager final : public IUnknown {
public:
    ProxyManager(std::shared_ptr<Connection> connection, uint64_t objectId, bool listed)
        : m_connection(std::move(connection)), m_objectId(objectId), m_listed(listed)
    {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        return localInterface(iid, object, true);
    }
    ULONG AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override
    {
        ULONG count = m_refs.load(std::memory_order_relaxed);
        while (count > 1) {
            if (m_refs.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
                return count - 1;
            }
        }
        // Perhaps the last one: decided under the connection's lock, against a concurrent
        // unmarshal of the same object.
        return m_connection->releaseProxy(this);
    }

    // The interface `iid`, with a reference. `askPeer`: whether the object must first be asked
    // for it (not when the peer has just sent a pointer of that interface).
    HRESULT localInterface(REFIID iid, void** object, bool askPeer);

    Connection& connection() const { return *m_connection; }
    uint64_t objectId() const { return m_objectId; }
    bool listed() const { return m_listed; }

private:
    friend class ProxyTable;

    void* find(REFIID iid);

    const std::shared_ptr<Connection> m_connection;
    const uint64_t m_objectId;
    const bool m_listed; // in the connection's proxy table (all but the service's)
    std::atomic<ULONG> m_refs{1};
    uint64_t m_peerRefs = 0; // references the peer transferred; under the connection's lock
    platform::Lock m_mutex{"a proxy's lock"};
    std::vector<std::pair<IID, std::unique_ptr<InterfaceProxyBase>>> m_interfaces ZELK_GUARDED_BY(m_mutex);
};

} // namespace Com::Rpc
