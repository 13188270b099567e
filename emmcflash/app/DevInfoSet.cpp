/*
 * Reads the present devices of one interface class and single properties of each. A failed read,
 * or one of the wrong registry type, gives an empty text or 0.
 */
#include "DevInfoSet.h"

#include "win32/registry/Registry.h"

#include <array>

CDevInfoSet::CDevInfoSet(const GUID& interfaceClass)
    : m_hDevInfo(SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE))
{}

CDevInfoSet::~CDevInfoSet()
{
    if (m_hDevInfo != INVALID_HANDLE_VALUE) {
        SetupDiDestroyDeviceInfoList(m_hDevInfo);
    }
}

CString CDevInfoSet::GetFriendlyName(SP_DEVINFO_DATA& device) const
{
    // 512 bytes, zeroed: a text of at most 255 characters with its end.
    std::array<WCHAR, 256> buffer{};
    DWORD type = 0;
    // This call takes the buffer's size in bytes, whereas the instance id call below takes it in
    // characters.
    if (!SetupDiGetDeviceRegistryPropertyW(m_hDevInfo, &device, SPDRP_FRIENDLYNAME, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()), DWORD(sizeof buffer), nullptr) ||
        type != REG_SZ) {
        return CString();
    }
    // Registry text may come without its terminating null, so the last character is forced to be
    // one.
    buffer.back() = u'\0';
    return CString(buffer.data());
}

CString CDevInfoSet::GetInstanceId(SP_DEVINFO_DATA& device) const
{
    std::array<WCHAR, 256> buffer{};
    if (!SetupDiGetDeviceInstanceIdW(m_hDevInfo, &device, buffer.data(), DWORD(buffer.size()), nullptr)) {
        return CString();
    }
    return CString(buffer.data());
}

DWORD CDevInfoSet::GetRemovalPolicy(SP_DEVINFO_DATA& device) const
{
    DWORD policy = 0;
    DWORD type = 0;
    // The type is checked as well, so that bytes of another kind are not taken for a policy
    // number.
    if (!SetupDiGetDeviceRegistryPropertyW(m_hDevInfo, &device, SPDRP_REMOVAL_POLICY, &type,
                                           reinterpret_cast<BYTE*>(&policy), sizeof policy, nullptr) ||
        type != REG_DWORD) {
        return 0;
    }
    return policy;
}
