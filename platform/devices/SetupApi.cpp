/*
 * Answers the SetupDi device queries of Windows from the list that disks() gives.
 * SetupDiGetClassDevsW copies the matching disks into a set behind a handle. The enumeration calls
 * hand out records that carry an element's index, and the property, instance id and detail calls
 * use that index to find the element again, so a record has meaning just with the set it came
 * from. Elements are appended but never removed or reordered, which keeps those indexes valid
 * while the set lives. Once a set has a handle, its elements are read and added under its own
 * lock.
 */
#include "devices/SetupApi.h"

#include "devices/DiskEvents.h" // GUID_DEVINTERFACE_DISK
#include "devices/Disks.h"

#include "win32/Fail.h"
#include "win32/LastError.h"
#include "win32/registry/Registry.h"
#include "win32/sync/Handle.h"
#include "win32/sync/Lock.h"
#include "win32/text/Utf8.h"

#include <cstring>
#include <vector>

namespace platform::devices {
namespace {

// A disk's details as they were when it was put in the set, with the texts in UTF-16. Later
// changes to the disk do not show here.
struct Element {
    std::u16string instanceId;
    std::u16string path;
    std::u16string friendlyName;
    DWORD removalPolicy = 0;
};

class DeviceInfoSet final : public KernelObject {
public:
    GUID interfaceClass{};
    platform::Lock lock{"the device set's lock"};
    std::vector<Element> elements; // under lock
};

Element elementOf(const Disk& disk)
{
    return Element{fromUtf8(disk.instanceId), fromUtf8(disk.node), fromUtf8(disk.friendlyName), disk.removalPolicy};
}

// Makes a set that owns the given elements and returns its handle. No lock is needed to fill it,
// as no other thread can reach the set before newHandle().
HDEVINFO newSet(const GUID* classGuid, std::vector<Element> elements)
{
    auto set = make<DeviceInfoSet>();
    set->interfaceClass = classGuid ? *classGuid : GUID{};
    set->elements = std::move(elements);
    // Cleared before the handle is made, so that an error set while making it is not wiped out.
    SetLastError(ERROR_SUCCESS);
    return newHandle(set);
}

// The element of a set that a device record names (its DevInst), copied; false with the error
// set.
bool elementOf(HDEVINFO handle, const SP_DEVINFO_DATA* device, Element& out)
{
    Ref<DeviceInfoSet> set = fromHandle<DeviceInfoSet>(handle);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!device || device->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    // The index check and the copy happen under one lock. The caller then works on its copy
    // without holding the lock.
    platform::LockGuard guard(set->lock);
    if (device->DevInst >= set->elements.size()) {
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return false;
    }
    out = set->elements[device->DevInst];
    return true;
}

// Writes the element's index as DevInst, which elementOf() takes back later. The class is fixed
// because elements come from disks alone. cbSize is left as the caller set it.
void fillDevice(SP_DEVINFO_DATA* device, DWORD index)
{
    device->ClassGuid = GUID_DEVCLASS_DISKDRIVE;
    device->DevInst = index;
    device->Reserved = 0;
}

void fillInterface(SP_DEVICE_INTERFACE_DATA* data, const GUID& interfaceClass, DWORD index)
{
    data->InterfaceClassGuid = interfaceClass;
    data->Flags = SPINT_ACTIVE;
    data->Reserved = index + 1; // the element, so that 0 names none
}

// A text result: the required size in units; ERROR_INSUFFICIENT_BUFFER when it does not fit.
BOOL copyText(const std::u16string& text, WCHAR* buffer, DWORD units, DWORD* required)
{
    // Counts the terminating zero: "ABC" needs 4 units. The size is reported before the fit is
    // checked, so a call with a null buffer serves to ask for it.
    const DWORD needed = DWORD(text.size() + 1);
    if (required) {
        *required = needed;
    }
    if (!buffer || units < needed) {
        return platform::fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, text.c_str(), needed * sizeof(WCHAR));
    return TRUE;
}

} // namespace
} // namespace platform::devices

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR, HWND, DWORD flags)
{
    using namespace platform::devices;
    // Without DIGCF_ALLCLASSES the class is dereferenced below, so it must not be null.
    if (!(flags & DIGCF_ALLCLASSES) && !classGuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // A class other than the disk ones leaves this empty. The caller still gets a valid set, and
    // its first enumeration call ends with ERROR_NO_MORE_ITEMS.
    std::vector<Element> elements;
    // Disks are the only devices listed; they are all present.
    const bool wantsDisks =
        (flags & DIGCF_ALLCLASSES) || ((flags & DIGCF_DEVICEINTERFACE) ? *classGuid == GUID_DEVINTERFACE_DISK
                                                                       : *classGuid == GUID_DEVCLASS_DISKDRIVE);
    if (wantsDisks) {
        for (const Disk& disk : disks()) {
            elements.push_back(elementOf(disk));
        }
    }
    return newSet((flags & DIGCF_DEVICEINTERFACE) ? classGuid : nullptr, std::move(elements));
}

// Starts an empty set, which SetupDiOpenDeviceInterfaceW can then fill one disk at a time.
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, HWND)
{
    using namespace platform::devices;
    return newSet(classGuid, {});
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set)
{
    using namespace platform::devices;
    // Checked first, so that a handle which is not a device set is refused here and not closed.
    if (!fromHandle<DeviceInfoSet>(set)) {
        return platform::fail(ERROR_INVALID_HANDLE);
    }
    return CloseHandle(set); // the set is a handle of this layer's: destroying it is closing it
}

