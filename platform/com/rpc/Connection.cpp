#include "com/rpc/Connection.h"

#include "com/rpc/Remoting.h"
#include "com/rpc/StandardInterfaces.h"
#include "win32/Errors.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <semaphore>
#include <thread>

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

namespace Com::Rpc {

namespace {

// Frames: a 32-bit length of what follows, then kind, flags, 16 reserved bits and the call id.
constexpr size_t prefixSize = 4;
constexpr size_t commonSize = 8;
constexpr size_t callHeaderSize = prefixSize + commonSize + 8 + 16 + 4; // object id, interface id, slot
constexpr size_t replyHeaderSize = prefixSize + commonSize + 4;          // HRESULT
constexpr size_t releaseHeaderSize = prefixSize + commonSize + 4;        // entry count

constexpr uint8_t kindCall = 1;
constexpr uint8_t kindReply = 2;
constexpr uint8_t kindRelease = 3;

constexpr uint8_t replyHasOuts = 1;
constexpr uint8_t replyHasErrorInfo = 2;

constexpr size_t inputBufferSize = size_t{64} << 10;

// Answered by a proxy for its identity, and by nothing else: marks this layer's proxies.
constexpr IID proxyMarkerIid = Com::guidFromText("{2F3CA4A3-D2ED-429B-BB0D-05D66C08C7DC}");

// The connection whose socket this thread reads, if any.
thread_local Connection* t_reader = nullptr;

template <class T>
void put(uint8_t* at, T value)
{
    std::memcpy(at, &value, sizeof value);
}

void writeCommon(std::vector<uint8_t>& frame, uint8_t kind, uint8_t flags, uint32_t callId)
{
    uint8_t* at = frame.data() + prefixSize;
    at[0] = kind;
    at[1] = flags;
    at[2] = at[3] = 0;
    put(at + 4, callId);
}

// A BSTR freed when it goes.
struct BstrHolder {
    BSTR text = nullptr;
    ~BstrHolder() { SysFreeString(text); }
};

void writeErrorInfo(Writer& out, IErrorInfo* info)
{
    GUID guid{};
    BstrHolder source, description, helpFile;
    DWORD context = 0;
    info->GetGUID(&guid);
    info->GetSource(&source.text);
    info->GetDescription(&description.text);
    info->GetHelpFile(&helpFile.text);
    info->GetHelpContext(&context);
    out.guid(guid);
    writeBstr(out, source.text);
    writeBstr(out, description.text);
    writeBstr(out, helpFile.text);
    out.u32(context);
}

IErrorInfo* readErrorInfo(Reader& in)
{
    const GUID guid = in.guid();
    BstrHolder source, description, helpFile;
    source.text = readBstr(in);
    description.text = readBstr(in);
    helpFile.text = readBstr(in);
    const DWORD context = in.u32();
    ICreateErrorInfo* made = nullptr;
    if (FAILED(CreateErrorInfo(&made)))
        fail(E_OUTOFMEMORY);
    made->SetGUID(guid);
    made->SetSource(source.text);
    made->SetDescription(description.text);
    made->SetHelpFile(helpFile.text);
    made->SetHelpContext(context);
    IErrorInfo* info = nullptr;
    made->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    made->Release();
    return info;
}

} // namespace

// --- Pieces of a connection ---------------------------------------------------------------

struct Connection::PendingCall {
    explicit PendingCall(FunctionRef<void(MarshalContext&, Reader&)>& reply) : reply(reply) {}

    FunctionRef<void(MarshalContext&, Reader&)>& reply;
    HRESULT hr = RPC_E_DISCONNECTED;
    bool outsRead = false;
    IErrorInfo* errorInfo = nullptr;
    std::atomic<bool> done{false};
    std::binary_semaphore wake{0};

    // Exactly once per call; nothing may touch the call after it.
    void complete()
    {
        done.store(true, std::memory_order_release);
        wake.release();
    }
};

struct Connection::Export {
    struct Interface {
        IID iid;
        void* pointer;      // the object's interface `iid`
        IUnknown* unknown;  // the same pointer as an IUnknown, for the reference it holds
        const InterfaceInfo* info; // null for IUnknown
    };

