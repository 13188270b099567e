// The task window's pieces that stand apart from the window itself: the display switches of the
// machine's server key, the registration for serial-port interface events, and the handling of
// a device change, which logs it and publishes the device events.
#pragma once

#include "win32/Types.h"
#include "win32/Window.h"

#include "ui/DeviceNotify.h"

// The display switches, off until ReadTaskWindowFlags sets them.
struct TaskWindowFlags {
    bool SuppressSplashScreen = false;
    bool SuppressTrayIcon = false;
    bool SuppressAutoShutdown = false;
    bool SuppressQuit = false;
};

// The switches as the last ReadTaskWindowFlags left them.
const TaskWindowFlags& GetTaskWindowFlags();

// Turns the four switches off again, as at the start of the process (a test's new window).
void ResetTaskWindowFlags();

// Reads the four switches from the existing key HKLM "SOFTWARE\ZELK\2.0\Server" (never created):
// a switch is set when its value exists as a REG_DWORD, whatever number it holds. A missing key
// leaves all four as they were (off at start).
void ReadTaskWindowFlags();

// Deletes "SuppressSplashScreen" and "SuppressTrayIcon" from the same key where each is a
// REG_DWORD value; a missing key does nothing.
void ClearDisplaySwitches();

// Registers the window for device-interface events of the serial-port class. The handle lasts as
// long as the window. Throws Lang::Exception "Device Registration Failed" when the registration
// fails.
HDEVNOTIFY DoRegisterDeviceInterfaceToHwnd(HWND window);

// WM_DEVICECHANGE: logs an arrival ("device arrived", then its kind by the header's type and
// size) at level Info with flags 119, publishes the arrival of a port and the removal of a
// device interface. Every other change is ignored.
void OnDeviceChange(WPARAM event, LPARAM data);
