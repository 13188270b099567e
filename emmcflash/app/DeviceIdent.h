// The identity of one disk interface: its device instance id, interface path, friendly name,
// removal policy (1 no removal expected, 2 orderly, 3 surprise, 0 unknown) and what its
// queries said.
#pragma once

#include "DeviceNumber.h"

#include "ui/mfc/Afx.h"

class CDeviceIdent {
public:
    CDeviceIdent(const CString& instanceId, const CString& interfacePath, const CString& friendlyName,
                 DWORD removalPolicy, const CDeviceNumber& number)
        : m_strInstanceId(instanceId),
          m_strInterfacePath(interfacePath),
          m_strFriendlyName(friendlyName),
          m_dwRemovalPolicy(removalPolicy),
          m_number(number)
    {}
    virtual ~CDeviceIdent() = default;

    CString m_strInstanceId;
    CString m_strInterfacePath;
    CString m_strFriendlyName;
    DWORD m_dwRemovalPolicy = 0;
    CDeviceNumber m_number;
};
