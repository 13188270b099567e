#include "TaskWindow.h"

#include "MessageHandler.h"
#include "ServerStrings.h"

#include "Lang/Exception.h"
#include "Lang/Throw.h"
#include "Zelk/Client/Logger.h"
#include "win32/Registry.h"
#include "win32/Resources.h"

#include <array>

namespace {

TaskWindowFlags displaySwitches;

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
