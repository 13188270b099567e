/*
 * Runs the server's popup window, which serves as splash screen, owner of the tray icon and
 * receiver of device notices. CreateTaskWindow makes it; during WM_CREATE the window procedure
 * stores the handle and a device context in file-level state, which WM_DESTROY clears again, and
 * it turns later messages into calls for painting, tray updates, stop requests and device changes.
 * The tray menu reads the switches and tool paths afresh each time it opens and acts on the chosen
 * item. FillBox, DrawLine and DrawOpaqueText draw on the kept context and return at once without
 * it.
 */
#include "TaskWindow.h"

#include "EventsLog.h"
#include "MessageHandler.h"
#include "ServerResources.h"
#include "ServerStrings.h"
#include "ServerSwitches.h"
#include "StopRequest.h"
#include "TovikModule.h"
#include "TovikPortConfig.h"

#include "Lang/Exception.h"
#include "Lang/Throw.h"
#include "win32/LastError.h"
#include "win32/modules/Resources.h"
#include "win32/registry/Registry.h"

#include "System/FileSystem.h"
#include "win32/Unique.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/process/Shell.h"

#include "ui/Gdi.h"
#include "ui/Input.h"
#include "ui/Menu.h"
#include "ui/Resources.h"
#include "ui/Tray.h"

#include "Xtl/Format.h"
#include "win32/text/SystemMessage.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <exception>
#include <map>

