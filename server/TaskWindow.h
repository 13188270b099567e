// The task window: the server's only window, a hidden topmost popup of 400 x 275 in the middle of
// the screen, whose class and title "Tovik Task Window" tell other processes that a server runs.
// It shows the status line while the server starts and stops, receives the device changes, which
// it logs and publishes as device events, and reads the display switches of the machine's server
// key. Everything here runs on the thread that created the window (the server's main thread).
#pragma once

#include "ui/Gdi.h"
#include "win32/Types.h"
#include "win32/windows/Message.h"
#include "win32/windows/Window.h"

#include "ui/DeviceNotify.h"

#include "contract/TovikServerLib.h"

#include "System/Path.h"

#include <cstdint>
#include <string>

constexpr int taskWindowWidth = 400;
constexpr int taskWindowHeight = 275;
// What another thread of the server posts to the task window: refresh the tray icon's tip, and
// take a stop request.
constexpr UINT trayRefreshMessage = WM_USER + 100;
constexpr UINT stopRequestMessage = WM_USER + 103;

// Registers the class and creates the hidden window at the centre of the screen, then registers
// it for serial-port interface events. False when the class or the window cannot be made (the
// server then runs without a window). A failed device registration throws as
// DoRegisterDeviceInterfaceToHwnd does, and the window stays.
bool CreateTaskWindow(HINSTANCE instance);
// Destroys the window (nothing when there is none).
void DestroyTaskWindow();
// The window; null before its creation and after its destruction.
HWND GetTaskWindow();
// Whether a task window exists in this process or in another of the same machine state.
bool IsTaskWindowPresent();
// Posts to the task window; a message for a window that does not exist is not posted at all
// (false).
bool PostToTaskWindow(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// Shows the window with the status line, unless SuppressSplashScreen is set and the requester is
// not the About command (10002): then nothing happens, and the text is not kept either.
void ShowStatusWindow(const char* text, int32_t requester);
void HideStatusWindow();
// The status line as last shown (at most 199 characters).
const std::string& GetStatusText();

// The tray tip: empty without a server; the starting or stopping text by the server's status;
// while it runs "%d ports with %d active phones" from the registry's port category count and
// active phone count (each 0 when not answered), or empty without a registry.
std::string BuildTrayTip(ITovikServer* server, ITovikResources* resources);

// Adds (0), retips (1) or deletes (2) the tray icon 32517 of the window with the tip of the
// module's server and registry, unless SuppressTrayIcon is set: then the shell is never called.
void UpdateTrayIcon(HWND window, int32_t action);
// The tip text as last built.
const std::string& GetTrayTip();

// The window procedure. It lets no exception out: one is logged and the message answers 0.
// Besides the system's messages it takes WM_USER+100 (the tray tip is built again), WM_USER+101
// (the tray icon's callback) and WM_USER+103 (a stop request, StopRequest.h).
LRESULT TaskWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The tray icon's callback: a left double click on icon 32517 starts the configuration program,
// a right button release (on any icon) opens the menu; everything else is ignored.
void OnTrayNotify(UINT iconId, UINT mouseMessage);
// The tray menu at the cursor, and what its choice asks for: the six client tools; "Open the
// data directory" when it exists; "&About" (the splash, even under SuppressSplashScreen); the two
// automatic switches, checked by their values ("Auto Server Shutdown" unless SuppressAutoShutdown);
// "&Stop ZELK Server" unless SuppressQuit. WM_NULL is posted to the window afterwards.
void ShowTrayMenu();
// The all-users data folder with "Brevanta\ZELK" appended.
System::Path DataDirectory();
// Starts the program at the path, without arguments, in its parent folder; false when it cannot
// be started (an empty or wrong path). Its handles are closed at once.
bool LaunchClientTool(const System::Path& path);
// The client tool of menu id 101, the configuration program.
void LaunchConfigurationTool();

// The splash: bitmap 110 over the whole window.
void PaintSplash(HDC context);
// A line of the splash in Arial of that cell height, light green (0xA0FFA0) on a transparent
// background, its right edge at x and its top at y.
void DrawSplashText(HDC context, int16_t x, int16_t y, int16_t height, const char* text);
// Bitmap 115 over the whole window, until the next paint.
void ShowSecondSplash(HWND window);

// Drawing on the window's kept context (nothing without a window). The four cached brushes are
// white, blue, navy and silver (0xFFFFFF, 0xFF0000, 0x800000, 0xC0C0C0); FillBox takes a cached
// brush for those colours and a temporary one for any other.
void CreateDrawingBrushes();
void DeleteDrawingBrushes();
void FillBox(int16_t x, int16_t y, int16_t width, int16_t height, COLORREF colour);
// A solid line one pixel wide.
void DrawLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2, COLORREF colour);
// The text in "MS Sans Serif" of that character height, on an opaque background.
void DrawOpaqueText(const char* text, int16_t x, int16_t y, int16_t height, COLORREF background, COLORREF foreground);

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