// Callers count index up from 0 until ERROR_NO_MORE_ITEMS. With two disks, 0 and 1 succeed and 2
// ends the loop.
BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, SP_DEVINFO_DATA* data)
{
    using namespace platform;
    using namespace platform::devices;
    Ref<DeviceInfoSet> set = fromHandle<DeviceInfoSet>(handle);
    if (!set) {
        return platform::fail(ERROR_INVALID_HANDLE);
    }
    // cbSize must be filled in by the caller beforehand; it shows that both sides mean the same
    // structure layout.
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return platform::fail(ERROR_INVALID_USER_BUFFER);
    }
    platform::LockGuard guard(set->lock);
    if (index >= set->elements.size()) {
        return platform::fail(ERROR_NO_MORE_ITEMS);
    }
    fillDevice(data, index);
    return TRUE;
}

// Without a device, index runs over the whole set. With one, it counts that device's interfaces:
// DevInst 2 with index 0 gives element 2, and index 1 is already past the end.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, SP_DEVINFO_DATA* device, const GUID* interfaceClass, DWORD index,
                                 SP_DEVICE_INTERFACE_DATA* data)
{
    using namespace platform;
    using namespace platform::devices;
    Ref<DeviceInfoSet> set = fromHandle<DeviceInfoSet>(handle);
    if (!set) {
        return platform::fail(ERROR_INVALID_HANDLE);
    }
    if (!interfaceClass) {
        return platform::fail(ERROR_INVALID_PARAMETER);
    }
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return platform::fail(ERROR_INVALID_USER_BUFFER);
    }
    // Another interface class is no error, just a list without entries.
    if (*interfaceClass != GUID_DEVINTERFACE_DISK) {
        return platform::fail(ERROR_NO_MORE_ITEMS);
    }
    platform::LockGuard guard(set->lock);
    DWORD element = index;
    if (device) {
        // A disk has one interface.
        if (device->cbSize != sizeof(SP_DEVINFO_DATA) || device->DevInst >= set->elements.size()) {
            return platform::fail(ERROR_NO_SUCH_DEVINST);
        }
        if (index > 0) {
            return platform::fail(ERROR_NO_MORE_ITEMS);
        }
        element = device->DevInst;
    }
    if (element >= set->elements.size()) {
        return platform::fail(ERROR_NO_MORE_ITEMS);
    }
    fillInterface(data, *interfaceClass, element);
    return TRUE;
}

// Finds the element with this path, or adds the disk that has it. Paths are compared exactly,
// including case.
BOOL SetupDiOpenDeviceInterfaceW(HDEVINFO handle, LPCWSTR path, DWORD, SP_DEVICE_INTERFACE_DATA* data)
{
    using namespace platform;
    using namespace platform::devices;
    Ref<DeviceInfoSet> set = fromHandle<DeviceInfoSet>(handle);
    if (!set) {
        return platform::fail(ERROR_INVALID_HANDLE);
    }
    if (!path) {
        return platform::fail(ERROR_INVALID_PARAMETER);
    }
    // The record is optional: with null the disk is still looked up and added, but nothing is
    // reported back.
    if (data && data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return platform::fail(ERROR_INVALID_USER_BUFFER);
    }
    const std::u16string wanted(path);
    // Held through both the search and the addition, so two threads that open the same path cannot
    // add the disk twice.
    platform::LockGuard guard(set->lock);
    // Elements already in the set come first, so opening a path again names the same element and
    // the set does not grow.
    for (DWORD i = 0; i < set->elements.size(); ++i) {
        if (set->elements[i].path == wanted) {
            if (data) {
                fillInterface(data, GUID_DEVINTERFACE_DISK, i);
            }
            return TRUE;
        }
    }
    for (const Disk& disk : disks()) {
        if (fromUtf8(disk.node) == wanted && !wanted.empty()) {
            set->elements.push_back(elementOf(disk));
            if (data) {
                fillInterface(data, GUID_DEVINTERFACE_DISK, DWORD(set->elements.size() - 1));
            }
            return TRUE;
        }
    }
    return platform::fail(ERROR_NO_SUCH_DEVICE_INTERFACE);
}

