// The device information sets of SetupAPI over the disks of this machine (devices/Disks.h):
// a set is a snapshot of the disks present when it was made, one element and one interface
// of class GUID_DEVINTERFACE_DISK a disk, in the order of their names.
//
// An element's instance id is the disk's device path in sysfs (empty when it has none), its
// interface path the disk's node, its friendly name (SPDRP_FRIENDLYNAME, REG_SZ) vendor and
// model joined by a blank (a disk without either has no such property: ERROR_INVALID_DATA), its
// removal policy (SPDRP_REMOVAL_POLICY, REG_DWORD) 3 for surprise removal or 1. Sets of other
// classes are empty. Sets are handles of the handle table, so stale ones fail with
// ERROR_INVALID_HANDLE.
#pragma once

#include "com/Guid.h"
#include "win32/Types.h"
#include "win32/windows/Window.h"

using HDEVINFO = HANDLE;

constexpr DWORD DIGCF_DEFAULT = 0x1;
constexpr DWORD DIGCF_PRESENT = 0x2;
constexpr DWORD DIGCF_ALLCLASSES = 0x4;
constexpr DWORD DIGCF_PROFILE = 0x8;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

constexpr DWORD DIODI_NO_ADD = 0x1;

constexpr DWORD SPDRP_FRIENDLYNAME = 0x0C;
constexpr DWORD SPDRP_REMOVAL_POLICY = 0x1F;

constexpr DWORD CM_REMOVAL_POLICY_EXPECT_NO_REMOVAL = 1;
constexpr DWORD CM_REMOVAL_POLICY_EXPECT_ORDERLY_REMOVAL = 2;
constexpr DWORD CM_REMOVAL_POLICY_EXPECT_SURPRISE_REMOVAL = 3;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};

struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;
    WCHAR DevicePath[1];
};

constexpr DWORD SPINT_ACTIVE = 0x1;

constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
constexpr DWORD ERROR_NO_SUCH_DEVICE_INTERFACE = 0xE0000225;

// The disk class (GUID_DEVCLASS_DISKDRIVE) that disk elements belong to.
constexpr GUID GUID_DEVCLASS_DISKDRIVE = {0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags);
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, HWND parent);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* device, const GUID* interfaceClass, DWORD index,
                                 SP_DEVICE_INTERFACE_DATA* data);
// Adds the present interface of that path to the set (an interface already in it is found
// again), or fails with ERROR_NO_SUCH_DEVICE_INTERFACE.
BOOL SetupDiOpenDeviceInterfaceW(HDEVINFO set, LPCWSTR path, DWORD flags, SP_DEVICE_INTERFACE_DATA* data);
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize, DWORD* requiredSize,
                                      SP_DEVINFO_DATA* device);
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, DWORD* dataType,
                                       BYTE* buffer, DWORD bufferSize, DWORD* requiredSize);
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO set, SP_DEVINFO_DATA* device, LPWSTR buffer, DWORD bufferSize,
                                 DWORD* requiredSize);
