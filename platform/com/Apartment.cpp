#include "com/Apartment.h"

namespace {

constexpr DWORD knownFlags =
    COINIT_MULTITHREADED | COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

struct ThreadApartment {
    Com::ApartmentKind kind = Com::ApartmentKind::None;
    uint32_t count = 0;
};
thread_local ThreadApartment apartment;

} // namespace

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit)
{
    if (reserved != nullptr || (coInit & ~knownFlags) != 0)
        return E_INVALIDARG;
    const auto kind = (coInit & COINIT_APARTMENTTHREADED) != 0 ? Com::ApartmentKind::SingleThreaded
                                                               : Com::ApartmentKind::MultiThreaded;
    if (apartment.count == 0) {
        apartment.kind = kind;
        apartment.count = 1;
        return S_OK;
    }
    if (apartment.kind != kind)
        return RPC_E_CHANGED_MODE;
    if (apartment.count == UINT32_MAX)
        return E_UNEXPECTED;
    ++apartment.count;
    return S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved)
{
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize()
{
    if (apartment.count == 0)
        return;
    if (--apartment.count == 0)
        apartment.kind = Com::ApartmentKind::None;
}

namespace Com {

ApartmentKind currentApartment()
{
    return apartment.kind;
}

uint32_t apartmentInitCount()
{
    return apartment.count;
}

} // namespace Com
