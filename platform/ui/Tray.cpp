/*
 * Keeps the process's list of tray icons and tells the renderer when a program changes it.
 * Shell_NotifyIconA and Shell_NotifyIconW share a template that checks the record, edits the list
 * under uiLock and notifies after releasing it. Window and id together identify an icon;
 * trayCallback finds its message by that pair, while forgetTrayIcons removes by window alone.
 */
#include "ui/Tray.h"

#include "ui/Model.h"

#include "win32/LastError.h"
#include "win32/sync/Lock.h"
#include "win32/text/TextForms.h"

namespace platform::ui {
namespace {

// Hands out a reference to the shared list, so the caller must hold uiLock for as long as it uses
// the reference.
std::vector<TrayIconView>& icons() ZELK_REQUIRES(uiLock())
{
    static auto* list = new std::vector<TrayIconView>;
    return *list;
}

// The tip of a first-version record: at most 63 characters, ending at its NUL.
template<class Char>
std::u16string tipOf(const Char (&tip)[64])
{
    size_t n = 0;
    // The bound is tested first, so a tip without a NUL is not read past its array.
    while (n < 63 && tip[n]) {
        ++n;
    }
    return textOf(tip, n);
}

template<class Record>
BOOL notifyIcon(DWORD message, Record* data)
{
    // The size must match this exact record type, so an A record passed to the W function fails
    // here, and the other way round.
    if (!data || data->cbSize != sizeof(Record)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsWindow(data->hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    ensureModel();
    TrayIconView changed{};
    {
        platform::LockGuard guard(uiLock());
        auto& list = icons();
        auto it = std::find_if(list.begin(), list.end(), [&](const TrayIconView& icon) {
            return icon.window == data->hWnd && icon.id == data->uID;
        });
        switch (message) {
        case NIM_ADD:
            if (it != list.end()) {
                return FALSE;
            }
            list.push_back(TrayIconView{data->hWnd, data->uID, 0, nullptr, {}});
            // push_back may have moved the elements, so the iterator found earlier cannot be used
            // again.
            it = list.end() - 1;
            break;
        case NIM_MODIFY:
        case NIM_DELETE:
            if (it == list.end()) {
                return FALSE;
            }
            break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
        }
        // Adding and modifying share this step: fields without their flag keep the old value, or
        // the empty one of a new entry.
        if (message != NIM_DELETE) {
            if (data->uFlags & NIF_MESSAGE) {
                it->callbackMessage = data->uCallbackMessage;
            }
            if (data->uFlags & NIF_ICON) {
                it->icon = data->hIcon;
            }
            if (data->uFlags & NIF_TIP) {
                it->tip = tipOf(data->szTip);
            }
        }
        // Copied before the erase, because the renderer is told about the icon after the entry is
        // gone and the lock released.
        changed = *it;
        if (message == NIM_DELETE) {
            list.erase(it);
        }
    }
    notify([&](Renderer& r) { r.trayChanged(changed, message); });
    return TRUE;
}

} // namespace

std::vector<TrayIconView> trayIcons()
{
    platform::LockGuard guard(uiLock());
    // The copy is made while the lock is held, so the caller gets a snapshot that later changes do
    // not touch.
    return icons();
}

bool trayCallback(HWND window, UINT id, UINT& message)
{
    platform::LockGuard guard(uiLock());
    for (const TrayIconView& icon : icons()) {
        if (icon.window == window && icon.id == id) {
            message = icon.callbackMessage;
            return true;
        }
    }
    return false;
}

void forgetTrayIcons(HWND window)
{
    // The shell drops the icons of a window that is gone.
    platform::LockGuard guard(uiLock());
    std::erase_if(icons(), [&](const TrayIconView& icon) { return icon.window == window; });
}

} // namespace platform::ui

BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data)
{
    return platform::ui::notifyIcon(message, data);
}

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data)
{
    return platform::ui::notifyIcon(message, data);
}