namespace {

// Filled during WM_CREATE and kept when the window goes, so a later window in the same process
// starts with these values unless ResetTaskWindowFlags runs first.
TaskWindowFlags displaySwitches;

// The state of the window, touched by its thread only.
HINSTANCE taskInstance = nullptr;
// Null before WM_CREATE and after WM_DESTROY; the show and hide functions test it for that reason.
HWND taskWindow = nullptr;
int16_t screenWidth = 0;
int16_t screenHeight = 0;
int16_t windowLeft = 0;
int16_t windowTop = 0;
HDC windowContext = nullptr; // kept from WM_CREATE to WM_DESTROY for the drawing helpers
std::string statusText;
std::string tipText;
HICON trayIcon = nullptr;

// The shell knows the icon by window handle and this id together, so adding, changing and removing
// must all pass the same pair.
constexpr UINT trayIconId = 32517;
// The shell sends this with the icon's id in wParam and the mouse message in lParam.
constexpr UINT trayCallbackMessage = WM_USER + 101;

// In characters, without the closing zero; a longer status text is cut.
constexpr size_t statusTextMax = 199;
// Each command's id is also the id of its label's string. The ids must stay clear of the tool ids
// 100 to 105 and of 0, which the menu returns when nothing is chosen.
constexpr UINT stopCommand = IDS_STOP_SERVER;
constexpr UINT aboutCommand = IDS_ABOUT;
constexpr UINT autoShutdownCommand = IDS_AUTO_SERVER_SHUTDOWN;
constexpr UINT dataDirectoryCommand = IDS_OPEN_DATA_DIRECTORY;
constexpr UINT autoPortCommand = IDS_AUTO_PORT_ADDITION;

// A COLORREF is laid out as 0x00BBGGRR, so this is red A0, green FF, blue A0: a light green.
constexpr COLORREF splashTextColour = 0xA0FFA0;
constexpr const char* buildText = "ZELK 2.7 Build 377";

// The machine's server key, opened for reading and writing when it exists; null otherwise.
HKEY openServerKey()
{
    HKEY key = nullptr;
    // Full access is asked for because ClearDisplaySwitches deletes values through this key. Any
    // failure to open it gives null, and the caller closes what it gets.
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
    // Presence and type decide, not the number: a DWORD 0 answers true just as a DWORD 1 does. A
    // value of more than four bytes makes the query fail and answers false.
    return RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD;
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
    const platform::UniqueRegKey key(openServerKey());
    if (!key) {
        return;
    }
    // Flags are only switched on here, never off. A value deleted from the registry therefore
    // stays in force until ResetTaskWindowFlags and another read.
    if (isDwordValue(key.get(), loadServerString(IDS_SUPPRESS_SPLASH_SCREEN))) {
        displaySwitches.SuppressSplashScreen = true;
    }
    if (isDwordValue(key.get(), loadServerString(IDS_SUPPRESS_TRAY_ICON))) {
        displaySwitches.SuppressTrayIcon = true;
    }
    if (isDwordValue(key.get(), loadServerString(IDS_SUPPRESS_AUTO_SHUTDOWN))) {
        displaySwitches.SuppressAutoShutdown = true;
    }
    if (isDwordValue(key.get(), loadServerString(IDS_SUPPRESS_QUIT))) {
        displaySwitches.SuppressQuit = true;
    }
}

void ClearDisplaySwitches()
{
    const platform::UniqueRegKey key(openServerKey());
    if (!key) {
        return;
    }
    // Only the two display values are deleted; those for automatic shutdown and quitting stay in
    // the registry. The flags already read into memory do not change.
    for (UINT id : {IDS_SUPPRESS_SPLASH_SCREEN, IDS_SUPPRESS_TRAY_ICON}) {
        const std::string name = loadServerString(id);
        if (isDwordValue(key.get(), name)) {
            RegDeleteValueA(key.get(), name.c_str());
        }
    }
}

HDEVNOTIFY DoRegisterDeviceInterfaceToHwnd(HWND window)
{
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // Limits the interface notices to serial ports. Windows broadcasts the DBT_DEVTYP_PORT notices
    // to top-level windows without any registration.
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
    // The cast reads nothing yet. The header is looked at only for arrival and removal, and only
    // after a null test.
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (event == DBT_DEVICEARRIVAL) {
        Zelk::Server::logServerLine("device arrived");
        if (!header) {
            return;
        }
        if (header->dbch_devicetype == DBT_DEVTYP_PORT) {
            // A port record has three four-byte fields and then the name, 16 bytes at least with
            // padding; a shorter block is not read as one.
            if (header->dbch_size >= 16) {
                Zelk::Server::logServerLine("DBT_DEVTYP_PORT");
                MessageHandler::postDeviceArrival(*reinterpret_cast<const DEV_BROADCAST_PORT_A*>(header));
            }
        } else if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            // An interface arrival is only logged; the port notice is the one that is passed on.
            if (header->dbch_size >= 32) {
                Zelk::Server::logServerLine("DBT_DEVTYP_DEVICEINTERFACE");
            }
        } else {
            Zelk::Server::logServerLine("DBT_DEVTYP_?");
        }
    } else if (event == DBT_DEVICEREMOVECOMPLETE) {
        // Logged as an arrival is, with the port's name, so that the log shows a phone leave.
        Zelk::Server::logServerLine("device removed");
        if (!header) {
            return;
        }
        if (header->dbch_devicetype == DBT_DEVTYP_PORT) {
            if (header->dbch_size >= 16) {
                const auto* port = reinterpret_cast<const DEV_BROADCAST_PORT_A*>(header);
                // What the stated size leaves for the name after the 12 fixed bytes: a size of 20
                // leaves 8, so strnlen stops after 8 characters even without a closing zero.
                const size_t room = header->dbch_size - offsetof(DEV_BROADCAST_PORT_A, dbcp_name);
                Zelk::Server::logServerLine("DBT_DEVTYP_PORT");
                Zelk::Server::logServerLine(std::string(port->dbcp_name, strnlen(port->dbcp_name, room)));
            }
        } else if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            if (header->dbch_size >= 32) {
                Zelk::Server::logServerLine("DBT_DEVTYP_DEVICEINTERFACE");
                // The reverse of an arrival: here the interface notice is passed on and the port
                // notice is only logged.
                MessageHandler::postDeviceRemoval();
            }
        } else {
            Zelk::Server::logServerLine("DBT_DEVTYP_?");
        }
    }
}

