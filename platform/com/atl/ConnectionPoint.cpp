/*
 * Keeps the table of sink references behind one connection point and hands it out by cookie, by
 * pointer, as a copied list or as an enumerator. Point forwards its calls to the base, which,
 * outside its destructor, takes the owner's lock through the virtual hooks around each use of
 * m_sinks. advise queries the sink before it takes that lock, and unadvise and unadviseSink
 * release sinks after letting it go.
 */
#include "com/atl/ConnectionPoint.h"

#include <algorithm>

namespace Com {

// Takes no lock: the derived class that implements the hooks has already ended when this runs, so
// no other thread may still be using the point.
ConnectionPointBase::~ConnectionPointBase()
{
    for (IUnknown* sink : m_sinks) {
        if (sink != nullptr) {
            sink->Release();
        }
    }
}

HRESULT ConnectionPointBase::advise(IUnknown* sink, DWORD* cookie)
{
    if (cookie == nullptr) {
        return E_POINTER;
    }
    *cookie = 0;
    if (sink == nullptr) {
        return E_POINTER;
    }
    void* found = nullptr;
    if (FAILED(sink->QueryInterface(m_iid, &found)) || found == nullptr) {
        return CONNECT_E_CANNOTCONNECT;
    }
    // The reference from QueryInterface becomes the slot's. The pointer is m_iid's interface seen
    // as IUnknown, which is what lets fire cast it back to Sink.
    auto* held = static_cast<IUnknown*>(found);

    lockConnectionPointOwner();
    // With slots 0 to 2 filled and cookie 2 unadvised, the next sink goes into slot 1 and gets
    // cookie 2 again.
    size_t slot = 0;
    while (slot < m_sinks.size() && m_sinks[slot] != nullptr) {
        ++slot;
    }
    bool stored = true;
    if (slot == m_sinks.size()) {
        // Caught here so that the lock is let go and the reference released on this path too.
        try {
            m_sinks.push_back(held);
        } catch (const std::bad_alloc&) {
            stored = false;
        }
    } else {
        m_sinks[slot] = held;
    }
    unlockConnectionPointOwner();
    if (!stored) {
        held->Release();
        return E_OUTOFMEMORY;
    }
    *cookie = static_cast<DWORD>(slot + 1);
    return S_OK;
}

HRESULT ConnectionPointBase::unadvise(DWORD cookie)
{
    IUnknown* sink = nullptr;
    lockConnectionPointOwner();
    // Cookie 0 is excluded first because cookie - 1 would wrap round.
    if (cookie != 0 && cookie <= m_sinks.size()) {
        sink = m_sinks[cookie - 1];
        // The slot is emptied, not erased: erasing would shift the later sinks and change what
        // their cookies name.
        m_sinks[cookie - 1] = nullptr;
    }
    unlockConnectionPointOwner();
    if (sink == nullptr) {
        return CONNECT_E_NOCONNECTION;
    }
    sink->Release(); // outside the lock: the sink may call back while it ends
    return S_OK;
}

HRESULT ConnectionPointBase::unadviseSink(IUnknown* sink)
{
    if (sink == nullptr) {
        return CONNECT_E_NOCONNECTION;
    }
    size_t emptied = 0; // each slot held a reference of its own
    lockConnectionPointOwner();
    for (IUnknown*& slot : m_sinks) {
        if (slot == sink) {
            slot = nullptr;
            ++emptied;
        }
    }
    unlockConnectionPointOwner();
    for (size_t i = 0; i < emptied; ++i) {
        sink->Release(); // outside the lock, as Unadvise
    }
    return emptied == 0 ? CONNECT_E_NOCONNECTION : S_OK;
}

bool ConnectionPointBase::isAdvised(IUnknown* sink)
{
    if (sink == nullptr) {
        return false;
    }
    lockConnectionPointOwner();
    // Compares pointers, so another interface pointer of the same object does not match.
    const bool found = std::find(m_sinks.begin(), m_sinks.end(), sink) != m_sinks.end();
    unlockConnectionPointOwner();
    return found;
}

HRESULT ConnectionPointBase::copySinks(std::vector<IUnknown*>& sinks)
{
    sinks.clear();
    lockConnectionPointOwner();
    try {
        for (IUnknown* sink : m_sinks) {
            if (sink != nullptr) {
                // Stored before AddRef: if push_back throws, the list holds only sinks already
                // referenced, and the rollback releases exactly those.
                sinks.push_back(sink);
                sink->AddRef();
            }
        }
    } catch (const std::bad_alloc&) {
        unlockConnectionPointOwner();
        for (IUnknown* sink : sinks) {
            sink->Release();
        }
        sinks.clear();
        return E_OUTOFMEMORY;
    }
    unlockConnectionPointOwner();
    return S_OK;
}

HRESULT ConnectionPointBase::enumConnections(IEnumConnections** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    // These pointers are borrowed, without references, and so are good only while the lock is
    // held.
    std::vector<CONNECTDATA> connections;
    lockConnectionPointOwner();
    try {
        for (size_t i = 0; i < m_sinks.size(); ++i) {
            if (m_sinks[i] != nullptr) {
                connections.push_back(CONNECTDATA{m_sinks[i], static_cast<DWORD>(i + 1)});
            }
        }
    } catch (const std::bad_alloc&) {
        connections.clear();
        unlockConnectionPointOwner();
        return E_OUTOFMEMORY;
    }
    // The enumerator takes its own references while the sinks cannot go.
    CComObject<CComEnumConnections>* enumerator = nullptr;
    HRESULT hr = CComObject<CComEnumConnections>::CreateInstance(&enumerator);
    if (SUCCEEDED(hr)) {
        enumerator->AddRef();
        hr = enumerator->Init(connections.data(), connections.data() + connections.size());
    }
    unlockConnectionPointOwner();
    if (SUCCEEDED(hr)) {
        hr = enumerator->QueryInterface(out);
    }
    if (enumerator != nullptr) {
        enumerator->Release();
    }
    return hr;
}

HRESULT ConnectionPointBase::Point::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

// The point has no count of its own: a client holding it keeps the whole owner, and so m_base,
// alive.
ULONG ConnectionPointBase::Point::AddRef()
{
    return m_base.connectionPointOwner()->AddRef();
}

ULONG ConnectionPointBase::Point::Release()
{
    return m_base.connectionPointOwner()->Release();
}

HRESULT ConnectionPointBase::Point::GetConnectionInterface(IID* iid)
{
    if (iid == nullptr) {
        return E_POINTER;
    }
    *iid = m_base.m_iid;
    return S_OK;
}

HRESULT ConnectionPointBase::Point::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (container == nullptr) {
        return E_POINTER;
    }
    *container = nullptr;
    return m_base.connectionPointOwner()->QueryInterface(container);
}

} // namespace Com
