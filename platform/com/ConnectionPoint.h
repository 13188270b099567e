// The contracts of connection points: an object's outgoing interfaces, through which it calls
// the sinks its clients advise. The framework (atl/ConnectionPoint.h) implements them.
#pragma once

#include "com/Unknown.h"

// Declared ahead because IConnectionPoint hands out its container while the container hands out
// connection points; a pointer parameter needs no more than the name.
struct IConnectionPointContainer;

// Pairs an advised sink with the cookie that ends its connection through Unadvise. By the COM
// contract the receiver of an enumerated entry releases pUnk.
struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};
using LPCONNECTDATA = CONNECTDATA*;

struct IEnumConnections : IUnknown {
    virtual HRESULT Next(ULONG count, CONNECTDATA* connections, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** out) = 0;

protected:
    // Protected and non-virtual, so deleting through an interface pointer does not compile;
    // clients give up an object through Release.
    ~IEnumConnections() = default;
};

struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    // The cookie handed out here is the client's only key to this connection, so it must be kept
    // until Unadvise.
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** out) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

// The four ids differ only in the last digit of the first group (284 to 287). A malformed text
// stops the build, but a wrong digit compiles and names another interface.
inline constexpr IID IID_IConnectionPointContainer = Com::guidFromText("{B196B284-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IEnumConnectionPoints = Com::guidFromText("{B196B285-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IConnectionPoint = Com::guidFromText("{B196B286-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IEnumConnections = Com::guidFromText("{B196B287-BAB4-101A-B69C-00AA00341D07}");
// These specialise a template of namespace Com, so they must stay at global scope and come before
// the first uuidOf for the interface.
ZELK_INTERFACE_ID(IConnectionPointContainer, IID_IConnectionPointContainer);
ZELK_INTERFACE_ID(IEnumConnectionPoints, IID_IEnumConnectionPoints);
ZELK_INTERFACE_ID(IConnectionPoint, IID_IConnectionPoint);
ZELK_INTERFACE_ID(IEnumConnections, IID_IEnumConnections);