bool CreateTaskWindow(HINSTANCE instance)
{
    declareServerResources();
    // Must be set before the window is created, since WM_CREATE loads the tray icon from this
    // instance.
    taskInstance = instance;
    WNDCLASSA windowClass{};
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    windowClass.lpfnWndProc = TaskWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_SERVER));
    windowClass.lpszClassName = TovikTaskWindowClass;
    // The class outlives a window of an earlier run in the same process.
    if (!RegisterClassA(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return false;
    }
    screenWidth = static_cast<int16_t>(GetSystemMetrics(SM_CXSCREEN));
    screenHeight = static_cast<int16_t>(GetSystemMetrics(SM_CYSCREEN));
    // Centres the window: on a screen 1920 wide, a window 400 wide starts at (1920 - 400) >> 1 =
    // 760.
    windowLeft = static_cast<int16_t>((screenWidth - taskWindowWidth) >> 1);
    windowTop = static_cast<int16_t>((screenHeight - taskWindowHeight) >> 1);
    // WM_CREATE runs inside this call, so on return the flags are read, the handle is stored and
    // the tray icon has been asked for. Without WS_VISIBLE the window stays hidden until
    // ShowStatusWindow.
    HWND window =
        CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, TovikTaskWindowClass, TovikTaskWindowClass, WS_POPUP,
                        windowLeft, windowTop, taskWindowWidth, taskWindowHeight, nullptr, nullptr, instance, nullptr);
    if (!window) {
        return false;
    }
    SetWindowPos(window, HWND_TOPMOST, windowLeft, windowTop, taskWindowWidth, taskWindowHeight, SWP_NOACTIVATE);
    // Throws when the registration fails, so a caller must expect an exception as well as false;
    // the window exists by then.
    DoRegisterDeviceInterfaceToHwnd(window);
    return true;
}

void DestroyTaskWindow()
{
    if (taskWindow) {
        // WM_DESTROY runs inside this call and clears taskWindow, so a second call does nothing.
        // Windows lets only the thread that made the window destroy it.
        DestroyWindow(taskWindow);
    }
}

HWND GetTaskWindow()
{
    return serverModule.GetTaskWindow();
}

bool IsTaskWindowPresent()
{
    // The search covers the whole desktop, so a window of this class in another process counts
    // too.
    return FindWindowA(TovikTaskWindowClass, nullptr) != nullptr;
}

bool PostToTaskWindow(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Any thread: the module's copy of the handle is the one other threads may read.
    HWND window = serverModule.GetTaskWindow();
    // True means queued, not handled. Without a window, or when the queue refuses the message, the
    // answer is false.
    return window && PostMessageA(window, message, wParam, lParam);
}

