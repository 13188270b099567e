// Apartment bookkeeping: each thread that uses COM says so first, in one of two modes.
//
// Inside a process there are no apartment boundaries (pointers are used directly); the mode
// matters only to calls that arrive from other processes, which a single-threaded thread
// takes on its own thread. Each thread keeps a count of its initialisations and its mode.
#pragma once

#include "com/HResult.h"

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// The first call on a thread answers S_OK, each further call in the same mode S_FALSE (and
// must be matched by CoUninitialize too); a call in the other mode answers RPC_E_CHANGED_MODE
// and counts nothing. `reserved` must be null.
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
// Single-threaded mode.
HRESULT CoInitialize(LPVOID reserved);
// Ends one successful initialisation; a call without one does nothing.
void CoUninitialize();

namespace Com {

enum class ApartmentKind : int32_t {
    None = 0,           // the thread has not initialised COM
    SingleThreaded = 1, // COINIT_APARTMENTTHREADED
    MultiThreaded = 2,  // COINIT_MULTITHREADED
};

// The calling thread's mode, and the number of initialisations not yet ended.
ApartmentKind currentApartment();
uint32_t apartmentInitCount();

// Runs on a single-threaded thread when its apartment ends (its last CoUninitialize, or the
// thread ends while initialised): the layer of calls between processes lets go of the objects
// the thread exported, on the thread. One hook for the process; null removes it.
void setApartmentEndHook(void (*hook)());

} // namespace Com
