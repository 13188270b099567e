#include "TaskWindow.h"

#include "MessageHandler.h"
#include "ServerStrings.h"
#include "TovikModule.h"

#include "Lang/Exception.h"
#include "Lang/Throw.h"
#include "Zelk/Client/Logger.h"
#include "win32/LastError.h"
#include "win32/Registry.h"
#include "win32/Resources.h"

#include "ui/Input.h"
#include "ui/Resources.h"
#include "ui/Gdi.h"
#include "ui/Tray.h"

#include "Xtl/Format.h"

#include <array>
#include <exception>

namespace {

TaskWindowFlags displaySwitches;

// The state of the window, touched by its thread only.
HINSTANCE taskInstance = nullptr;
HWND taskWindow = nullptr;
int16_t screenWidth = 0;
int16_t screenHeight = 0;
int16_t windowLeft = 0;
int16_t windowTop = 0;
std::string statusText;
std::string tipText;
HICON trayIcon = nullptr;

constexpr UINT trayIconId = 32517;
constexpr UINT trayCallbackMessage = WM_USER + 101;
constexpr UINT iconResource = 106;

constexpr size_t statusTextMax = 199;
constexpr int32_t aboutCommand = 10002;

constexpr uint32_t logFlags = 119;

// A string of the program's table in a buffer of 256 characters.
std::string loadServerString(UINT id)
{
    declareServerStrings();
    std::array<char, 256> buffer{};
    const int length = LoadStringA(nullptr, id, buffer.data(), static_cast<int>(buffer.size()));
    return std::string(buffer.data(), length > 0 ? static_cast<size_t>(length) : 0);
}

// The machine's server key, opened for reading and writing when it exists; null otherwise.
HKEY openServerKey()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, loadServerString(IDS_SERVER_KEY).c_str(), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

bool isDwordValue(HKEY key, const std::string& name)
{
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    return RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD;
}

void logLine(const char* text)
{
    Zelk::Client::Logger::getInstance()->write(text, App::Logger::Info, logFlags);
}

} // namespace

const TaskWindowFlags& GetTaskWindowFlags()
{
    return displaySwitches;
}

void ResetTaskWindowFlags()
{
    displaySwitches = TaskWindowFlags();
}

void ReadTaskWindowFlags()
{
    HKEY key = openServerKey();
    if (!key) {
        return;
    }
    if (isDwordValue(key, loadServerString(IDS_SUPPRESS_SPLASH_SCREEN))) {
        displaySwitches.SuppressSplashScreen = true;
    }
    if (isDwordValue(key, loadServerString(IDS_SUPPRESS_TRAY_ICON))) {
        displaySwitches.SuppressTrayIcon = true;
    }
    if (isDwordValue(key, loadServerString(IDS_SUPPRESS_AUTO_SHUTDOWN))) {
        displaySwitches.SuppressAutoShutdown = true;
    }
    if (isDwordValue(key, loadServerString(IDS_SUPPRESS_QUIT))) {
        displaySwitches.SuppressQuit = true;
    }
    RegCloseKey(key);
}

void ClearDisplaySwitches()
{
    HKEY key = openServerKey();
    if (!key) {
        return;
    }
    for (UINT id : {IDS_SUPPRESS_SPLASH_SCREEN, IDS_SUPPRESS_TRAY_ICON}) {
        const std::string name = loadServerString(id);
        if (isDwordValue(key, name)) {
            RegDeleteValueA(key, name.c_str());
        }
    }
    RegCloseKey(key);
}

HDEVNOTIFY DoRegisterDeviceInterfaceToHwnd(HWND window)
{
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_COMPORT;
    HDEVNOTIFY notification = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!notification) {
        // The location names the unit and function as the server's traces know them.
        const Lang::Location location(".\\TaskWindow", 302, "DoRegisterDeviceInterfaceToHwnd");
        Lang::Private::traceThrow(location, "Lang::Exception(\"Device Registration Failed\")");
        throw Lang::Private::located(Lang::Exception("Device Registration Failed"), location);
    }
    return notification;
}

void OnDeviceChange(WPARAM event, LPARAM data)
{
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (event == DBT_DEVICEARRIVAL) {
        logLine("device arrived");
        if (!header) {
            return;
        }
        if (header->dbch_devicetype == DBT_DEVTYP_PORT) {
            if (header->dbch_size >= 16) {
                logLine("DBT_DEVTYP_PORT");
                MessageHandler::postDeviceArrival(*reinterpret_cast<const DEV_BROADCAST_PORT_A*>(header));
            }
        } else if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            if (header->dbch_size >= 32) {
                logLine("DBT_DEVTYP_DEVICEINTERFACE");
            }
        } else {
            logLine("DBT_DEVTYP_?");
        }
    } else if (event == DBT_DEVICEREMOVECOMPLETE && header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
               header->dbch_size >= 32) {
        MessageHandler::postDeviceRemoval();
    }
}