    Export(uint64_t id, IUnknown* identity) : id(id), identity(identity) {}

    const Interface* find(REFIID iid) const
    {
        for (const Interface& i : interfaces)
            if (i.iid == iid)
                return &i;
        return nullptr;
    }

    const uint64_t id;
    IUnknown* const identity; // a reference of its own
    uint64_t peerRefs = 0;
    std::vector<Interface> interfaces;
};

// The object behind id 0: the root and a round trip.
class Connection::Service final : public IConnectionService {
public:
    explicit Service(IUnknown* root) : m_root(root)
    {
        if (m_root != nullptr)
            m_root->AddRef();
    }
    ~Service() { dropRoot(); }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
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
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        IUnknown* root;
        {
            std::lock_guard lock(m_mutex);
            root = m_root;
            if (root != nullptr)
                root->AddRef();
        }
        if (root == nullptr)
            return E_NOINTERFACE;
        HRESULT hr = root->QueryInterface(iid, object);
        root->Release();
        return hr;
    }
    HRESULT Ping() override { return S_OK; }

    void dropRoot()
    {
        IUnknown* root;
        {
            std::lock_guard lock(m_mutex);
            root = std::exchange(m_root, nullptr);
        }
        if (root != nullptr)
            root->Release();
    }

private:
    std::mutex m_mutex;
    IUnknown* m_root;
};

// The buffered input of the socket.
class Connection::Input {
public:
    explicit Input(int descriptor) : m_descriptor(descriptor), m_buffer(inputBufferSize) {}

    // The next frame, after its length: false at the end of the stream, on a read error or
    // for a length out of bounds. The bytes stay valid until the next call.
    bool next(const uint8_t*& frame, size_t& size)
    {
        if (m_start == m_end) {
            m_start = m_end = 0;
            if (m_buffer.size() > 4 * inputBufferSize) { // after a large frame
                m_buffer.resize(inputBufferSize);
                m_buffer.shrink_to_fit();
            }
        }
        if (!fill(prefixSize))
            return false;
        uint32_t length;
        std::memcpy(&length, m_buffer.data() + m_start, sizeof length);
        if (length < commonSize || length > maxFrameSize - prefixSize)
            return false;
        if (!fill(prefixSize + length))
            return false;
        frame = m_buffer.data() + m_start + prefixSize;
        size = length;
        m_start += prefixSize + length;
        return true;
    }

private:
    bool fill(size_t needed)
    {
        if (m_end - m_start >= needed)
            return true;
        if (m_buffer.size() - m_start < needed) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
            m_end -= m_start;
            m_start = 0;
            if (m_buffer.size() < needed)
                m_buffer.resize(std::max(needed, 2 * m_buffer.size()));
        }
        while (m_end - m_start < needed) {
            const ssize_t got = ::read(m_descriptor, m_buffer.data() + m_end, m_buffer.size() - m_end);
            if (got > 0) {
                m_end += static_cast<size_t>(got);
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                return false;
            }
        }
        return true;
    }

    const int m_descriptor;
    std::vector<uint8_t> m_buffer;
    size_t m_start = 0;
    size_t m_end = 0;
};