void ShowStatusWindow(const char* text, int32_t requester)
{
    // The flag silences every requester except the About item, which the user picks on purpose.
    if (displaySwitches.SuppressSplashScreen && requester != static_cast<int32_t>(aboutCommand)) {
        return;
    }
    // Stored before the window test, so GetStatusText gives the new text even when there is no
    // window. Null counts as empty.
    statusText = std::string(text ? text : "").substr(0, statusTextMax);
    if (!taskWindow) {
        return;
    }
    ShowWindow(taskWindow, SW_SHOWNORMAL);
    // No erasing, because the picture covers the background anyway and a black flash would show.
    // UpdateWindow then paints at once instead of waiting for the message loop.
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
    // A C++ exception must not pass through the system code that calls a window procedure, so it
    // ends here as a log line and the answer 0.
    try {
        switch (message) {
        case WM_CREATE:
            // The flags come first because UpdateTrayIcon obeys SuppressTrayIcon; the handle and
            // the icon must likewise be in place before it runs.
            ReadTaskWindowFlags();
            taskWindow = window;
            serverModule.SetTaskWindow(window);
            windowContext = GetDC(window);
            trayIcon = LoadIconA(taskInstance, MAKEINTRESOURCEA(IDI_SERVER));
            UpdateTrayIcon(window, 0);
            return 0;
        case WM_DESTROY:
            // Removed while the window still exists; otherwise a dead icon could stay in the tray
            // until the mouse moves over it.
            UpdateTrayIcon(window, 2);
            if (windowContext) {
                ReleaseDC(window, windowContext);
                windowContext = nullptr;
            }
            // From here on PostToTaskWindow finds no window and answers false on any thread.
            serverModule.SetTaskWindow(nullptr);
            taskWindow = nullptr;
            return 0;
        case trayRefreshMessage: UpdateTrayIcon(window, 1); return 0;
        case trayCallbackMessage: OnTrayNotify(static_cast<UINT>(wParam), static_cast<UINT>(lParam)); return 0;
        case stopRequestMessage: HandleStopRequest(); return 0;
        case WM_MOVE:
            // WM_MOVE packs two signed 16-bit coordinates. The cast keeps the sign, so 0xFFF6
            // becomes -10 on a screen to the left of the main one, not 65526.
            windowLeft = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)));
            windowTop = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam)));
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            HDC context = BeginPaint(window, &paint);
            // The picture goes first, since the texts have no background of their own and would be
            // painted over.
            PaintSplash(context);
            DrawSplashText(context, 387, 229, 21, statusText.c_str());
            DrawSplashText(context, 387, 219, 15, buildText);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_LBUTTONDOWN: HideStatusWindow(); return 0;
        case WM_RBUTTONDBLCLK: ShowSecondSplash(window); return 0;
        case WM_DEVICECHANGE: OnDeviceChange(wParam, lParam); return 0;
        // Answered here, so the default handling, such as taking the keyboard focus on
        // WM_ACTIVATE, does not take place.
        case WM_SIZE:
        case WM_ACTIVATE:
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_TIMER: return 0;
        default: return DefWindowProcA(window, message, wParam, lParam);
        }
    } catch (const std::exception& exception) {
        Zelk::Server::logServerLine("TaskWindowProc: " + platform::withoutLineBreak(exception.what()));
    } catch (...) {
        Zelk::Server::logServerLine("TaskWindowProc: Unknown Exception");
    }
    return 0;
}

namespace {

// A bitmap of the program drawn at (0, 0) of the context, 400 x 275, through a memory context.
void copyPicture(HDC target, UINT bitmapId)
{
    // The bitmap is scaled to the splash size while loading, so the copy below is one to one. If
    // it cannot be loaded, nothing is drawn.
    HBITMAP picture = reinterpret_cast<HBITMAP>(
        LoadImageA(taskInstance, MAKEINTRESOURCEA(bitmapId), IMAGE_BITMAP, splashWidth, splashHeight, 0));
    if (!picture) {
        return;
    }
    HDC memory = CreateCompatibleDC(target);
    if (memory) {
        HGDIOBJ previous = SelectObject(memory, picture);
        BitBlt(target, 0, 0, splashWidth, splashHeight, memory, 0, 0, SRCCOPY);
        // A bitmap cannot be deleted while it is selected into a context, so the old one goes back
        // first.
        SelectObject(memory, previous);
        DeleteDC(memory);
    }
    DeleteObject(picture);
}

} // namespace

void PaintSplash(HDC context)
{
    copyPicture(context, IDB_SPLASH);
}

