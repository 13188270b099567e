/*
 * Shows a message box as a modal record rather than as a window made here. The A and W entry
 * points turn their arguments into UTF-16 and meet in one routine, which checks them, disables the
 * owner's top-level window, pushes the modal, runs the modal loop until an answer is set and pops
 * it. The answer is then read under uiLock(), logged and returned. Beeps go to a separate bounded
 * list under the same lock.
 */
#include "ui/MessageBox.h"

#include "ui/Model.h"

#include "win32/LastError.h"
#include "win32/process/DebugOutput.h"
#include "win32/process/Thread.h"
#include "win32/sync/Lock.h"
#include "win32/text/SystemText.h"

namespace platform::ui {
namespace {

std::vector<UINT>& beepLog() ZELK_REQUIRES(uiLock())
{
    static auto* log = new std::vector<UINT>;
    return *log;
}

// The order matters, because defaultAnswer picks the default button by its index in this list.
std::optional<std::vector<int>> buttonsOf(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OK: return std::vector<int>{IDOK};
    case MB_OKCANCEL: return std::vector<int>{IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return std::vector<int>{IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return std::vector<int>{IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return std::vector<int>{IDYES, IDNO};
    case MB_RETRYCANCEL: return std::vector<int>{IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return std::vector<int>{IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default: return std::nullopt;
    }
}

int messageBox(HWND owner, std::u16string text, std::u16string caption, UINT type)
{
    std::optional<std::vector<int>> buttons = buttonsOf(type);
    if (!buttons || (owner && !IsWindow(owner))) {
        // An unknown button set is reported ahead of a bad owner when both are wrong.
        SetLastError(buttons ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return 0;
    }
    ensureModel();
    auto modal = std::make_shared<Modal>();
    modal->kind = ModalKind::messageBox;
    modal->thread = GetCurrentThreadId();
    modal->window = owner;
    modal->caption = caption.empty() ? u"Error" : caption;
    modal->text = std::move(text);
    modal->type = type;
    modal->buttons = std::move(*buttons);
    // Built from the modal's fields, since text has been moved from by now. The answer stays 0
    // until the modal is over.
    MessageBoxRecord record{owner, modal->text, modal->caption, type, 0};
    notify([&](Renderer& r) { r.messageBoxShown(record); });
    HWND root = owner ? rootOf(owner) : nullptr;
    // Remembers whether this call did the disabling, so that a window already disabled, say by an
    // outer modal, is not enabled on the way out.
    bool disabledOwner = root && IsWindowEnabled(root);
    if (disabledOwner) {
        EnableWindow(root, FALSE);
    }
    pushModal(modal);
    // With no user the answer is already set here, and the loop is not entered.
    if (!endWithoutUser(modal)) {
        runModalLoop(modal);
    }
    popModal(modal);
    // Messages dispatched by the loop may have destroyed the owner in the meantime.
    if (disabledOwner && IsWindow(root)) {
        EnableWindow(root, TRUE);
    }
    {
        platform::LockGuard guard(uiLock());
        record.answer = static_cast<int>(modal->result);
    }
    logMessageBox(record);
    return record.answer;
}

} // namespace

std::vector<UINT> beeps()
{
    platform::LockGuard guard(uiLock());
    return beepLog();
}

} // namespace platform::ui

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    using namespace platform;
    using namespace platform::ui;
    return messageBox(owner, text ? fromAnsi(text) : u"", caption ? fromAnsi(caption) : u"", type);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    using namespace platform::ui;
    return messageBox(owner, text ? text : u"", caption ? caption : u"", type);
}

int MessageBoxExA(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD)
{
    return MessageBoxA(owner, text, caption, type);
}

int MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD)
{
    return MessageBoxW(owner, text, caption, type);
}

BOOL MessageBeep(UINT type)
{
    using namespace platform;
    using namespace platform::ui;
    {
        platform::LockGuard guard(uiLock());
        auto& log = beepLog();
        log.push_back(type);
        if (log.size() > 1000) {
            log.erase(log.begin());
        }
    }
    debugOutput("beep " + std::to_string(type) + "\n");
    return TRUE;
}