// One remote object: its identity in this process, with one interface proxy per interface id.
class ProxyManager final : public IUnknown {
public:
    ProxyManager(std::shared_ptr<Connection> connection, uint64_t objectId, bool listed)
        : m_connection(std::move(connection)), m_objectId(objectId), m_listed(listed)
    {
    }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        return localInterface(iid, object, true);
    }
    ULONG AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override
    {
        ULONG count = m_refs.load(std::memory_order_relaxed);
        while (count > 1) {
            if (m_refs.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
                return count - 1;
        }
        // Perhaps the last one: decided under the connection's lock, against a concurrent
        // unmarshal of the same object.
        return m_connection->releaseProxy(this);
    }

    // The interface `iid`, with a reference. `askPeer`: whether the object must first be asked
    // for it (not when the peer has just sent a pointer of that interface).
    HRESULT localInterface(REFIID iid, void** object, bool askPeer)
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
        if (info == nullptr)
            return E_NOINTERFACE;
        if (askPeer) {
            HRESULT hr = m_connection->queryRemote(m_objectId, iid);
            if (FAILED(hr))
                return hr;
        }
        try {
            std::unique_ptr<InterfaceProxyBase> made(info->makeProxy(this, *m_connection, m_objectId));
            std::lock_guard lock(m_mutex);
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

    Connection& connection() const { return *m_connection; }
    uint64_t objectId() const { return m_objectId; }
    bool listed() const { return m_listed; }

    std::atomic<ULONG> m_refs{1};
    uint64_t m_remoteRefs = 0; // references the peer transferred; under the connection's lock

private:
    void* find(REFIID iid)
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, proxy] : m_interfaces) {
            if (id == iid) {
                AddRef();
                return proxy->pointer();
            }
        }
        return nullptr;
    }

    const std::shared_ptr<Connection> m_connection;
    const uint64_t m_objectId;
    const bool m_listed; // in the connection's proxy table (all but the service's)
    std::mutex m_mutex;
    std::vector<std::pair<IID, std::unique_ptr<InterfaceProxyBase>>> m_interfaces;
};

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
    for (uint64_t id : m_exported)
        m_connection.unexport(id, 1);
    m_exported.clear();
}

// --- Connection -----------------------------------------------------------------------------

Connection::Connection(int descriptor, const ConnectionOptions& options)
    : m_descriptor(descriptor), m_pool(options.pool != nullptr ? options.pool : ThreadPool::shared()),
      m_service(std::make_unique<Service>(options.root)), m_input(std::make_unique<Input>(descriptor))
{
}

Connection::~Connection()
{
    ::close(m_descriptor);
}

std::shared_ptr<Connection> Connection::open(int descriptor, const ConnectionOptions& options)
{
    std::shared_ptr<Connection> connection(new Connection(descriptor, options));
    if (!connection->m_pool->submit([connection] { connection->readLoop(); })) {
        connection->close();
        return nullptr;
    }
    return connection;
}

std::pair<std::shared_ptr<Connection>, std::shared_ptr<Connection>> Connection::openPair(
    const ConnectionOptions& first, const ConnectionOptions& second)
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return {};
    auto a = open(sockets[0], first);
    if (a == nullptr) {
        ::close(sockets[1]);
        return {};
    }
    auto b = open(sockets[1], second);
    if (b == nullptr) {
        a->close();
        return {};
    }
    return {a, b};
}

HRESULT Connection::getRoot(REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    IConnectionService* service = nullptr;
    HRESULT hr = serviceProxy(reinterpret_cast<void**>(&service));
    if (FAILED(hr))
        return hr;
    hr = service->GetRoot(iid, object);
    service->Release();
    return hr;
}

HRESULT Connection::ping()
{
    IConnectionService* service = nullptr;
    HRESULT hr = serviceProxy(reinterpret_cast<void**>(&service));
    if (FAILED(hr))
        return hr;
    hr = service->Ping();
    service->Release();
    return hr;
}

