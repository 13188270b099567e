// What every component library (an in-process server of one class) exports besides
// DllGetClassObject: the registration of its class under its ProgID, with the library's own
// path as its InprocServer32 (platform::Registrar, %MODULE%).
#pragma once

#include "com/Guid.h"
#include "com/HResult.h"

#include <string>

namespace Zelk::Outside {

// Writes (install) or removes the class's keys: "<progId>" and its version-independent form
// (progId without its last ".n") with the class id, and CLSID\{clsid} with the ProgIDs and
// InprocServer32 = the library holding addressInLibrary, threading model Both. The registrar's
// error as an HRESULT; a failed script changes nothing.
HRESULT updateComponentRegistration(bool install, const void* addressInLibrary, const CLSID& clsid, const char* progId,
                                    const char* description);

} // namespace Zelk::Outside

// The three exports of a component library serving T under progId.
#define ZELK_COMPONENT_LIBRARY(T, clsid, progId, description)                                                          \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID requested, REFIID iid,        \
                                                                                LPVOID* object)                        \
    {                                                                                                                  \
        if (requested == (clsid)) {                                                                                    \
            return Com::createClassObject<T>(iid, object);                                                             \
        }                                                                                                              \
        if (object != nullptr) {                                                                                       \
            *object = nullptr;                                                                                         \
        }                                                                                                              \
        return CLASS_E_CLASSNOTAVAILABLE;                                                                              \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()                                      \
    {                                                                                                                  \
        return ::Zelk::Outside::updateComponentRegistration(true, reinterpret_cast<const void*>(&DllGetClassObject),   \
                                                            clsid, progId, description);                               \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()                                    \
    {                                                                                                                  \
        return ::Zelk::Outside::updateComponentRegistration(false, reinterpret_cast<const void*>(&DllGetClassObject),  \
                                                            clsid, progId, description);                               \
    }

namespace Zelk::Outside {

// Loads a component library (dlopen, kept loaded) and calls its DllRegisterServer (install) or
// DllUnregisterServer. CO_E_DLLNOTFOUND when it does not load, CO_E_ERRORINDLL without the
// export; the export's answer otherwise. The calling program must be a component host.
HRESULT registerLibraryFile(const std::string& path, bool install);
// The same, saying in `why` what failed when the library does not load (the loader's text) or
// lacks the export; empty otherwise (the export's own answer is the HRESULT).
HRESULT registerLibraryFile(const std::string& path, bool install, std::string& why);

} // namespace Zelk::Outside
