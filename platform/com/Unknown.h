// IUnknown, the root of every interface.
//
// An interface is an abstract class whose virtual functions come in the order they are
// declared, the three of IUnknown first. Interfaces have no virtual destructor (that would
// take a slot of the table); an object is destroyed by its own Release.
#pragma once

#include "com/Guid.h"

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    // QueryInterface for the interface type's own id.
    template<class Q>
    HRESULT QueryInterface(Q** object)
    {
        return QueryInterface(Com::uuidOf<Q>(), reinterpret_cast<void**>(object));
    }

protected:
    ~IUnknown() = default;
};

using LPUNKNOWN = IUnknown*;

inline constexpr IID IID_IUnknown = Com::guidFromText("{00000000-0000-0000-C000-000000000046}");
ZELK_INTERFACE_ID(IUnknown, IID_IUnknown);

// The dispatch interface, as far as this system needs it: a type and an id, so that a VARIANT
// can carry one (counted through its IUnknown part) and a method can hand one out. Its own
// methods are not built, and it has no remoting: it crosses processes only as null.
struct IDispatch : IUnknown {
protected:
    ~IDispatch() = default;
};

inline constexpr IID IID_IDispatch = Com::guidFromText("{00020400-0000-0000-C000-000000000046}");
ZELK_INTERFACE_ID(IDispatch, IID_IDispatch);
