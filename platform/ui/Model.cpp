/*
 * Keeps the shared state of the window model: the stack of modals of every thread, the current
 * scripted user or renderer, and the logs. A modal is pushed, run by runModalLoop and popped;
 * finishModal stores its answer and wakes the loop, while the idle hook lets a script or the
 * default answer act when nobody else will. The state is reached only under uiLock(), and renderer
 * calls are made after that lock is released. ensureModel has to run first, as it installs the
 * hooks that drive idle handling and window notices.
 */
#include "ui/Model.h"

#include "ui/Accelerator.h"

#include "ui/Controls.h"
#include "ui/Input.h"
#include "ui/Menu.h"
#include "ui/MessageBox.h"
#include "ui/ScriptedUser.h"

#include "win32/process/DebugOutput.h"
#include "win32/process/Thread.h"
#include "win32/sync/Lock.h"
#include "win32/text/SystemText.h"
#include "win32/windows/MessageQueue.h"

#include <algorithm>
#include <deque>

namespace platform::ui {
namespace {

constexpr size_t logLimit = 1000;

struct ModelState {
    std::vector<std::shared_ptr<Modal>> modals; // every modal in progress, oldest first
    ScriptedUser* scripted = nullptr;
    Renderer* renderer = nullptr;
    // Deques, because a full log drops its oldest entry from the front.
    std::deque<MessageBoxRecord> messageBoxes;
    std::deque<MenuView> menus;
};

ModelState& state() ZELK_REQUIRES(uiLock())
{
    static auto* instance = new ModelState; // used until the end of the process
    return *instance;
}

// Acts for the innermost modal of the calling thread only. A renderer's user answers in their own
// time, so that case does nothing here.
bool onIdle()
{
    std::shared_ptr<Modal> modal = topModal(GetCurrentThreadId());
    if (!modal) {
        return false;
    }
    {
        platform::LockGuard guard(uiLock());
        // An answered modal is only waiting for its loop to leave; acting on it again could give a
        // second answer.
        if (modal->done) {
            return false;
        }
    }
    switch (userKind()) {
    case UserKind::none: return endWithoutUser(modal);
    case UserKind::script: return scriptedUser()->act(modal);
    case UserKind::renderer: break;
    }
    return false;
}

void onWindowEvent(HWND window, WindowEvent event)
{
    switch (event) {
    case WindowEvent::created: notify([&](Renderer& r) { r.windowCreated(window); }); break;
    case WindowEvent::shown: notify([&](Renderer& r) { r.windowShown(window); }); break;
    case WindowEvent::hidden: notify([&](Renderer& r) { r.windowHidden(window); }); break;
    case WindowEvent::moved: notify([&](Renderer& r) { r.windowMoved(window); }); break;
    case WindowEvent::retitled: notify([&](Renderer& r) { r.windowRetitled(window); }); break;
    case WindowEvent::enabled:
    case WindowEvent::disabled:
        notify([&](Renderer& r) { r.windowEnabled(window, event == WindowEvent::enabled); });
        break;
    case WindowEvent::iconChanged: notify([&](Renderer& r) { r.controlChanged(window); }); break;
    case WindowEvent::destroyed:
        // The model's own data for the window is dropped before the renderer hears that it is
        // gone.
        forgetMenus(window);
        forgetPainting(window);
        forgetFocus(window);
        forgetDeviceRegistrations(window);
        forgetTrayIcons(window);
        forgetHostedControl(window);
        notify([&](Renderer& r) { r.windowDestroyed(window); });
        break;
    }
}

std::u16string kindName(ModalKind kind)
{
    switch (kind) {
    case ModalKind::dialog: return u"dialog";
    case ModalKind::messageBox: return u"message box";
    case ModalKind::menu: return u"popup menu";
    }
    return u"modal";
}

} // namespace

platform::Lock& uiLock()
{
    static auto* lock = new platform::Lock("uiLock()", &windowLock());
    return *lock;
}

void ensureModel()
{
    // The initializer of a local static runs once even when several threads arrive together; the
    // later ones wait until the hooks and classes are in place.
    static const bool done = [] {
        setIdleHook(onIdle);
        setWindowEventHook(onWindowEvent);
        registerControlClasses();
        registerDialogClass();
        startDeviceDelivery();
        return true;
    }();
    (void)done;
}

void pushModal(const std::shared_ptr<Modal>& modal)
{
    {
        platform::LockGuard guard(uiLock());
        state().modals.push_back(modal);
    }
    // The notice is sent after the guard's scope ends, because notify takes uiLock() itself and
    // the renderer must run without it.
    ModalInfo info = modal->info();
    notify([&](Renderer& r) { r.modalBegan(info); });
}

void popModal(const std::shared_ptr<Modal>& modal)
{
    INT_PTR result;
    {
        platform::LockGuard guard(uiLock());
        // Removes this very record wherever it stands. Modals of other threads share the vector,
        // so it need not be the last one.
        std::erase(state().modals, modal);
        result = modal->result;
    }
    ModalInfo info = modal->info();
    notify([&](Renderer& r) { r.modalEnded(info, result); });
}

std::shared_ptr<Modal> topModal(DWORD thread)
{
    platform::LockGuard guard(uiLock());
    auto& modals = state().modals;
    // Searching from the newest end finds the innermost modal of the thread, even when other
    // threads have opened modals since.
    for (auto it = modals.rbegin(); it != modals.rend(); ++it) {
        if ((*it)->thread == thread) {
            return *it;
        }
    }
    return nullptr;
}

std::shared_ptr<Modal> pendingModal(ModalKind kind)
{
    platform::LockGuard guard(uiLock());
    auto& modals = state().modals;
    for (auto it = modals.rbegin(); it != modals.rend(); ++it) {
        if ((*it)->kind == kind && !(*it)->done) {
            return *it;
        }
    }
    return nullptr;
}

void finishModal(const std::shared_ptr<Modal>& modal, INT_PTR result)
{
    // A dialog is left entirely to EndDialog; done and result are not written here for it.
    if (modal->kind == ModalKind::dialog) {
        EndDialog(modal->window, result);
        return;
    }
    {
        platform::LockGuard guard(uiLock());
        // The first answer wins: a later call changes nothing and posts no message.
        if (modal->done) {
            return;
        }
        modal->done = true;
        modal->result = result;
    }
    // The loop may be blocked in GetMessageW, where a changed flag alone would not wake it.
    PostThreadMessageW(modal->thread, WM_NULL, 0, 0); // the loop looks again
}

void runModalLoop(const std::shared_ptr<Modal>& modal)
{
    for (;;) {
        {
            platform::LockGuard guard(uiLock());
            if (modal->done) {
                return;
            }
        }
        // A dialog's window can be destroyed without an answer having been given, and then no
        // further message would end the loop.
        if (modal->kind == ModalKind::dialog && !IsWindow(modal->window)) {
            return;
        }
        MSG message;
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // The quit is for the loop outside: end this one and leave it there.
            PostQuitMessage(static_cast<int>(message.wParam));
            // An answer already given is kept, since finishModal ignores a modal that is done. The
            // flag is set again below because finishModal does not set it itself for a dialog.
            finishModal(modal, cancelAnswer(*modal));
            platform::LockGuard guard(uiLock());
            modal->done = true;
            return;
        }
        if (got == -1) {
            return;
        }
        // The thread's message filters (a modal main dialog's accelerators) see it first.
        const int filterCode = modal->kind == ModalKind::dialog       ? MSGF_DIALOGBOX
                               : modal->kind == ModalKind::messageBox ? MSGF_MESSAGEBOX
                                                                      : MSGF_MENU;
        // A nonzero result means that a filter has consumed the message, so it must not be
        // dispatched as well.
        if (CallMsgFilterW(&message, filterCode)) {
            continue;
        }
        // IsDialogMessageW handles dialog keys such as Tab and Enter and dispatches what it
        // accepts; going on would deliver the message twice.
        if (modal->kind == ModalKind::dialog && IsDialogMessageW(modal->window, &message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

INT_PTR defaultAnswer(const Modal& modal)
{
    switch (modal.kind) {
    case ModalKind::messageBox: {
        // The MB_DEFBUTTON flags count in steps of 0x100, so the shift gives a zero-based index.
        // MB_YESNO with MB_DEFBUTTON2 gives 0x100 >> 8 = 1, which is IDNO. An index past the last
        // button, such as 3 with two buttons, falls back to the first.
        size_t index = (modal.type & MB_DEFMASK) >> 8;
        return modal.buttons.at(index < modal.buttons.size() ? index : 0);
    }
    case ModalKind::dialog: {
        UINT id = defaultButtonId(modal.window);
        // An id of 0 means that the dialog has no default push button.
        return id ? id : IDCANCEL;
    }
    case ModalKind::menu: return 0;
    }
    return 0;
}

INT_PTR cancelAnswer(const Modal& modal)
{
    switch (modal.kind) {
    case ModalKind::messageBox:
        // The order is one of preference: MB_YESNOCANCEL gives IDCANCEL and MB_YESNO gives IDNO.
        // Sets with neither take their first button, so MB_OK gives IDOK and MB_ABORTRETRYIGNORE
        // gives IDABORT.
        for (int answer : {IDCANCEL, IDNO}) {
            if (std::find(modal.buttons.begin(), modal.buttons.end(), answer) != modal.buttons.end()) {
                return answer;
            }
        }
        return modal.buttons.front();
    case ModalKind::dialog: return IDCANCEL;
    case ModalKind::menu: return 0;
    }
    return 0;
}

std::string describeModal(const ModalInfo& modal)
{
    std::u16string line = kindName(modal.kind) + u" \"" + modal.caption + u"\"";
    if (!modal.text.empty()) {
        line += u": \"" + modal.text + u"\"";
    }
    return toAnsi(line);
}

UserKind userKind()
{
    platform::LockGuard guard(uiLock());
    // A scripted user takes precedence over a renderer when both are set.
    if (state().scripted) {
        return UserKind::script;
    }
    return state().renderer ? UserKind::renderer : UserKind::none;
}

bool userPresent()
{
    return userKind() != UserKind::none;
}

// For a message box or a menu, true means that the modal is finished. For a dialog the first call
// only posts the default command and also returns true, while the dialog is still running; a later
// call gets past the userBegan test and ends it.
bool endWithoutUser(const std::shared_ptr<Modal>& modal)
{
    if (userKind() != UserKind::none) {
        return false;
    }
    INT_PTR answer = defaultAnswer(*modal);
    if (modal->kind == ModalKind::dialog) {
        // The command is posted, so that its handler runs from the dialog's loop (where it may
        // open modals of its own); at the next idle a dialog its handler left open is ended
        // with the same code.
        bool commandGiven;
        {
            platform::LockGuard guard(uiLock());
            // Testing and setting the flag in one step under the lock lets just one call post the
            // command.
            commandGiven = std::exchange(modal->userBegan, true);
        }
        if (!commandGiven) {
            debugOutput(describeModal(modal->info()) + " ended without a user, answer " + std::to_string(answer) +
                        "\n");
            HWND button = GetDlgItem(modal->window, static_cast<int>(answer));
            PostMessageW(modal->window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(answer), BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
            return true;
        }
    } else {
        debugOutput(describeModal(modal->info()) + " ended without a user, answer " + std::to_string(answer) + "\n");
    }
    finishModal(modal, answer);
    return true;
}

void setScriptedUser(ScriptedUser* user)
{
    platform::LockGuard guard(uiLock());
    state().scripted = user;
}

ScriptedUser* scriptedUser()
{
    platform::LockGuard guard(uiLock());
    return state().scripted;
}

void notify(const std::function<void(Renderer&)>& call)
{
    Renderer* renderer;
    {
        platform::LockGuard guard(uiLock());
        renderer = state().renderer;
    }
    // Only the pointer is read under the lock. The call is made outside it, so the renderer may
    // use functions here that take uiLock() themselves.
    if (renderer) {
        call(*renderer);
    }
}

bool setRenderer(Renderer* renderer)
{
    // Done before the lock is taken, because the setup calls into win32 and other modules.
    ensureModel();
    platform::LockGuard guard(uiLock());
    // A renderer is refused while a scripted user is set, but null is accepted at any time and
    // removes the current one.
    if (renderer && state().scripted) {
        return false;
    }
    state().renderer = renderer;
    return true;
}

void logMessageBox(const MessageBoxRecord& record)
{
    platform::LockGuard guard(uiLock());
    auto& log = state().messageBoxes;
    log.push_back(record);
    // One entry is added per call, so dropping one is enough to stay within the limit.
    if (log.size() > logLimit) {
        log.pop_front();
    }
}

void logMenu(const MenuView& view)
{
    platform::LockGuard guard(uiLock());
    auto& log = state().menus;
    log.push_back(view);
    if (log.size() > logLimit) {
        log.pop_front();
    }
}

std::vector<MessageBoxRecord> messageBoxLog()
{
    platform::LockGuard guard(uiLock());
    // Returns a copy, which the caller can walk without holding the lock.
    return {state().messageBoxes.begin(), state().messageBoxes.end()};
}

std::vector<MenuView> menusShown()
{
    platform::LockGuard guard(uiLock());
    return {state().menus.begin(), state().menus.end()};
}

void clearLogs()
{
    platform::LockGuard guard(uiLock());
    state().messageBoxes.clear();
    state().menus.clear();
}

std::optional<ModalInfo> currentModal(DWORD threadId)
{
    if (std::shared_ptr<Modal> modal = topModal(threadId)) {
        return modal->info();
    }
    return std::nullopt;
}

std::u16string windowText(HWND window)
{
    int length = GetWindowTextLengthW(window);
    // The extra character is room for the terminator. The text can change between the two calls,
    // so the final size comes from what GetWindowTextW actually copied.
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

std::u16string className(HWND window)
{
    char16_t name[256];
    // A failed call returns 0 and so gives an empty name.
    int n = GetClassNameW(window, name, 256);
    return std::u16string(name, static_cast<size_t>(n));
}

bool isClass(HWND window, std::u16string_view name)
{
    // Class names of the model are ASCII.
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    std::u16string own = className(window);
    // The sizes are compared first because this form of std::equal reads as many characters from
    // name as own has.
    return own.size() == name.size() &&
           std::equal(own.begin(), own.end(), name.begin(), [&](char16_t a, char16_t b) { return fold(a) == fold(b); });
}

HWND rootOf(HWND window)
{
    HWND root = window;
    // Only WS_CHILD windows are climbed from. For an owned popup GetParent would return its owner,
    // yet the popup counts as a root itself.
    while (root && (GetWindowLongW(root, GWL_STYLE) & WS_CHILD)) {
        HWND parent = GetParent(root);
        if (!parent) {
            break;
        }
        root = parent;
    }
    return root;
}

RECT screenRect(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    // A child's rectangle is taken as relative to its parent's client area and shifted by that
    // area's screen origin: left 10 under an origin of 100 becomes 110.
    if (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) {
        POINT origin{0, 0};
        ClientToScreen(GetParent(window), &origin);
        rect = RECT{rect.left + origin.x, rect.top + origin.y, rect.right + origin.x, rect.bottom + origin.y};
    }
    return rect;
}

std::string whyNotActionable(HWND window)
{
    if (!IsWindow(window)) {
        return "the window does not exist";
    }
    std::string name = toAnsi(className(window)) + " \"" + toAnsi(windowText(window)) + "\"";
    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    if (std::shared_ptr<Modal> modal = topModal(thread)) {
        // A message box or a menu blocks every window of its thread. A dialog leaves itself and
        // its descendants reachable, and blocks the rest.
        if (modal->kind != ModalKind::dialog || rootOf(window) != modal->window) {
            return name + " is behind the " + describeModal(modal->info());
        }
    }
    // Climbs through the parents of child windows and stops at the first top-level one, so an
    // owner that was disabled for a dialog does not make the dialog's controls unreachable.
    for (HWND w = window; w; w = (GetWindowLongW(w, GWL_STYLE) & WS_CHILD) ? GetParent(w) : nullptr) {
        if (!IsWindowVisible(w)) {
            return name + (w == window ? " is hidden" : " is in a hidden window");
        }
        if (!IsWindowEnabled(w)) {
            return name + (w == window ? " is disabled" : " is in a disabled window");
        }
    }
    return {};
}

} // namespace platform::ui
