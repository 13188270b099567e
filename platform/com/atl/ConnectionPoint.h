// Connection points: the outgoing interfaces through which an object calls its clients' sinks.
//
//     template <class T>
//     class CThingEvents : public IConnectionPointImpl<T, &IID_IThingEvents> {
//     public:
//         HRESULT Fire_Changed(LONG value)
//         {
//             return this->template fire<IThingEvents>([&](IThingEvents* sink) { return sink->Changed(value); });
//         }
//     };
//
//     class CThing : public CComObjectRootEx<CComMultiThreadModel>, public IThing,
//                    public IConnectionPointContainerImpl<CThing>, public CThingEvents<CThing> {
//     public:
//         BEGIN_COM_MAP(CThing)
//             COM_INTERFACE_ENTRY(IThing)
//             COM_INTERFACE_ENTRY(IConnectionPointContainer)
//         END_COM_MAP()
//         BEGIN_CONNECTION_POINT_MAP(CThing)
//             CONNECTION_POINT_ENTRY(IID_IThingEvents)
//         END_CONNECTION_POINT_MAP()
//     };
//
// Each connection point keeps its sinks in slots; the cookie of a sink is its slot + 1, and a
// slot emptied by Unadvise is taken by the next Advise. Advise asks the sink for the point's
// interface (CONNECT_E_CANNOTCONNECT when it has none, E_POINTER for a null sink or cookie);
// Unadvise of a cookie that names no sink answers CONNECT_E_NOCONNECTION. Both work under the
// owner object's lock. A connection point's AddRef and Release are the owner's; its
// QueryInterface answers IConnectionPoint and IUnknown with the point itself.
//
// fire() copies the sinks (with a reference each) under the owner's lock and calls them, in
// slot order, after releasing it, so that a sink may advise, unadvise or fire again from its
// handler, on any thread. It answers the result of the last call (S_OK when there is no sink).
// An owner that learns from a call that the sink's client has gone drops it with unadviseSink.
// An owner that delivers later, on threads of its own, copies the sinks and asks isAdvised
// before each call.
#pragma once

#include "com/ConnectionPoint.h"
#include "com/atl/ComEnum.h"

#include <vector>

namespace Com {

// CONNECTDATA copied with a reference to its sink.
struct CopyConnectData {
    static void init(CONNECTDATA* p) { *p = CONNECTDATA{nullptr, 0}; }
    static HRESULT copy(CONNECTDATA* to, const CONNECTDATA* from)
    {
        *to = *from;
        if (to->pUnk != nullptr) {
            to->pUnk->AddRef();
        }
        return S_OK;
    }
    static void destroy(CONNECTDATA* p)
    {
        if (p->pUnk != nullptr) {
            p->pUnk->Release();
        }
        p->pUnk = nullptr;
    }
};

using CComEnumConnections = CComEnum<IEnumConnections, &IID_IEnumConnections, CONNECTDATA, CopyConnectData>;
using CComEnumConnectionPoints =
    CComEnum<IEnumConnectionPoints, &IID_IEnumConnectionPoints, IConnectionPoint*, CopyInterface<IConnectionPoint>>;

// The sinks of one connection point and its IConnectionPoint, apart from the owner's class. The
// owner (through IConnectionPointImpl) supplies its lock and its IUnknown.
class ConnectionPointBase {
public:
    explicit ConnectionPointBase(const IID& iid) : m_iid(iid), m_point(*this) {}
    virtual ~ConnectionPointBase();
    ConnectionPointBase(const ConnectionPointBase&) = delete;
    ConnectionPointBase& operator=(const ConnectionPointBase&) = delete;

    IConnectionPoint* connectionPoint() { return &m_point; }

    HRESULT advise(IUnknown* sink, DWORD* cookie);
    HRESULT unadvise(DWORD cookie);
    HRESULT enumConnections(IEnumConnections** out);

    // The advised sinks in slot order, each with a reference that the caller releases.
    HRESULT copySinks(std::vector<IUnknown*>& sinks);
    // Empties every slot that holds `sink` (a pointer as copySinks hands it out), as Unadvise of
    // their cookies would: for an owner that drops a sink whose client has gone. S_OK when a slot
    // held it, CONNECT_E_NOCONNECTION otherwise.
    HRESULT unadviseSink(IUnknown* sink);
    // Whether a slot holds `sink` (a pointer as copySinks hands it out): for an owner that calls
    // its sinks later than it copied them and must not call one that was unadvised meanwhile.
    bool isAdvised(IUnknown* sink);

protected:
    virtual IUnknown* connectionPointOwner() = 0;
    virtual void lockConnectionPointOwner() = 0;
    virtual void unlockConnectionPointOwner() = 0;

private:
    class Point final : public IConnectionPoint {
    public:
        explicit Point(ConnectionPointBase& base) : m_base(base) {}
        HRESULT QueryInterface(REFIID iid, void** object) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT GetConnectionInterface(IID* iid) override;
        HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
        HRESULT Advise(IUnknown* sink, DWORD* cookie) override { return m_base.advise(sink, cookie); }
        HRESULT Unadvise(DWORD cookie) override { return m_base.unadvise(cookie); }
        HRESULT EnumConnections(IEnumConnections** connections) override { return m_base.enumConnections(connections); }

