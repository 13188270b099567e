// The process's Global Interface Table: an interface registered on one thread is fetched on
// any other by its cookie. Inside a process it is a table of counted pointers: registering
// adds a reference, fetching answers the object's QueryInterface, revoking releases it.
#pragma once

#include "com/Unknown.h"

struct IGlobalInterfaceTable : IUnknown {
    virtual HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) = 0;
    virtual HRESULT RevokeInterfaceFromGlobal(DWORD cookie) = 0;
    virtual HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) = 0;

protected:
    ~IGlobalInterfaceTable() = default;
};

inline constexpr IID IID_IGlobalInterfaceTable = Com::guidFromText("{00000146-0000-0000-C000-000000000046}");
inline constexpr CLSID CLSID_StdGlobalInterfaceTable = Com::guidFromText("{00000323-0000-0000-C000-000000000046}");
ZELK_INTERFACE_ID(IGlobalInterfaceTable, IID_IGlobalInterfaceTable);

namespace Com {

// The one table of the process, for activation of CLSID_StdGlobalInterfaceTable: answers its
// QueryInterface for `iid`. The table lives as long as the process.
HRESULT getGlobalInterfaceTable(REFIID iid, void** object);

} // namespace Com
