/*
 * Keeps one mode and one count per thread in a thread-local record, so the counting needs no lock.
 * CoInitializeEx raises the count and CoUninitialize lowers it. The end hook, shared by all
 * threads, runs when a single-threaded record's count falls to zero or its thread ends with a
 * count left.
 */
#include "com/Apartment.h"

#include <atomic>

namespace {

// COINIT_MULTITHREADED is 0 and adds no bit, so the mask is 0xE and a coInit of 0x1 is refused.
constexpr DWORD knownFlags =
    COINIT_MULTITHREADED | COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

std::atomic<void (*)()> endHook{nullptr};

void apartmentEnds(Com::ApartmentKind kind)
{
    if (kind == Com::ApartmentKind::SingleThreaded) {
        if (auto* hook = endHook.load(std::memory_order_acquire)) {
            hook();
        }
    }
}

struct ThreadApartment {
    Com::ApartmentKind kind = Com::ApartmentKind::None;
    uint32_t count = 0;

    ~ThreadApartment() // the thread ends
    {
        if (count != 0) {
            apartmentEnds(kind);
        }
    }
};
thread_local ThreadApartment apartment;

} // namespace

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit)
{
    if (reserved != nullptr || (coInit & ~knownFlags) != 0) {
        return E_INVALIDARG;
    }
    const auto kind = (coInit & COINIT_APARTMENTTHREADED) != 0 ? Com::ApartmentKind::SingleThreaded
                                                               : Com::ApartmentKind::MultiThreaded;
    if (apartment.count == 0) {
        apartment.kind = kind;
        apartment.count = 1;
        return S_OK;
    }
    if (apartment.kind != kind) {
        return RPC_E_CHANGED_MODE;
    }
    // Wrapping to 0 would make an initialised thread look uninitialised.
    if (apartment.count == UINT32_MAX) {
        return E_UNEXPECTED;
    }
    ++apartment.count;
    return S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved)
{
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize()
{
    if (apartment.count == 0) {
        return;
    }
    if (--apartment.count == 0) {
        // The mode is reset only after the hook, which therefore still reads SingleThreaded from
        // currentApartment, though the count is already 0.
        apartmentEnds(apartment.kind);
        apartment.kind = Com::ApartmentKind::None;
    }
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

void setApartmentEndHook(void (*hook)())
{
    endHook.store(hook, std::memory_order_release);
}

} // namespace Com