void DrawSplashText(HDC context, int16_t x, int16_t y, int16_t height, const char* text)
{
    // A positive height is that of the whole character cell; compare the negative one in
    // DrawOpaqueText.
    HFONT font = CreateFontA(height, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    HGDIOBJ previous = SelectObject(context, font);
    SetBkMode(context, TRANSPARENT);
    SetTextColor(context, splashTextColour);
    // Makes x the right edge of the text, so a longer line grows to the left.
    SetTextAlign(context, TA_RIGHT | TA_TOP);
    const std::string line = text ? text : "";
    TextOutA(context, x, y, line.c_str(), static_cast<int>(line.size()));
    // Back to the default alignment, so that later drawing on the same context can take x as the
    // left edge.
    SetTextAlign(context, TA_LEFT | TA_TOP);
    SelectObject(context, previous);
    DeleteObject(font);
}

void ShowSecondSplash(HWND window)
{
    // On the kept context; a window of another procedure borrows one for the drawing.
    HDC context = window == taskWindow ? windowContext : nullptr;
    HDC borrowed = context ? nullptr : GetDC(window);
    if (!context && !borrowed) {
        return;
    }
    copyPicture(context ? context : borrowed, IDB_SECOND_SPLASH);
    // Only a borrowed context is given back here; the kept one is released in WM_DESTROY.
    if (borrowed) {
        ReleaseDC(window, borrowed);
    }
}

std::string BuildTrayTip(ITovikServer* server, ITovikResources* resources)
{
    if (!server) {
        return {};
    }
    // Preset to running, so a call that leaves it untouched leads on to the counts.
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
    // Start at 0, so a count that a call does not fill in shows as 0 in the tip.
    SHORT phones = 0;
    SHORT ports = 0;
    resources->GetActivePhoneCount(&phones);
    resources->GetCategoryCount(accPort, &ports);
    return Xtl::format("%d ports with %d active phones", static_cast<int>(ports), static_cast<int>(phones));
}

// Action 0 adds the icon, 1 changes its tip and any other value removes it. Window creation,
// refresh and destruction pass 0, 1 and 2.
void UpdateTrayIcon(HWND window, int32_t action)
{
    Com::Ref<ITovikResources> resources;
    serverModule.GetResources(resources);
    // Built even when the icon is suppressed, so GetTrayTip gives the current text either way.
    tipText = BuildTrayTip(serverModule.GetServerInterface().get(), resources.get());

    NOTIFYICONDATAA record{};
    record.cbSize = sizeof(record);
    record.hWnd = window;
    record.uID = trayIconId;
    record.uCallbackMessage = trayCallbackMessage;
    record.hIcon = trayIcon;
    // Copies at most one character less than the field holds. The record was zeroed, so the text
    // keeps its closing zero even when it is cut.
    tipText.copy(record.szTip, sizeof(record.szTip) - 1);
    DWORD message = NIM_ADD;
    if (action == 0) {
        record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    } else if (action == 1) {
        // Only the tip is marked as valid, so the shell ignores the icon and the callback message
        // that the record also carries.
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

void OnTrayNotify(UINT iconId, UINT mouseMessage)
{
    if (mouseMessage == WM_LBUTTONDBLCLK && iconId == trayIconId) {
        LaunchConfigurationTool();
    } else if (mouseMessage == WM_RBUTTONUP) {
        ShowTrayMenu();
    }
}

System::Path DataDirectory()
{
    // Only puts the path together; ShowTrayMenu tests whether the folder exists.
    return System::FileSystem::instance().getAllUsersAppDataDirectory() + "Brevanta" + "ZELK";
}

namespace {

struct ClientToolItem {
    UINT id;
    const char* label;
    ClientTool tool;
};
// The table's order is the menu's order. Each id must be unique, because the chosen id is looked
// up in a map of paths.
constexpr ClientToolItem clientToolItems[] = {
    {100, "Ostrel", ClientTool::Ostrel},   {101, "ZELK Configuration", ClientTool::ZelkConfiguration},
    {102, "Tamsel", ClientTool::Tamsel},   {103, "Almire", ClientTool::Almire},
    {104, "Kessory", ClientTool::Kessory}, {105, "Yorrit", ClientTool::Yorrit},
};

// The popup menu of the tray, destroyed with its holder.
class PopupMenu {
public:
    PopupMenu() : m_menu(CreatePopupMenu()) {}
    ~PopupMenu() { DestroyMenu(m_menu); }
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;
    HMENU get() const { return m_menu; }
    void add(UINT id, const std::string& text, bool checked = false)
    {
        AppendMenuA(m_menu, MF_STRING | (checked ? MF_CHECKED : MF_UNCHECKED), id, text.c_str());
    }
    void separator() { AppendMenuA(m_menu, MF_SEPARATOR, 0, nullptr); }

private:
    HMENU m_menu;
};

} // namespace

void ShowTrayMenu()
{
    PopupMenu menu;
    std::map<UINT, System::Path> tools;
    for (const ClientToolItem& item : clientToolItems) {
        menu.add(item.id, item.label);
        // Paths are copied before the menu opens, so a change made meanwhile does not affect this
        // choice. A tool without a path is listed all the same, but choosing it starts nothing.
        tools[item.id] = GetClientToolPath(item.tool);
    }
    const System::Path dataDirectory = DataDirectory();
    // Tested once and used twice: for showing the item and for accepting its command.
    const bool withDataDirectory = !dataDirectory.isEmpty() && System::FileSystem::instance().exists(dataDirectory);
    if (withDataDirectory) {
        menu.separator();
        menu.add(dataDirectoryCommand, loadServerString(IDS_OPEN_DATA_DIRECTORY));
    }
    menu.separator();
    menu.add(aboutCommand, loadServerString(IDS_ABOUT));
    // A suppressed item is left out rather than greyed, so its command cannot be chosen.
    if (!displaySwitches.SuppressAutoShutdown) {
        menu.add(autoShutdownCommand, loadServerString(IDS_AUTO_SERVER_SHUTDOWN), AutoServerShutdown.load());
    }
    menu.add(autoPortCommand, loadServerString(IDS_AUTO_PORT_ADDITION), AutoPortAddition.load());
    if (!displaySwitches.SuppressQuit) {
        menu.add(stopCommand, loadServerString(IDS_STOP_SERVER));
    }

    HWND window = taskWindow;
    // The menu's owner must be the foreground window, or the menu would not close when the user
    // clicks elsewhere.
    SetForegroundWindow(window);
    POINT cursor{};
    GetCursorPos(&cursor);
    // With TPM_RETURNCMD the call waits for the user and returns the chosen id, or 0 when the menu
    // is dismissed; no WM_COMMAND is sent. The thread's other window messages are still handled
    // meanwhile.
    const auto chosen = static_cast<UINT>(
        TrackPopupMenu(menu.get(), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_RETURNCMD,
                       cursor.x, cursor.y, 0, window, nullptr));
    if (chosen == aboutCommand) {
        // Passing the About id as requester gets the text past SuppressSplashScreen.
        ShowStatusWindow("Click to continue", static_cast<int32_t>(aboutCommand));
        Com::Ref<ITovikPortConfig> keepAlive;
        if (CTovikPortConfig* const ports = serverModule.GetPortConfigObject(keepAlive)) {
            ports->TracePortStates();
        }
    } else if (chosen == stopCommand) {
        HandleStopRequest();
    } else if (chosen == autoShutdownCommand) {
        // Flips the value as it is now, which may differ from the tick shown if the switch changed
        // while the menu was open.
        SetAutoServerShutdown(!AutoServerShutdown.load());
    } else if (chosen == autoPortCommand) {
        SetAutoPortAddition(!AutoPortAddition.load());
    } else if (chosen == dataDirectoryCommand && withDataDirectory) {
        const std::string folder = dataDirectory.toString();
        SHELLEXECUTEINFOA open{};
        open.cbSize = sizeof(open);
        // Makes the shell take the verb from the class named in lpClass instead of from a file's
        // extension.
        open.fMask = SEE_MASK_CLASSNAME;
        open.hwnd = window;
        open.lpVerb = "open";
        open.lpDirectory = folder.c_str();
        open.lpClass = "folder";
        open.nShow = SW_SHOWNORMAL;
        ShellExecuteExA(&open);
    } else if (chosen > 0) {
        if (auto tool = tools.find(chosen); tool != tools.end()) {
            LaunchClientTool(tool->second);
        }
    }
    if (window) {
        // The empty message makes the window's thread go round its queue once more, which a tray
        // menu needs to open properly the next time. It belongs with SetForegroundWindow above.
        PostMessageA(window, WM_NULL, 0, 0);
    }
}

bool LaunchClientTool(const System::Path& path)
{
    if (path.isEmpty()) {
        return false;
    }
    const std::string program = path.toString();
    const System::Path parent = path.getParent();
    const std::string folder = parent.toString();
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWDEFAULT;
    PROCESS_INFORMATION process{};
    // The path is passed as the program's name, not as a command line, so blanks in it need no
    // quotes. The tool inherits no handles, does not take over the server's error mode and starts
    // in its own folder, or in the server's current one when the path has no parent.
    if (!CreateProcessA(program.c_str(), nullptr, nullptr, nullptr, FALSE,
                        NORMAL_PRIORITY_CLASS | CREATE_DEFAULT_ERROR_MODE, nullptr,
                        parent.isEmpty() ? nullptr : folder.c_str(), &startup, &process)) {
        return false;
    }
    // Not waited for: its handles go now.
    const platform::UniqueHandle thread(process.hThread);
    const platform::UniqueHandle started(process.hProcess);
    return true;
}

void LaunchConfigurationTool()
{
    // The result is dropped: without a path, or when the start fails, the double-click has no
    // visible effect.
    LaunchClientTool(GetClientToolPath(ClientTool::ZelkConfiguration));
}

namespace {

// The cached brushes of the drawing helpers, in the order of their colours.
constexpr std::array<COLORREF, 4> brushColours{0xFFFFFF, 0xFF0000, 0x800000, 0xC0C0C0};
// Matches brushColours index by index. An entry is null until CreateDrawingBrushes fills it.
std::array<HBRUSH, 4> drawingBrushes{};

} // namespace

void CreateDrawingBrushes()
{
    for (size_t index = 0; index < brushColours.size(); ++index) {
        // Existing brushes are kept, so a second call leaks nothing and only fills the gaps.
        if (!drawingBrushes[index]) {
            drawingBrushes[index] = CreateSolidBrush(brushColours[index]);
        }
    }
}

void DeleteDrawingBrushes()
{
    for (HBRUSH& brush : drawingBrushes) {
        if (brush) {
            DeleteObject(brush);
            // Cleared so that FillBox does not pick a deleted brush and a later
            // CreateDrawingBrushes makes a new one.
            brush = nullptr;
        }
    }
}

void FillBox(int16_t x, int16_t y, int16_t width, int16_t height, COLORREF colour)
{
    if (!windowContext) {
        return;
    }
    HBRUSH brush = nullptr;
    for (size_t index = 0; index < brushColours.size(); ++index) {
        // For example, 0xFF0000 finds the brush at index 1, while 0x00FF00 finds none and gets a
        // temporary brush below. So does a listed colour whose brush has not been made.
        if (brushColours[index] == colour) {
            brush = drawingBrushes[index];
        }
    }
    HBRUSH temporary = brush ? nullptr : CreateSolidBrush(colour);
    HGDIOBJ previous = SelectObject(windowContext, brush ? brush : temporary);
    PatBlt(windowContext, x, y, width, height, PATCOPY);
    // The old brush goes back before the temporary one is deleted, as a selected brush must not
    // be. Cached brushes stay for the next call.
    SelectObject(windowContext, previous);
    if (temporary) {
        DeleteObject(temporary);
    }
}

void DrawLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2, COLORREF colour)
{
    if (!windowContext) {
        return;
    }
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ previous = SelectObject(windowContext, pen);
    MoveToEx(windowContext, x1, y1, nullptr);
    // LineTo leaves out the end point: from (0, 0) to (10, 0) it draws x from 0 to 9.
    LineTo(windowContext, x2, y2);
    SelectObject(windowContext, previous);
    DeleteObject(pen);
}

void DrawOpaqueText(const char* text, int16_t x, int16_t y, int16_t height, COLORREF background, COLORREF foreground)
{
    if (!windowContext) {
        return;
    }
    // In MM_TEXT one unit is one pixel, so the position and the height below are pixels. The
    // earlier mode is put back after drawing.
    const int mapMode = SetMapMode(windowContext, MM_TEXT);
    // A negative height asks for the size of the characters themselves, without the extra space
    // above them that a cell height includes.
    HFONT font = CreateFontA(-height, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    HGDIOBJ previous = SelectObject(windowContext, font);
    // Fills the box behind the characters with the background colour, so new text covers what
    // stood there. Mode and colours stay set on the context afterwards.
    SetBkMode(windowContext, OPAQUE);
    SetBkColor(windowContext, background);
    SetTextColor(windowContext, foreground);
    const std::string line = text ? text : "";
    TextOutA(windowContext, x, y, line.c_str(), static_cast<int>(line.size()));
    SetMapMode(windowContext, mapMode);
    SelectObject(windowContext, previous);
    DeleteObject(font);
}