    private:
        ConnectionPointBase& m_base;
    };

    const IID& m_iid;
    Point m_point;
    std::vector<IUnknown*> m_sinks; // the sinks' interfaces of m_iid; null: an empty slot
};

// Distinguishes the connection points of one owner by their interface id.
template<const IID* piid>
class ConnectionPointLocator : public ConnectionPointBase {
public:
    ConnectionPointLocator() : ConnectionPointBase(*piid) {}
};

struct ConnectionPointMapEntry {
    const IID* iid;
    ConnectionPointBase* (*resolve)(void* owner);
};

} // namespace Com

template<class T, const IID* piid>
class IConnectionPointImpl : public Com::ConnectionPointLocator<piid> {
public:
    // Calls `call(sink)` for every advised sink (see above); `Sink` is the point's interface.
    template<class Sink, class Call>
    HRESULT fire(Call&& call)
    {
        std::vector<IUnknown*> sinks;
        HRESULT hr = this->copySinks(sinks);
        if (FAILED(hr)) {
            return hr;
        }
        struct Releaser {
            std::vector<IUnknown*>& sinks;
            ~Releaser()
            {
                for (IUnknown* s : sinks) {
                    s->Release();
                }
            }
        } releaser{sinks};
        hr = S_OK;
        for (IUnknown* s : sinks) {
            hr = call(static_cast<Sink*>(s));
        }
        return hr;
    }

protected:
    IUnknown* connectionPointOwner() override { return static_cast<T*>(this)->GetUnknown(); }
    // Not analysed: the base takes the owner's lock in one call and lets it go in another.
    void lockConnectionPointOwner() override ZELK_NO_THREAD_SAFETY_ANALYSIS { static_cast<T*>(this)->Lock(); }
    void unlockConnectionPointOwner() override ZELK_NO_THREAD_SAFETY_ANALYSIS { static_cast<T*>(this)->Unlock(); }
};

template<class T>
class IConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        if (point == nullptr) {
            return E_POINTER;
        }
        *point = nullptr;
        T* owner = static_cast<T*>(this);
        for (const Com::ConnectionPointMapEntry* e = T::connectionPointMap(); e->iid != nullptr; ++e) {
            if (*e->iid == iid) {
                *point = e->resolve(static_cast<void*>(owner))->connectionPoint();
                (*point)->AddRef();
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override
    {
        if (points == nullptr) {
            return E_POINTER;
        }
        *points = nullptr;
        T* owner = static_cast<T*>(this);
        std::vector<IConnectionPoint*> list;
        try {
            for (const Com::ConnectionPointMapEntry* e = T::connectionPointMap(); e->iid != nullptr; ++e) {
                list.push_back(e->resolve(static_cast<void*>(owner))->connectionPoint());
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        CComObject<Com::CComEnumConnectionPoints>* enumerator = nullptr;
        HRESULT hr = CComObject<Com::CComEnumConnectionPoints>::CreateInstance(&enumerator);
        if (FAILED(hr)) {
            return hr;
        }
        enumerator->AddRef();
        hr = enumerator->Init(list.data(), list.data() + list.size());
        if (SUCCEEDED(hr)) {
            hr = enumerator->QueryInterface(points);
        }
        enumerator->Release();
        return hr;
    }
};

#define BEGIN_CONNECTION_POINT_MAP(x)                                                                                  \
public:                                                                                                                \
    using ConnectionPointMapClass = x;                                                                                 \
    static const ::Com::ConnectionPointMapEntry* connectionPointMap()                                                  \
    {                                                                                                                  \
        static const ::Com::ConnectionPointMapEntry entries[] = {
#define CONNECTION_POINT_ENTRY(iid)                                                                                    \
    {&(iid), [](void* owner) -> ::Com::ConnectionPointBase* {                                                          \
         return static_cast<::Com::ConnectionPointLocator<&(iid)>*>(static_cast<ConnectionPointMapClass*>(owner));     \
     }},

#define END_CONNECTION_POINT_MAP()                                                                                     \
    {                                                                                                                  \
        nullptr, nullptr                                                                                               \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    return entries;                                                                                                    \
    }