HRESULT Connection::serviceProxy(void** service)
{
    try {
        auto* manager = new ProxyManager(shared_from_this(), 0, false);
        HRESULT hr = manager->localInterface(IID_IConnectionService, service, false);
        manager->Release();
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void Connection::close()
{
    std::vector<PendingCall*> pending;
    std::vector<std::unique_ptr<Export>> exports;
    {
        std::unique_lock lock(m_mutex);
        if (m_closed) {
            // Another thread cleans up; wait for it unless the clean-up is what called here.
            if (m_cleaner != std::this_thread::get_id())
                m_closedChanged.wait(lock, [&] { return m_cleanedUp; });
            return;
        }
        m_closed = true;
        m_cleaner = std::this_thread::get_id();
        pending.reserve(m_pending.size());
        for (auto& [id, call] : m_pending)
            pending.push_back(call);
        m_pending.clear();
        exports.reserve(m_exports.size());
        for (auto& [id, entry] : m_exports)
            exports.push_back(std::move(entry));
        m_exports.clear();
        m_exportIds.clear();
    }
    ::shutdown(m_descriptor, SHUT_RDWR); // the reader sees the end; sends fail from now on
    for (PendingCall* call : pending) {
        call->hr = RPC_E_DISCONNECTED;
        call->complete();
    }
    for (auto& entry : exports)
        releaseExport(*entry);
    m_service->dropRoot();
    {
        std::lock_guard lock(m_mutex);
        m_cleanedUp = true;
    }
    m_closedChanged.notify_all();
}

bool Connection::isClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

bool Connection::waitClosed(DWORD milliseconds)
{
    std::unique_lock lock(m_mutex);
    if (milliseconds == INFINITE) {
        m_closedChanged.wait(lock, [&] { return m_cleanedUp; });
        return true;
    }
    return m_closedChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return m_cleanedUp; });
}

size_t Connection::exportedObjects() const
{
    std::lock_guard lock(m_mutex);
    return m_exports.size();
}

size_t Connection::importedObjects() const
{
    std::lock_guard lock(m_mutex);
    return m_proxies.size();
}

// --- Outgoing calls -------------------------------------------------------------------------

HRESULT Connection::call(uint64_t objectId, REFIID iid, uint32_t slot,
                         FunctionRef<void(MarshalContext&, Writer&)> request,
                         FunctionRef<void(MarshalContext&, Reader&)> reply, bool& outsRead)
{
    outsRead = false;
    MarshalContext context(*this);
    Writer frame(256);
    PendingCall pending(reply);
    try {
        frame.buffer().resize(callHeaderSize);
        request(context, frame);
        std::lock_guard lock(m_mutex);
        if (m_closed)
            fail(RPC_E_DISCONNECTED);
        if (++m_lastCallId == 0)
            ++m_lastCallId;
        m_pending.emplace(m_lastCallId, &pending);
        writeCommon(frame.buffer(), kindCall, 0, m_lastCallId);
    } catch (const Failure& failure) {
        context.rollback();
        return failure.hr;
    } catch (const std::bad_alloc&) {
        context.rollback();
        return E_OUTOFMEMORY;
    }
    uint8_t* at = frame.data() + prefixSize + commonSize;
    put(at, objectId);
    Writer header;
    header.guid(iid);
    std::memcpy(at + 8, header.data(), 16);
    put(at + 24, slot);
    if (!send(frame.buffer()))
        close(); // fails the pending call
    waitReply(pending);
    SetErrorInfo(0, pending.errorInfo);
    if (pending.errorInfo != nullptr)
        pending.errorInfo->Release();
    outsRead = pending.outsRead;
    return pending.hr;
}

void Connection::waitReply(PendingCall& pending)
{
    // While this thread reads, the reply may be among the frames it reads.
    while (t_reader == this && !pending.done.load(std::memory_order_acquire))
        readOne();
    // The completing thread's last touch of the call is its release of `wake`: only after it may
    // the call go.
    pending.wake.acquire();
}

