// The server's binding of the device-management library "ZELKDevMgmt.dll" (contract/DevMgmt.h),
// loaded at run time from the program's folder. The device monitor asks it for the COM ports
// with their descriptions and for pattern searches over those descriptions.
//
// It has no lock: its bindings do not change after load(), so it may be called from several
// threads at once.
#pragma once

#include "contract/DevMgmt.h"

#include "win32/Types.h"

#include <memory>
#include <string>
#include <vector>

// One port of a list, copied out of the library's record.
struct CPortDescription {
    std::u16string description; // the device's description
    std::u16string portName;    // "COM5"
    int32_t fast = 0;           // non-zero for a device that runs at 115200 baud
};

// One pattern of deviceParseVec.
struct CRegexOnDevice {
    std::u16string pattern;
};

class CDevMgmtProxy {
public:
    // The library of the program's own folder.
    CDevMgmtProxy();
    // The library of another folder (a Windows path; tests).
    explicit CDevMgmtProxy(std::u16string folder);
    virtual ~CDevMgmtProxy();
    CDevMgmtProxy(const CDevMgmtProxy&) = delete;
    CDevMgmtProxy& operator=(const CDevMgmtProxy&) = delete;

    // Loads the library and binds its exports: 0; the loader's error when it does not load
    // (ERROR_MOD_NOT_FOUND: missing, or a dependency missing; ERROR_BAD_EXE_FORMAT: no shared
    // library), nothing bound; ERROR_INVALID_ADDRESS (487) at the first of the four required
    // exports that is missing, those before it bound and the library kept. DeviceParseVec may
    // be missing. Called once.
    DWORD load();

    // Whether the library's file is there and is a shared library (its header is read; nothing
    // is loaded or bound): 0 or the error load() would give for the file.
    DWORD isAvailable() const;

    // The library's lists as owned copies (the library's list is released at once); null for no
    // list, and when the export is not bound.
    std::unique_ptr<std::vector<CPortDescription>> getPortList(const GUID& interfaceClass, unsigned int kind) const;
    std::unique_ptr<std::vector<CPortDescription>> getPortListCom(unsigned int kind) const;
    std::unique_ptr<std::vector<CPortDescription>> getPortListModem(unsigned int kind) const;

    // The library's pattern searches; RegexParseNotBound (3) when the export is not bound.
    RegexParseStatus deviceParse(const char16_t* text, const char16_t* pattern, bool ignoreCase,
                                 RegexMatchType matchType) const;
    RegexParseStatus deviceParseVec(const char16_t* text, std::vector<CRegexOnDevice>& patterns, bool ignoreCase,
                                    RegexMatchType matchType) const;

private:
    std::u16string libraryPath() const;

    std::u16string m_folder;
    HMODULE m_module = nullptr;
    GetPortListFunction m_getPortList = nullptr;
    GetPortListComFunction m_getPortListCom = nullptr;
    GetPortListModemFunction m_getPortListModem = nullptr;
    DeviceParseFunction m_deviceParse = nullptr;
    DeviceParseVecFunction m_deviceParseVec = nullptr;
};
