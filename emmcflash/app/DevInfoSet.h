// A device information set (devices/SetupApi.h) that the object owns, with the property reads
// the device list makes of one device: its friendly name (only a REG_SZ counts), its instance
// id and its removal policy (only a REG_DWORD counts; 0 otherwise).
#pragma once

#include "devices/SetupApi.h"
#include "ui/mfc/Afx.h"

class CDevInfoSet {
public:
    // No set.
    CDevInfoSet() = default;
    // The present devices with interfaces of the class (SetupDiGetClassDevsW with
    // DIGCF_PRESENT | DIGCF_DEVICEINTERFACE); no set when that fails.
    explicit CDevInfoSet(const GUID& interfaceClass);
    // Destroys the set when there is one.
    virtual ~CDevInfoSet();
    CDevInfoSet(const CDevInfoSet&) = delete;
    CDevInfoSet& operator=(const CDevInfoSet&) = delete;

    bool IsValid() const { return m_hDevInfo != INVALID_HANDLE_VALUE; }

    // The property reads of one device of the set; empty texts and 0 when they fail.
    CString GetFriendlyName(SP_DEVINFO_DATA& device) const;
    CString GetInstanceId(SP_DEVINFO_DATA& device) const;
    DWORD GetRemovalPolicy(SP_DEVINFO_DATA& device) const;

    HDEVINFO m_hDevInfo = INVALID_HANDLE_VALUE;
};
