/*
 * Ties menu handles to CMenu objects and forwards menu calls to the window system in the build's
 * text form. Attached objects sit in one map for the process, under mapLock, and own their menus.
 * A handle without one gets a temporary object from the calling thread's own map, which only
 * borrows the menu. DeleteTempMap clears just the thread it runs on, and pointers got from
 * FromHandle for such handles die with it.
 */
#include "ui/mfc/Menu.h"

#include "ui/mfc/Wnd.h"
#include "win32/sync/Lock.h"

#include <map>
#include <memory>

namespace {

platform::Lock mapLock{"the menus' mapLock"};
std::map<HMENU, CMenu*>& permanent() ZELK_REQUIRES(mapLock)
{
    static std::map<HMENU, CMenu*> map;
    return map;
}

thread_local std::map<HMENU, std::unique_ptr<CMenu>> temporaries;

#if ZELK_WIDE_STRING
const auto& appendMenu = ::AppendMenuW;
const auto& insertMenu = ::InsertMenuW;
const auto& modifyMenu = ::ModifyMenuW;
const auto& getMenuString = ::GetMenuStringW;
#else
const auto& appendMenu = ::AppendMenuA;
const auto& insertMenu = ::InsertMenuA;
const auto& modifyMenu = ::ModifyMenuA;
const auto& getMenuString = ::GetMenuStringA;
#endif

} // namespace

IMPLEMENT_DYNAMIC(CMenu, CObject)

CMenu::~CMenu()
{
    DestroyMenu();
}

CMenu* CMenu::FromHandlePermanent(HMENU menu)
{
    platform::LockGuard guard(mapLock);
    auto it = permanent().find(menu);
    return it == permanent().end() ? nullptr : it->second;
}

CMenu* CMenu::FromHandle(HMENU menu)
{
    if (!menu) {
        return nullptr;
    }
    if (CMenu* object = FromHandlePermanent(menu)) {
        return object;
    }
    auto& slot = temporaries[menu];
    if (!slot) {
        slot = std::make_unique<CMenu>();
        slot->m_hMenu = menu;
    }
    return slot.get();
}

void CMenu::DeleteTempMap()
{
    for (auto& [menu, object] : temporaries) {
        object->m_hMenu = nullptr; // a temporary object never destroys its menu
    }
    temporaries.clear();
}

BOOL CMenu::Attach(HMENU menu)
{
    // A handle has at most one attached object, and an object one menu. Refusing null turns a
    // failed load or creation into FALSE.
    if (!menu || m_hMenu || FromHandlePermanent(menu)) {
        return FALSE;
    }
    m_hMenu = menu;
    platform::LockGuard guard(mapLock);
    permanent()[menu] = this;
    return TRUE;
}

HMENU CMenu::Detach()
{
    HMENU menu = std::exchange(m_hMenu, nullptr);
    if (menu) {
        platform::LockGuard guard(mapLock);
        // The object may be a temporary one whose handle is unknown here or attached to another
        // object; that entry must stay.
        if (auto it = permanent().find(menu); it != permanent().end() && it->second == this) {
            permanent().erase(it);
        }
    }
    return menu;
}

BOOL CMenu::LoadMenu(UINT id)
{
    return Attach(::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCE(id)));
}

BOOL CMenu::DestroyMenu()
{
    // Detaching first clears the map entry, so a later menu that reuses the handle value isn't
    // matched to this object.
    HMENU menu = Detach();
    return menu && ::DestroyMenu(menu);
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCTSTR text)
{
    return appendMenu(m_hMenu, flags, id, text);
}

BOOL CMenu::InsertMenu(UINT position, UINT flags, UINT_PTR id, LPCTSTR text)
{
    return insertMenu(m_hMenu, position, flags, id, text);
}

BOOL CMenu::ModifyMenu(UINT position, UINT flags, UINT_PTR id, LPCTSTR text)
{
    return modifyMenu(m_hMenu, position, flags, id, text);
}

int CMenu::GetMenuString(UINT item, LPTSTR text, int size, UINT flags) const
{
    return getMenuString(m_hMenu, item, text, size, flags);
}

int CMenu::GetMenuString(UINT item, CString& text, UINT flags) const
{
    int length = getMenuString(m_hMenu, item, nullptr, 0, flags);
    if (length <= 0) {
        text.Empty();
        return 0;
    }
    // The length excludes the terminator: for "Save" it is 4 and the buffer gets 5.
    getMenuString(m_hMenu, item, text.GetBuffer(length + 1), length + 1, flags);
    text.ReleaseBuffer(length);
    return length;
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT* rect)
{
    // With TPM_RETURNCMD in flags the result is the chosen command's id, not a success flag.
    return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->m_hWnd : nullptr, rect);
}
