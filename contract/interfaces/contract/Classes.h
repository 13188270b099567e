// The server's type library and its classes: their ids, in the library's declaration order.
// Six of the classes are served by ZelkServer (TovikServer, TovikServerFactory,
// TovikResources, TovikPortConfig, ThreadTraceSnapshot, TovikMobileIdent); the others are
// declared only and have no registration.
#pragma once

#include "com/Guid.h"

// The library itself, as its registration names it.
inline constexpr GUID LIBID_TovikServerLib = Com::guidFromText("{73E70491-EED3-11D3-A096-00805F9B0C38}");
inline constexpr WORD TovikServerLibMajorVersion = 1;
inline constexpr WORD TovikServerLibMinorVersion = 0;
inline constexpr DWORD TovikServerLibLocale = 1033;
inline constexpr char16_t TovikServerLibHelpString[] = u"Tovik Server Type Library";

// The class and title of a running server's task window, by which other processes find it.
inline constexpr char TovikTaskWindowClass[] = "Tovik Task Window";

inline constexpr CLSID CLSID_TovikServer = Com::guidFromText("{73E70492-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikResources = Com::guidFromText("{73E70493-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikServerFactory = Com::guidFromText("{73E70495-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikClient = Com::guidFromText("{73E70496-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikServerListClients = Com::guidFromText("{73E70497-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikServerListKeys = Com::guidFromText("{73E70498-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikPortConfig = Com::guidFromText("{73E70499-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_TovikServerListScriptObjects = Com::guidFromText("{73E7049A-EED3-11D3-A096-00805F9B0C38}");
inline constexpr CLSID CLSID_ThreadTraceSnapshot = Com::guidFromText("{A2F017B6-F0B8-4B7D-90F9-D84D3961AABF}");
inline constexpr CLSID CLSID_TovikMobileIdent = Com::guidFromText("{3F7AB888-8B55-46B7-A99B-E61BE0BA6214}");
inline constexpr CLSID CLSID_MobileModelTools = Com::guidFromText("{2270C4A7-7928-433E-8C63-53670804880B}");
