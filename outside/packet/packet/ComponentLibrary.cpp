/*
 * Registers and removes one COM class by running a generated registrar script, and drives the same
 * work from outside by loading a library and calling its export. In a library built with the
 * header's macro, that export comes back into updateComponentRegistration with an address inside
 * the library.
 */
#include "packet/ComponentLibrary.h"

#include "win32/modules/Resources.h"
#include "win32/registry/Registrar.h"

#include <dlfcn.h>
#include <string>

namespace Zelk::Outside {

HRESULT updateComponentRegistration(bool install, const void* addressInLibrary, const CLSID& clsid, const char* progId,
                                    const char* description)
{
    const std::string clsidText = Com::guidToString8(clsid);
    const std::string versioned = progId;
    // Cuts at the last dot, so "Pkg.Thing.1" gives "Pkg.Thing"; a progId without a dot stays whole
    // and both keys get the same name.
    const std::string independent = versioned.substr(0, versioned.rfind('.'));
    const std::string name = std::string("'") + description + "'";
    // NoRemove keeps the shared CLSID key when unregistering; ForceRemove clears this class's old
    // key before it is written again.
    const std::string script =
        "HKCR\n{\n"
        "  " +
        versioned + " = s " + name + "\n  {\n    CLSID = s '" + clsidText +
        "'\n  }\n"
        "  " +
        independent + " = s " + name + "\n  {\n    CLSID = s '" + clsidText +
        "'\n"
        "    CurVer = s '" +
        versioned +
        "'\n  }\n"
        "  NoRemove CLSID\n  {\n"
        "    ForceRemove " +
        clsidText + " = s " + name +
        "\n    {\n"
        "      ProgID = s '" +
        versioned +
        "'\n"
        "      VersionIndependentProgID = s '" +
        independent +
        "'\n"
        "      InprocServer32 = s '%MODULE%'\n      {\n        val ThreadingModel = s 'Both'\n      }\n"
        "    }\n  }\n}\n";
    platform::Registrar registrar(platform::resources::moduleOf(addressInLibrary));
    const LSTATUS e = install ? registrar.registerScript(script) : registrar.unregisterScript(script);
    return e == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(e));
}

} // namespace Zelk::Outside

namespace Zelk::Outside {

HRESULT registerLibraryFile(const std::string& path, bool install, std::string& why)
{
    why.clear();
    // RTLD_NOW makes unresolved symbols fail here, not later inside the export.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // Read once, because dlerror clears its message when it is called.
        const char* loader = ::dlerror();
        why = std::string("cannot be loaded: ") + (loader ? loader : "the loader gave no reason");
        return CO_E_DLLNOTFOUND;
    }
    const char* name = install ? "DllRegisterServer" : "DllUnregisterServer";
    void* entry = ::dlsym(library, name);
    if (entry == nullptr) {
        why = std::string("has no ") + name + ": it is no component library";
        return CO_E_ERRORINDLL;
    }
    return reinterpret_cast<HRESULT (*)()>(entry)();
}

HRESULT registerLibraryFile(const std::string& path, bool install)
{
    std::string why;
    return registerLibraryFile(path, install, why);
}

} // namespace Zelk::Outside