bool Connection::send(std::vector<uint8_t>& frame)
{
    put(frame.data(), static_cast<uint32_t>(frame.size() - prefixSize));
    std::lock_guard lock(m_sendMutex);
    size_t at = 0;
    while (at < frame.size()) {
        const ssize_t sent = ::send(m_descriptor, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        at += static_cast<size_t>(sent);
    }
    return true;
}

void Connection::sendRelease(uint64_t objectId, uint64_t count)
{
    std::vector<uint8_t> frame(releaseHeaderSize + 16);
    writeCommon(frame, kindRelease, 0, 0);
    uint8_t* at = frame.data() + prefixSize + commonSize;
    put(at, uint32_t{1});
    put(at + 4, objectId);
    put(at + 12, count);
    if (!send(frame))
        close();
}

// --- Reading --------------------------------------------------------------------------------

void Connection::readLoop()
{
    t_reader = this;
    while (t_reader == this && readOne()) {
    }
    if (t_reader == this)
        t_reader = nullptr;
}

bool Connection::readOne()
{
    const uint8_t* frame = nullptr;
    size_t size = 0;
    if (!m_input->next(frame, size)) {
        t_reader = nullptr;
        close();
        return false;
    }
    const uint8_t kind = frame[0];
    const uint8_t flags = frame[1];
    uint32_t callId;
    std::memcpy(&callId, frame + 4, sizeof callId);
    const uint8_t* body = frame + commonSize;
    const size_t bodySize = size - commonSize;
    switch (kind) {
    case kindCall:
        onCall(callId, body, bodySize);
        return true;
    case kindReply: {
        Reader in(body, bodySize);
        onReply(callId, flags, in);
        return true;
    }
    case kindRelease: {
        Reader in(body, bodySize);
        onRelease(in);
        return true;
    }
    default: // not a peer of this layer
        t_reader = nullptr;
        close();
        return false;
    }
}

void Connection::onReply(uint32_t callId, uint8_t flags, Reader& in)
{
    PendingCall* pending = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_pending.find(callId);
        if (found == m_pending.end())
            return; // nobody waits for it
        pending = found->second;
        m_pending.erase(found);
    }
    try {
        pending->hr = in.i32();
        if ((flags & replyHasOuts) != 0) {
            MarshalContext context(*this);
            pending->reply(context, in);
            pending->outsRead = true;
        }
        if ((flags & replyHasErrorInfo) != 0) {
            try {
                pending->errorInfo = readErrorInfo(in);
            } catch (const Failure&) { // the call's result stands without it
            }
        }
    } catch (const Failure& failure) {
        pending->hr = failure.hr;
        pending->outsRead = false;
    } catch (const std::bad_alloc&) {
        pending->hr = E_OUTOFMEMORY;
        pending->outsRead = false;
    }
    pending->complete();
}

void Connection::onRelease(Reader& in)
{
    try {
        const uint32_t count = in.u32();
        in.expectItems(count, 16);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t id = in.u64();
            const uint64_t references = in.u64();
            unexport(id, references);
        }
    } catch (const Failure&) {
        close();
    }
}

void Connection::onCall(uint32_t callId, const uint8_t* body, size_t size)
{
    std::vector<uint8_t> copy;
    try {
        copy.assign(body, body + size); // the input buffer goes on to the next reader
    } catch (const std::bad_alloc&) {
        close();
        return;
    }
    // Another thread reads on while this one runs the call. When none can be started this one
    // stays the reader and runs the call itself; a wait for a reply inside it then reads too.
    t_reader = nullptr;
    auto self = shared_from_this();
    if (!m_pool->submit([self] { self->readLoop(); }))
        t_reader = this;
    runCall(callId, std::move(copy));
}

