/*
 * Ties window handles to the C++ objects behind them for the ATL templates, and holds their class
 * registration and centring. An object waits in a per-thread slot while its window is made; the
 * first message takes it out and binds it in a table shared by all threads under a lock. Later
 * messages look it up there until the last one unbinds it.
 */
#include "ui/atl/Window.h"

#include "ui/Model.h"
#include "win32/sync/Lock.h"

#include <map>

namespace ATL::detail {
namespace {

platform::Lock bindingsLock{"bindingsLock"};
std::map<HWND, void*>& bindings() ZELK_REQUIRES(bindingsLock)
{
    // Never deleted, so a window that gets messages during static destruction still finds the
    // table.
    static auto* table = new std::map<HWND, void*>;
    return *table;
}

thread_local void* creating = nullptr;

} // namespace

void bind(HWND window, void* object)
{
    platform::LockGuard guard(bindingsLock);
    bindings()[window] = object;
}

void unbind(HWND window)
{
    platform::LockGuard guard(bindingsLock);
    bindings().erase(window);
}

void* boundTo(HWND window)
{
    platform::LockGuard guard(bindingsLock);
    auto it = bindings().find(window);
    return it == bindings().end() ? nullptr : it->second;
}

void setCreating(void* object)
{
    creating = object;
}

void* takeCreating()
{
    return std::exchange(creating, nullptr);
}

HINSTANCE moduleOfCode(const void* address)
{
    return platform::resources::moduleOf(address);
}

bool registerImplClass(LPCWSTR name, WNDPROC procedure, DWORD style, HBRUSH background)
{
    WNDCLASSEXW existing{};
    // A name already registered counts as success and keeps its first procedure, style and brush.
    if (GetClassInfoExW(nullptr, name, &existing)) {
        return true;
    }
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.style = style;
    c.lpfnWndProc = procedure;
    c.hbrBackground = background;
    c.lpszClassName = name;
    return RegisterClassExW(&c) != 0;
}

} // namespace ATL::detail

namespace ATL {

BOOL CWindow::CenterWindow(HWND over)
{
    RECT mine{};
    if (!GetWindowRect(&mine)) {
        return FALSE;
    }
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    HWND reference = over ? over : ::GetParent(m_hWnd);
    // SetWindowPos takes parent client coordinates for a child and screen coordinates otherwise,
    // so the area is measured to match. A width of 300 in an area from 0 to 1000 gives a left edge
    // of 350.
    if (reference && !(GetStyle() & WS_CHILD)) {
        ::GetWindowRect(platform::ui::rootOf(reference), &area);
    } else if (reference) {
        ::GetClientRect(reference, &area);
    }
    LONG width = mine.right - mine.left;
    LONG height = mine.bottom - mine.top;
    return ::SetWindowPos(m_hWnd, nullptr, area.left + (area.right - area.left - width) / 2,
                          area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

} // namespace ATL

void platform::ui::ensureModelForAtl()
{
    ensureModel();
}