// Usually called twice: first with no detail buffer to learn the size, then with one that is large
// enough.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO handle, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize, DWORD* requiredSize,
                                      SP_DEVINFO_DATA* device)
{
    using namespace platform;
    using namespace platform::devices;
    Ref<DeviceInfoSet> set = fromHandle<DeviceInfoSet>(handle);
    if (!set) {
        return platform::fail(ERROR_INVALID_HANDLE);
    }
    // A Reserved of 0 marks a record that no call here has filled, and would wrap round in the
    // subtraction below.
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved == 0) {
        return platform::fail(ERROR_INVALID_PARAMETER);
    }
    // Undoes the 1 that fillInterface() added: a Reserved of 1 is element 0.
    const DWORD index = DWORD(data->Reserved - 1);
    Element element;
    {
        platform::LockGuard guard(set->lock);
        if (index >= set->elements.size()) {
            return platform::fail(ERROR_NO_SUCH_DEVICE_INTERFACE);
        }
        element = set->elements[index];
    }
    // Filled before the buffer is checked, so a call that only asks for the size gets the device
    // record too.
    if (device) {
        if (device->cbSize != sizeof(SP_DEVINFO_DATA)) {
            return platform::fail(ERROR_INVALID_USER_BUFFER);
        }
        fillDevice(device, index);
    }
    constexpr DWORD pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    // Measured in bytes from the start of the path, not from sizeof, which already counts one
    // character and perhaps padding. A path of 10 units needs 4 + 11 * 2 = 26 bytes.
    const DWORD needed = pathOffset + DWORD((element.path.size() + 1) * sizeof(WCHAR));
    if (requiredSize) {
        *requiredSize = needed;
    }
    if (!detail) {
        // A null buffer with size 0 is the size query, answered with ERROR_INSUFFICIENT_BUFFER. A
        // null buffer with a size contradicts itself.
        return platform::fail(detailSize ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
    }
    // cbSize is the size of the fixed structure, not of the whole buffer; that one comes in
    // detailSize.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        return platform::fail(ERROR_INVALID_USER_BUFFER);
    }
    if (detailSize < needed) {
        return platform::fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(detail->DevicePath, element.path.c_str(), (element.path.size() + 1) * sizeof(WCHAR));
    return TRUE;
}

// Builds the value as bytes first, so that both property types share the size report, the fit
// check and the copy.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO handle, SP_DEVINFO_DATA* device, DWORD property, DWORD* dataType,
                                       BYTE* buffer, DWORD bufferSize, DWORD* requiredSize)
{
    using namespace platform::devices;
    Element element;
    if (!elementOf(handle, device, element)) {
        return FALSE;
    }
    std::vector<BYTE> value;
    DWORD type = 0;
    // A disk without a friendly name falls through to ERROR_INVALID_DATA and does not give an
    // empty text.
    if (property == SPDRP_FRIENDLYNAME && !element.friendlyName.empty()) {
        type = REG_SZ;
        // In bytes with the terminating zero, as registry texts are counted: "ABC" takes 8.
        const size_t size = (element.friendlyName.size() + 1) * sizeof(WCHAR);
        value.resize(size);
        std::memcpy(value.data(), element.friendlyName.c_str(), size);
    } else if (property == SPDRP_REMOVAL_POLICY) {
        type = REG_DWORD;
        value.resize(sizeof(DWORD));
        std::memcpy(value.data(), &element.removalPolicy, sizeof(DWORD));
    } else {
        return platform::fail(ERROR_INVALID_DATA); // the device has no such property
    }
    if (requiredSize) {
        *requiredSize = DWORD(value.size());
    }
    if (dataType) {
        *dataType = type;
    }
    // Size and type are already reported here, so the caller can retry with a buffer that fits.
    if (!buffer || bufferSize < value.size()) {
        return platform::fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, value.data(), value.size());
    return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO handle, SP_DEVINFO_DATA* device, LPWSTR buffer, DWORD bufferSize,
                                 DWORD* requiredSize)
{
    using namespace platform::devices;
    Element element;
    if (!elementOf(handle, device, element)) {
        return FALSE;
    }
    // Sizes here are in characters, unlike the bytes of the registry property call.
    return copyText(element.instanceId, buffer, bufferSize, requiredSize);
}
