// Inside the window model: its lock, the modal loops of each thread, the user behind the input
// path, and the notices to a renderer. Used by the files of platform/ui only.
//
// uiLock() guards the model's own tables (modals, logs, control data, display lists). It is
// never held while a window procedure or a renderer runs; it may be taken while win32's
// window lock is not held, never the other way round.
#pragma once

#include "ui/Resources.h"
#include "ui/User.h"

#include "win32/sync/Handle.h"
#include "win32/sync/Lock.h"
#include "win32/windows/WindowHooks.h"

#include <functional>
#include <map>
#include <memory>

namespace platform::ui {

class ScriptedUser;

platform::Lock& uiLock();

// Sets up the model's hooks into win32 and registers the control classes (once).
void ensureModel();

// A modal loop in progress.
struct Modal {
    ModalKind kind;
    DWORD thread = 0;
    HWND window = nullptr;
    std::u16string caption;
    std::u16string text;
    UINT type = 0;            // message box: its MB_ flags
    std::vector<int> buttons; // message box: its answers in order
    HMENU menu = nullptr;     // popup menu
    bool done ZELK_GUARDED_BY(uiLock()) = false;
    INT_PTR result ZELK_GUARDED_BY(uiLock()) = 0;
    bool userBegan ZELK_GUARDED_BY(uiLock()) =
        false;                                 // a user took it on (without a user: the default command was given)
    size_t step ZELK_GUARDED_BY(uiLock()) = 0; // the scripted user's next step

    ModalInfo info() const { return ModalInfo{kind, window, caption, text}; }
};

void pushModal(const std::shared_ptr<Modal>& modal);
void popModal(const std::shared_ptr<Modal>& modal);
// The innermost modal of a thread, if any.
std::shared_ptr<Modal> topModal(DWORD thread);
// The most recent modal of a kind not yet done, on any thread.
std::shared_ptr<Modal> pendingModal(ModalKind kind);
// Ends a modal (from any thread) and wakes its thread; a dialog is ended through EndDialog.
void finishModal(const std::shared_ptr<Modal>& modal, INT_PTR result);
// Runs the thread's messages until the modal is done (WM_QUIT ends it with the cancel answer
// and is posted again); dialogs pass their messages through IsDialogMessage.
void runModalLoop(const std::shared_ptr<Modal>& modal);

// The default and the cancel answers of a modal.
INT_PTR defaultAnswer(const Modal& modal);
INT_PTR cancelAnswer(const Modal& modal);
// A line naming the modal's kind and texts.
std::string describeModal(const ModalInfo& modal);

enum class UserKind { none, script, renderer };
UserKind userKind();
// Without a user: the modal ends at once with its default answer, logged. Answers whether it
// was ended so (false: a user will answer).
bool endWithoutUser(const std::shared_ptr<Modal>& modal);
void setScriptedUser(ScriptedUser* user); // null: none
ScriptedUser* scriptedUser();

// Tells the renderer, if any (outside every lock).
void notify(const std::function<void(Renderer&)>& call);

// Records of the logs.
void logMessageBox(const MessageBoxRecord& record);
void logMenu(const MenuView& view);

// Whether input may reach the window: alive, visible and enabled with its ancestors, and not
// behind a modal of its thread. Answers why not, or an empty text.
std::string whyNotActionable(HWND window);
// The window's rectangle on the screen.
RECT screenRect(HWND window);
// The window's top-level ancestor (itself when it has no parent).
HWND rootOf(HWND window);
// The window's text, its class name.
std::u16string windowText(HWND window);
std::u16string className(HWND window);
bool isClass(HWND window, std::u16string_view name);

// The focused window of a thread (Input.cpp).
HWND focusOfThread(DWORD thread);
// Whether the menu holds an enabled command item of that id, at any depth (Menu.cpp).
bool menuHasCommand(HMENU menu, UINT id);
// A menu made from a template (Menu.cpp).
HMENU buildMenu(const std::vector<MenuItemTemplate>& items, bool popup);
// Destroys the menu bar and the system menu of a window that is gone (Menu.cpp).
void forgetMenus(HWND window);
// The callback message of a tray icon; false when there is no such icon (Tray.cpp).
bool trayCallback(HWND window, UINT id, UINT& message);

// Per-window data of a module of the model, dropped when the window goes.
template<class T>
class WindowData {
public:
    std::shared_ptr<T> find(HWND window) const
    {
        platform::LockGuard guard(uiLock());
        auto it = items.find(window);
        return it == items.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> make(HWND window)
    {
        platform::LockGuard guard(uiLock());
        auto& slot = items[window];
        if (!slot) {
            slot = std::make_shared<T>();
        }
        return slot;
    }
    void erase(HWND window)
    {
        std::shared_ptr<T> gone;
        platform::LockGuard guard(uiLock());
        if (auto it = items.find(window); it != items.end()) {
            gone = std::move(it->second);
            items.erase(it);
        }
    }

private:
    std::map<HWND, std::shared_ptr<T>> items;
};

// When a window goes (Model.cpp calls each).
void forgetPainting(HWND window);
void forgetFocus(HWND window);
void forgetDeviceRegistrations(HWND window);
void forgetTrayIcons(HWND window);
void forgetHostedControl(HWND window);

// Whether the dialog being made hosts outside controls; asking ends the request (ControlHost).
bool takeControlHostRequest();

// Registration of the control and dialog classes (Controls, Dialog), and the delivery of
// device events to windows (DeviceNotify).
void registerControlClasses();
void registerDialogClass();
void startDeviceDelivery();

// Dialogs (Dialog.cpp): whether the window is a dialog of the model; its default push
// button's id (0: none); the modal record of a modal dialog.
bool isDialog(HWND window);
UINT defaultButtonId(HWND dialog);
void setDialogModal(HWND dialog, const std::shared_ptr<Modal>& modal);

} // namespace platform::ui
