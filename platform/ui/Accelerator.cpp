/*
 * Turns key messages into WM_COMMAND by way of declared accelerator tables, and runs the message
 * filters of a thread. An AcceleratorResource enters itself in a map shared by the process and
 * guarded by one lock; loading looks it up there, and its address serves as the handle that
 * translation checks against the map. The filters need no lock, because each thread keeps its own
 * list.
 */
#include "ui/Accelerator.h"

#include "ui/Dialog.h"
#include "ui/Input.h"

#include "win32/LastError.h"
#include "win32/modules/Resources.h"
#include "win32/process/Thread.h"
#include "win32/sync/Lock.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

namespace platform::ui {
namespace {

constexpr UINT WM_SYSKEYDOWN = 0x0104;

platform::Lock& tablesLock()
{
    static platform::Lock lock{"tablesLock()"};
    return lock;
}

// The declared tables by module and id.
std::map<std::pair<HINSTANCE, UINT>, const AcceleratorResource*>& tables() ZELK_REQUIRES(tablesLock())
{
    // The map is never deleted, so a table with static lifetime can still remove itself while the
    // process exits.
    static auto* table = new std::map<std::pair<HINSTANCE, UINT>, const AcceleratorResource*>;
    return *table;
}

// Nothing is allocated or counted: the handle is the address of the declared table, so loading the
// same table twice gives the same handle.
template<class Char>
HACCEL load(HINSTANCE module, const Char* name)
{
    // The name has to be an integer id carried in the pointer; a string name is reported as not
    // found.
    if (!name || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const UINT id = static_cast<UINT>(reinterpret_cast<uintptr_t>(name));
    platform::LockGuard guard(tablesLock());
    auto it = tables().find({resources::canonicalModule(module), id});
    if (it == tables().end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HACCEL>(const_cast<AcceleratorResource*>(it->second));
}

bool held(int key)
{
    // The high bit says that the key is down; the low bit is the toggle state and is masked off.
    return (GetKeyState(key) & 0x8000) != 0;
}

int translate(HWND window, HACCEL table, LPMSG message)
{
    if (!table || !message || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN)) {
        return 0;
    }
    // The entries are copied so that the lock is free again before the message is sent: the window
    // procedure may load or declare tables itself.
    std::vector<ACCEL> entries;
    {
        platform::LockGuard guard(tablesLock());
        const auto* resource = reinterpret_cast<const AcceleratorResource*>(table);
        // The handle is compared as an address and not followed until it is found, so one whose
        // table is gone gives an error instead of a read of freed memory.
        const bool known =
            std::any_of(tables().begin(), tables().end(), [&](const auto& entry) { return entry.second == resource; });
        if (!known) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        entries = resource->entries;
    }
    // Modifiers must match exactly: with Ctrl and Shift held, an entry for Ctrl+S does not fire.
    // WM_SYSKEYDOWN counts as Alt whatever the key state says.
    const BYTE modifiers = static_cast<BYTE>((held(VK_SHIFT) ? FSHIFT : 0) | (held(VK_CONTROL) ? FCONTROL : 0) |
                                             (held(VK_MENU) || message->message == WM_SYSKEYDOWN ? FALT : 0));
    for (const ACCEL& entry : entries) {
        if ((entry.fVirt & FVIRTKEY) && entry.key == message->wParam &&
            (entry.fVirt & (FSHIFT | FCONTROL | FALT)) == modifiers) {
            // The 1 in the high word marks the command as coming from an accelerator. The first
            // matching entry ends the search, and the key counts as used whatever the window
            // answers.
            SendMessageW(window, WM_COMMAND, MAKEWPARAM(entry.cmd, 1), 0);
            return 1;
        }
    }
    return 0;
}

struct Hook {
    HOOKPROC procedure;
};
// The message filters of this thread, oldest first.
thread_local std::vector<Hook*> threadHooks;

} // namespace

AcceleratorResource::AcceleratorResource(UINT id, std::vector<ACCEL> entries)
    : AcceleratorResource(resources::moduleOf(this), id, std::move(entries))
{}

AcceleratorResource::AcceleratorResource(HINSTANCE module, UINT id, std::vector<ACCEL> entries)
    : id(id), entries(std::move(entries)), owner(resources::canonicalModule(module))
{
    platform::LockGuard guard(tablesLock());
    // The key uses the canonical module, as the lookup in load does. If the id is taken, the
    // constructor throws and this object's destructor does not run, so the earlier table keeps its
    // place.
    if (!tables().emplace(std::pair{owner, id}, this).second) {
        throw std::logic_error("accelerator table " + std::to_string(id) + " is declared twice");
    }
}

AcceleratorResource::~AcceleratorResource()
{
    platform::LockGuard guard(tablesLock());
    tables().erase({owner, id});
}

} // namespace platform::ui

HACCEL LoadAcceleratorsA(HINSTANCE module, LPCSTR name)
{
    using namespace platform::ui;
    return load(module, name);
}

HACCEL LoadAcceleratorsW(HINSTANCE module, LPCWSTR name)
{
    using namespace platform::ui;
    return load(module, name);
}

BOOL DestroyAcceleratorTable(HACCEL table)
{
    // The table belongs to its AcceleratorResource, so nothing is freed and the handle goes on
    // working.
    return table ? TRUE : FALSE;
}

int TranslateAcceleratorA(HWND window, HACCEL table, LPMSG message)
{
    using namespace platform::ui;
    return translate(window, table, message);
}

int TranslateAcceleratorW(HWND window, HACCEL table, LPMSG message)
{
    using namespace platform::ui;
    return translate(window, table, message);
}

HHOOK SetWindowsHookExW(int kind, HOOKPROC procedure, HINSTANCE, DWORD threadId)
{
    using namespace platform::ui;
    // Hooks are limited to message filters of the calling thread; a thread id of 0 means that
    // thread as well.
    if (kind != WH_MSGFILTER || !procedure || (threadId != 0 && threadId != GetCurrentThreadId())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* hook = new Hook{procedure};
    threadHooks.push_back(hook);
    return reinterpret_cast<HHOOK>(hook);
}

BOOL UnhookWindowsHookEx(HHOOK handle)
{
    using namespace platform::ui;
    auto* hook = reinterpret_cast<Hook*>(handle);
    // The handle is searched for before it is used, so one already removed or set by another
    // thread is refused.
    auto it = std::find(threadHooks.begin(), threadHooks.end(), hook);
    if (it == threadHooks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    threadHooks.erase(it);
    delete hook;
    return TRUE;
}

BOOL CallMsgFilterW(LPMSG message, int code)
{
    using namespace platform::ui;
    // A copy: a filter may unhook itself.
    const std::vector<Hook*> hooks(threadHooks.rbegin(), threadHooks.rend());
    for (Hook* hook : hooks) {
        // An earlier filter may have removed this hook, which also freed it, so it is looked up
        // again before the call.
        if (std::find(threadHooks.begin(), threadHooks.end(), hook) == threadHooks.end()) {
            continue;
        }
        // The newest filter goes first, and a nonzero answer keeps the message from the older
        // ones. The hook is not touched after the call, as it may have deleted itself.
        if (hook->procedure(code, 0, reinterpret_cast<LPARAM>(message)) != 0) {
            return TRUE;
        }
    }
    return FALSE;
}
