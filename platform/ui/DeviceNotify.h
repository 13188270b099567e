// Device-change notifications to windows (WM_DEVICECHANGE), fed by the device sources of
// platform/devices. Every registration holds the watches of this machine's devices
// (devices/DeviceWatches.h) until it ends, so the ports' real arrivals and removals come while
// some window is registered.
//
// A port's arrival or removal is broadcast with its port name to every top-level window of
// the process, registered or not. Before it, the device-interface event goes to the windows
// registered for the device's interface class, with the device node as its name. A custom
// event goes to the windows registered for handles. Each event is posted to the window's
// thread with a record that the message owns (freed after its window procedure returns), so a
// source may announce from any thread. Records are filled in as Windows fills them: dbch_size
// is the record's real size, the name's NUL included; a window made through the A calls gets
// the A records.
#pragma once

#include "com/Guid.h"
#include "devices/DeviceEvents.h" // GUID_DEVINTERFACE_COMPORT
#include "ui/Dialog.h"

using HDEVNOTIFY = void*;

constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEQUERYREMOVE = 0x8001;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr WPARAM DBT_CUSTOMEVENT = 0x8006;
constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;

constexpr DWORD DBT_DEVTYP_OEM = 0x0;
constexpr DWORD DBT_DEVTYP_VOLUME = 0x2;
constexpr DWORD DBT_DEVTYP_PORT = 0x3;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x5;
constexpr DWORD DBT_DEVTYP_HANDLE = 0x6;

constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x0;
constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 0x1;
constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x4;

struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};
using PDEV_BROADCAST_HDR = DEV_BROADCAST_HDR*;

struct DEV_BROADCAST_PORT_A {
    DWORD dbcp_size;
    DWORD dbcp_devicetype;
    DWORD dbcp_reserved;
    char dbcp_name[1];
};
struct DEV_BROADCAST_PORT_W {
    DWORD dbcp_size;
    DWORD dbcp_devicetype;
    DWORD dbcp_reserved;
    WCHAR dbcp_name[1];
};

struct DEV_BROADCAST_DEVICEINTERFACE_A {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    char dbcc_name[1];
};
struct DEV_BROADCAST_DEVICEINTERFACE_W {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    WCHAR dbcc_name[1];
};

struct DEV_BROADCAST_HANDLE {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
    HANDLE dbch_handle;
    HDEVNOTIFY dbch_hdevnotify;
    GUID dbch_eventguid;
    LONG dbch_nameoffset;
    BYTE dbch_data[1];
};

constexpr WORD DBTF_MEDIA = 0x0001;
constexpr WORD DBTF_NET = 0x0002;
struct DEV_BROADCAST_VOLUME {
    DWORD dbcv_size;
    DWORD dbcv_devicetype;
    DWORD dbcv_reserved;
    DWORD dbcv_unitmask;
    WORD dbcv_flags;
};

// The recipient is the window (a window handle as Windows passes it in a HANDLE).
// Registers a window for device-interface events of a class (DEV_BROADCAST_DEVICEINTERFACE
// filter; every class with DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) or for custom events of a
// handle (DEV_BROADCAST_HANDLE). It succeeds for a valid window and filter whatever sources
// exist, since a source may come later; the registration ends with
// UnregisterDeviceNotification or with the window. A recipient that is no window gives
// ERROR_INVALID_HANDLE; a filter of another type, or smaller than its record, gives
// ERROR_INVALID_DATA; a service recipient gives ERROR_NOT_SUPPORTED.
HDEVNOTIFY RegisterDeviceNotificationA(LPVOID recipient, LPVOID filter, DWORD flags);
HDEVNOTIFY RegisterDeviceNotificationW(LPVOID recipient, LPVOID filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

namespace platform::ui {

// A test seam: the next registration fails with this error.
void failNextDeviceRegistration(DWORD error);

} // namespace platform::ui