void Connection::runCall(uint32_t callId, std::vector<uint8_t> body)
{
    Reader in(body.data(), body.size());
    Writer reply(256);
    MarshalContext inContext(*this);
    MarshalContext outContext(*this);
    bool replied = false;
    auto sendReply = [&](HRESULT hr, bool outs) {
        replied = true;
        uint8_t flags = outs ? replyHasOuts : 0;
        IErrorInfo* error = nullptr;
        if (GetErrorInfo(0, &error) == S_OK && error != nullptr) {
            const size_t before = reply.size();
            try {
                writeErrorInfo(reply, error);
                flags |= replyHasErrorInfo;
            } catch (...) {
                reply.buffer().resize(before);
            }
            error->Release();
        }
        writeCommon(reply.buffer(), kindReply, flags, callId);
        put(reply.data() + prefixSize + commonSize, hr);
        if (!send(reply.buffer()))
            close();
    };
    auto finish = [&](HRESULT hr) { sendReply(hr, true); };

    HRESULT hr = S_OK;
    IUnknown* held = nullptr;
    SetErrorInfo(0, nullptr);
    try {
        reply.buffer().resize(replyHeaderSize);
        const uint64_t objectId = in.u64();
        const IID iid = in.guid();
        const uint32_t slot = in.u32();
        if (iid == IID_IUnknown) {
            hr = slot == 0 ? answerQuery(objectId, in) : RPC_E_INVALIDMETHOD;
        } else {
            void* target = nullptr;
            const InterfaceInfo* info = nullptr;
            if (objectId == 0) {
                if (iid == IID_IConnectionService) {
                    target = static_cast<IConnectionService*>(m_service.get());
                    info = &Remoting<IConnectionService>::info();
                }
            } else {
                std::lock_guard lock(m_mutex);
                auto found = m_exports.find(objectId);
                if (found == m_exports.end()) {
                    hr = CO_E_OBJNOTCONNECTED;
                } else if (const Export::Interface* entry = found->second->find(iid)) {
                    target = entry->pointer;
                    info = entry->info;
                    held = entry->unknown;
                    held->AddRef(); // for the call, against a release that arrives meanwhile
                }
            }
            if (target == nullptr || info == nullptr) {
                if (SUCCEEDED(hr))
                    hr = E_NOINTERFACE;
            } else {
                StubCall call{inContext, in, outContext, reply, finish};
                hr = info->dispatch(target, slot, call);
            }
        }
    } catch (const Failure& failure) {
        hr = failure.hr;
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (held != nullptr)
        held->Release();
    if (!replied) {
        outContext.rollback();
        reply.buffer().resize(replyHeaderSize);
        sendReply(hr, false);
    }
}

HRESULT Connection::answerQuery(uint64_t objectId, Reader& in)
{
    const IID requested = in.guid();
    IUnknown* identity = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_exports.find(objectId);
        if (found == m_exports.end())
            return CO_E_OBJNOTCONNECTED;
        if (found->second->find(requested) != nullptr)
            return S_OK;
        identity = found->second->identity;
        identity->AddRef();
    }
    const InterfaceInfo* info = requested == IID_IUnknown ? nullptr : findInterface(requested);
    if (info == nullptr && requested != IID_IUnknown) {
        identity->Release();
        return E_NOINTERFACE;
    }
    void* pointer = nullptr;
    HRESULT hr = identity->QueryInterface(requested, &pointer);
    identity->Release();
    if (FAILED(hr) || pointer == nullptr)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    IUnknown* unknown = info != nullptr ? info->unknownOf(pointer) : static_cast<IUnknown*>(pointer);
    {
        std::lock_guard lock(m_mutex);
        auto found = m_exports.find(objectId);
        if (found != m_exports.end() && found->second->find(requested) == nullptr) {
            found->second->interfaces.push_back(Export::Interface{requested, pointer, unknown, info});
            unknown = nullptr;
        }
    }
    if (unknown != nullptr)
        unknown->Release();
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
    IUnknown* marker = nullptr;
    if (SUCCEEDED(object->QueryInterface(proxyMarkerIid, reinterpret_cast<void**>(&marker))) && marker != nullptr) {
        auto* proxy = static_cast<ProxyManager*>(marker);
        const bool ours = &proxy->connection() == this && proxy->listed();
        const uint64_t id = proxy->objectId();
        marker->Release();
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
        if (info == nullptr)
            fail(E_NOINTERFACE);
    }
    IUnknown* identity = nullptr;
    HRESULT hr = object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    if (FAILED(hr) || identity == nullptr)
        fail(E_NOINTERFACE);
    void* pointer = nullptr;
    hr = object->QueryInterface(iid, &pointer);
    if (FAILED(hr) || pointer == nullptr) {
        identity->Release();
        fail(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    IUnknown* unknown = info != nullptr ? info->unknownOf(pointer) : static_cast<IUnknown*>(pointer);
    uint64_t id = 0;
    HRESULT result = S_OK;
    try {
        context.m_exported.reserve(context.m_exported.size() + 1);
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            result = RPC_E_DISCONNECTED;
        } else {
            Export* entry;
            if (auto found = m_exportIds.find(identity); found != m_exportIds.end()) {
                id = found->second;
                entry = m_exports.at(id).get();
            } else {
                auto made = std::make_unique<Export>(m_lastObjectId + 1, identity);
                m_exports.reserve(m_exports.size() + 1);
                m_exportIds.reserve(m_exportIds.size() + 1);
                id = ++m_lastObjectId;
                entry = made.get();
                m_exports.emplace(id, std::move(made));
                m_exportIds.emplace(identity, id);
                identity = nullptr; // the entry keeps it
            }
            if (entry->find(iid) == nullptr) {
                entry->interfaces.push_back(Export::Interface{iid, pointer, unknown, info});
                unknown = nullptr; // the entry keeps it
            }
            ++entry->peerRefs;
            context.m_exported.push_back(id);
        }
    } catch (const std::bad_alloc&) {
        result = E_OUTOFMEMORY;
    }
    if (identity != nullptr)
        identity->Release();
    if (unknown != nullptr)
        unknown->Release();
    if (FAILED(result))
        fail(result);
    out.u8(1);
    out.u64(id);
    out.guid(iid);
}

void Connection::readInterface(Reader& in, REFIID iid, void** object)
{
    *object = nullptr;
    const uint8_t form = in.u8();
    if (form == 0)
        return;
    if (form != 1 && form != 2)
        invalidData();
    const uint64_t id = in.u64();
    const IID sent = in.guid();
    if (form == 2) {
        // One of this side's objects, coming home: the original pointer.
        IUnknown* identity = nullptr;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_exports.find(id);
            if (found == m_exports.end())
                invalidData();
            identity = found->second->identity;
            identity->AddRef();
        }
        HRESULT hr = identity->QueryInterface(iid, object);
        identity->Release();
        if (FAILED(hr))
            fail(hr);
        return;
    }
    // The peer's object, with a reference it transferred.
    if (id == 0)
        invalidData();
    ProxyManager* proxy = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            fail(RPC_E_DISCONNECTED);
        if (auto found = m_proxies.find(id); found != m_proxies.end()) {
            proxy = found->second;
            proxy->m_refs.fetch_add(1, std::memory_order_relaxed);
        } else {
            try {
                proxy = new ProxyManager(shared_from_this(), id, true);
                m_proxies.emplace(id, proxy);
            } catch (const std::bad_alloc&) {
                delete proxy;
                fail(E_OUTOFMEMORY); // the reference stays with the peer until the connection ends
            }
        }
        ++proxy->m_remoteRefs;
    }
    HRESULT hr = proxy->localInterface(iid, object, iid != sent);
    proxy->Release();
    if (FAILED(hr))
        fail(hr);
}

void Connection::unexport(uint64_t objectId, uint64_t count) noexcept
{
    std::unique_ptr<Export> gone;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_exports.find(objectId);
        if (found == m_exports.end())
            return;
        Export& entry = *found->second;
        entry.peerRefs -= std::min(count, entry.peerRefs);
        if (entry.peerRefs != 0)
            return;
        m_exportIds.erase(entry.identity);
        gone = std::move(found->second);
        m_exports.erase(found);
    }
    releaseExport(*gone);
}

void Connection::releaseExport(Export& entry) noexcept
{
    for (const Export::Interface& i : entry.interfaces)
        i.unknown->Release();
    entry.identity->Release();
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
    uint64_t references;
    bool closed;
    {
        std::lock_guard lock(m_mutex);
        const ULONG left = proxy->m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left != 0)
            return left;
        if (proxy->listed()) {
            auto found = m_proxies.find(proxy->objectId());
            if (found != m_proxies.end() && found->second == proxy)
                m_proxies.erase(found);
        }
        references = proxy->m_remoteRefs;
        closed = m_closed;
    }
    if (references != 0 && !closed)
        sendRelease(proxy->objectId(), references);
    delete proxy;
    return 0;
}

} // namespace Com::Rpc