bool CreateTaskWindow(HINSTANCE instance)
{
    taskInstance = instance;
    WNDCLASSA windowClass{};
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    windowClass.lpfnWndProc = TaskWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = taskWindowName;
    // The class outlives a window of an earlier run in the same process.
    if (!RegisterClassA(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return false;
    }
    screenWidth = static_cast<int16_t>(GetSystemMetrics(SM_CXSCREEN));
    screenHeight = static_cast<int16_t>(GetSystemMetrics(SM_CYSCREEN));
    windowLeft = static_cast<int16_t>((screenWidth - taskWindowWidth) >> 1);
    windowTop = static_cast<int16_t>((screenHeight - taskWindowHeight) >> 1);
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, taskWindowName, taskWindowName, WS_POPUP,
                                  windowLeft, windowTop, taskWindowWidth, taskWindowHeight, nullptr, nullptr, instance,
                                  nullptr);
    if (!window) {
        return false;
    }
    SetWindowPos(window, HWND_TOPMOST, windowLeft, windowTop, taskWindowWidth, taskWindowHeight, SWP_NOACTIVATE);
    DoRegisterDeviceInterfaceToHwnd(window);
    return true;
}

void DestroyTaskWindow()
{
    if (taskWindow) {
        DestroyWindow(taskWindow);
    }
}

HWND GetTaskWindow()
{
    return taskWindow;
}

bool IsTaskWindowPresent()
{
    return FindWindowA(taskWindowName, nullptr) != nullptr;
}

bool PostToTaskWindow(UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND window = taskWindow;
    return window && PostMessageA(window, message, wParam, lParam);
}

void ShowStatusWindow(const char* text, int32_t requester)
{
    if (displaySwitches.SuppressSplashScreen && requester != aboutCommand) {
        return;
    }
    statusText = std::string(text ? text : "").substr(0, statusTextMax);
    if (!taskWindow) {
        return;
    }
    ShowWindow(taskWindow, SW_SHOWNORMAL);
    InvalidateRect(taskWindow, nullptr, FALSE);
    UpdateWindow(taskWindow);
}

void HideStatusWindow()
{
    if (!taskWindow) {
        return;
    }
    ShowWindow(taskWindow, SW_HIDE);
    UpdateWindow(taskWindow);
}

const std::string& GetStatusText()
{
    return statusText;
}

LRESULT TaskWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        switch (message) {
        case WM_CREATE:
            ReadTaskWindowFlags();
            taskWindow = window;
            trayIcon = LoadIconA(taskInstance, MAKEINTRESOURCEA(iconResource));
            UpdateTrayIcon(window, 0);
            return 0;
        case WM_DESTROY:
            UpdateTrayIcon(window, 2);
            taskWindow = nullptr;
            return 0;
        case WM_USER + 100:
            UpdateTrayIcon(window, 1);
            return 0;
        case WM_MOVE:
            windowLeft = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)));
            windowTop = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam)));
            return 0;
        case WM_LBUTTONDOWN:
            HideStatusWindow();
            return 0;
        case WM_DEVICECHANGE:
            OnDeviceChange(wParam, lParam);
            return 0;
        case WM_SIZE:
        case WM_ACTIVATE:
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_TIMER:
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
        }
    } catch (const std::exception& exception) {
        logLine(("TaskWindowProc: " + std::string(exception.what())).c_str());
    } catch (...) {
        logLine("TaskWindowProc: Unknown Exception");
    }
    return 0;
}

std::string BuildTrayTip(ITovikServer* server, ITovikResources* resources)
{
    if (!server) {
        return {};
    }
    enServerStatus status = serverStatusRunning;
    server->get_ServerStatus(&status);
    if (status == serverStatusStarting) {
        return loadServerString(IDS_TIP_STARTING);
    }
    if (status == serverStatusStopping) {
        return loadServerString(IDS_TIP_STOPPING);
    }
    if (!resources) {
        return {};
    }
    SHORT phones = 0;
    SHORT ports = 0;
    resources->GetActivePhoneCount(&phones);
    resources->GetCategoryCount(accPort, &ports);
    return Xtl::format("%d ports with %d active phones", static_cast<int>(ports), static_cast<int>(phones));
}

void UpdateTrayIcon(HWND window, int32_t action)
{
    Com::Ref<ITovikResources> resources;
    serverModule.GetResources(resources);
    tipText = BuildTrayTip(serverModule.GetServerInterface().get(), resources.get());

    NOTIFYICONDATAA record{};
    record.cbSize = sizeof(record);
    record.hWnd = window;
    record.uID = trayIconId;
    record.uCallbackMessage = trayCallbackMessage;
    record.hIcon = trayIcon;
    tipText.copy(record.szTip, sizeof(record.szTip) - 1);
    DWORD message = NIM_ADD;
    if (action == 0) {
        record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    } else if (action == 1) {
        record.uFlags = NIF_TIP;
        message = NIM_MODIFY;
    } else {
        message = NIM_DELETE;
    }
    if (!displaySwitches.SuppressTrayIcon) {
        Shell_NotifyIconA(message, &record);
    }
}

const std::string& GetTrayTip()
{
    return tipText;
}
