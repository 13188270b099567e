// IUnknown, the root of every interface.
//
// An interface is an abstract class whose virtual functions come in the order they are
// declared, the three of IUnknown first. Interfaces have no virtual destructor (that would
// take a slot of the table); an object is destroyed by its own Release.
#pragma once

#include "com/Guid.h"

#include <type_traits>

namespace Com {

// A typed out parameter as the void** of a call that takes an interface id with it.
template<class I>
void** outParameter(I** object) noexcept
{
    return reinterpret_cast<void**>(object);
}

} // namespace Com

// The (REFIID, void**) pair of a call that hands out an interface, from a typed out parameter
// (an I** or the address of a holder): the id is the one of the type it holds, so the two cannot
// disagree.
//   CoCreateInstance(clsid, nullptr, CLSCTX_ALL, COM_IID_OUT(&server));
#define COM_IID_OUT(out)                                                                                               \
    ::Com::uuidOf<std::remove_pointer_t<std::remove_pointer_t<decltype(out)>>>(), ::Com::outParameter(out)

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    // QueryInterface for the interface type's own id.
    template<class Q>
    HRESULT QueryInterface(Q** object)
    {
        return QueryInterface(Com::uuidOf<Q>(), Com::outParameter(object));
    }

protected:
    ~IUnknown() = default;
};

using LPUNKNOWN = IUnknown*;

inline constexpr IID IID_IUnknown = Com::guidFromText("{00000000-0000-0000-C000-000000000046}");
ZELK_INTERFACE_ID(IUnknown, IID_IUnknown);

// The dispatch interface is not built in this layer; a VARIANT may still carry one, and it is
// counted through its IUnknown part.
struct IDispatch;
