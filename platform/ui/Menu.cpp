/*
 * Implements Win32-style menus as reference-counted kernel objects whose items live under
 * uiLock(); a pop-up item refers to its sub-menu, which makes a menu a tree. The exported
 * functions turn a handle into its object, find an item by position or command, then edit or read
 * it. Tracking a pop-up shows a view and runs a modal loop, while a choice from a window's menu
 * bar or system menu sends the init messages, checks the command again and posts it. Code that
 * sends messages to a window copies the items it needs and releases the lock first, because
 * handlers may call back into these functions.
 */
#include "ui/Menu.h"

#include "ui/GdiObjects.h"
#include "ui/Model.h"

#include "win32/LastError.h"
#include "win32/process/Thread.h"
#include "win32/sync/Lock.h"
#include "win32/text/TextForms.h"

#include <algorithm>
#include <functional>

namespace platform::ui {
namespace {

class MenuObject;

struct MenuItem {
    UINT flags = 0; // MF_ state and type bits
    // Stays 0 for separators and pop-ups, because makeItem() stores an id just for commands.
    UINT id = 0;
    std::u16string text;
    ULONG_PTR data = 0; // an owner-drawn item's data
    // Set exactly when flags has MF_POPUP: makeItem() fills both together and changeFlags() is
    // never given a mask that touches MF_POPUP. Other code therefore tests sub alone to recognise
    // a pop-up. The reference keeps the sub-menu object alive even after its handle is closed.
    Ref<MenuObject> sub;
};

class MenuObject final : public KernelObject {
public:
    explicit MenuObject(bool popup) : popup(popup) {}
    const bool popup;
    std::vector<MenuItem> items ZELK_GUARDED_BY(uiLock());
};

// These two masks decide which caller flags are stored in an item. MF_BYPOSITION is in neither, so
// it steers the lookup and is then dropped: MF_BYPOSITION | MF_CHECKED (0x0408) is stored as
// 0x0008.
constexpr UINT stateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT | MF_HILITE;
constexpr UINT typeBits = MF_SEPARATOR | MF_POPUP | MF_OWNERDRAW | MF_BITMAP | MF_MENUBREAK | MF_MENUBARBREAK;

// Resolves a handle for the exported functions and sets the last error on failure, so callers just
// return their failure value. Helpers that must leave the last error alone on a bad handle call
// fromHandle() directly instead.
Ref<MenuObject> menuOf(HMENU handle)
{
    Ref<MenuObject> menu = fromHandle<MenuObject>(reinterpret_cast<HANDLE>(handle));
    if (!menu) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
    }
    return menu;
}

// Where locate() found an item. It holds a plain pointer and an index, so it is valid only while
// uiLock() stays held and the items are not changed.
struct Place {
    MenuObject* menu = nullptr;
    size_t index = 0;
};

// The item named by position or by command (searched through sub-menus).
std::optional<Place> locate(MenuObject& menu, UINT item, UINT flags) ZELK_REQUIRES(uiLock())
{
    // A position refers to this menu alone; sub-menus are searched for commands, not for
    // positions.
    if (flags & MF_BYPOSITION) {
        if (item < menu.items.size()) {
            return Place{&menu, item};
        }
        return std::nullopt;
    }
    for (size_t i = 0; i < menu.items.size(); ++i) {
        MenuItem& entry = menu.items[i];
        // Depth first, in item order, so the first match wins when an id occurs twice. A pop-up is
        // entered but never matches itself, which means it can be reached by position only.
        if (entry.sub) {
            if (auto inner = locate(*entry.sub, item, flags)) {
                return inner;
            }
        } else if (!(entry.flags & MF_SEPARATOR) && entry.id == item) {
            return Place{&menu, i};
        }
    }
    return std::nullopt;
}

// The new item of AppendMenu, InsertMenu and ModifyMenu.
template<class Char>
std::optional<MenuItem> makeItem(UINT flags, UINT_PTR item, const Char* text)
{
    MenuItem entry;
    entry.flags = flags & (stateBits | typeBits);
    if (flags & MF_POPUP) {
        // For a pop-up the item argument is a menu handle, not an id. A bad one makes the whole
        // call fail before the menu is touched, with the error already set by menuOf().
        entry.sub = menuOf(reinterpret_cast<HMENU>(item));
        if (!entry.sub) {
            return std::nullopt;
        }
    } else if (!(flags & MF_SEPARATOR)) {
        entry.id = static_cast<UINT>(item);
    }
    if (flags & MF_OWNERDRAW) {
        // The text argument of an owner-drawn item is an opaque value for its owner, so it must be
        // kept as a number and never read as a string.
        entry.data = reinterpret_cast<ULONG_PTR>(text);
    } else if (!(flags & (MF_SEPARATOR | MF_BITMAP))) {
        entry.text = textOf(text);
    }
    return entry;
}

// Shared by the append and insert functions; no position means append. The item is built before
// the lock is taken, so a failure there leaves the menu unchanged.
template<class Char>
BOOL insert(HMENU handle, std::optional<UINT> position, UINT flags, UINT_PTR item, const Char* text)
{
    Ref<MenuObject> menu = menuOf(handle);
    if (!menu) {
        return FALSE;
    }
    std::optional<MenuItem> entry = makeItem(flags, item, text);
    if (!entry) {
        return FALSE;
    }
    platform::LockGuard guard(uiLock());
    MenuObject* target = menu.get();
    size_t index = target->items.size();
    // The position 0xFFFFFFFF also means append. A position past the end falls back to the end:
    // position 9 by MF_BYPOSITION in a menu of 3 items inserts at index 3. A missing command is an
    // error instead, since it gives no place to insert at.
    if (position && *position != 0xFFFFFFFF) {
        std::optional<Place> place = locate(*menu, *position, flags);
        if (place) {
            // A command may have been found inside a sub-menu, and the new item then goes in front
            // of it there rather than into the menu the caller named.
            target = place->menu;
            index = place->index;
        } else if (!(flags & MF_BYPOSITION)) {
            SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
            return FALSE;
        }
    }
    target->items.insert(target->items.begin() + static_cast<ptrdiff_t>(index), std::move(*entry));
    return TRUE;
}

template<class Char>
BOOL modify(HMENU handle, UINT position, UINT flags, UINT_PTR item, const Char* text)
{
    Ref<MenuObject> menu = menuOf(handle);
    if (!menu) {
        return FALSE;
    }
    std::optional<MenuItem> entry = makeItem(flags, item, text);
    if (!entry) {
        return FALSE;
    }
    platform::LockGuard guard(uiLock());
    std::optional<Place> place = locate(*menu, position, flags);
    if (!place) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    // The whole item is replaced, not merged: a check mark or greyed state that the new flags do
    // not repeat is lost.
    place->menu->items[place->index] = std::move(*entry);
    return TRUE;
}

// Empties the menu under the lock, then destroys the sub-menus it held and closes its own handle
// last. The references gathered in subs keep the sub-menus alive once the items are cleared, and
// the recursion runs outside the lock because each level takes it again.
void destroyTree(const Ref<MenuObject>& menu)
{
    std::vector<Ref<MenuObject>> subs;
    {
        platform::LockGuard guard(uiLock());
        for (auto& item : menu->items) {
            if (item.sub) {
                subs.push_back(item.sub);
            }
        }
        menu->items.clear();
    }
    for (auto& sub : subs) {
        destroyTree(sub);
    }
    CloseHandle(menu.get()); // a sub-menu whose handle is already closed stays closed
}

BOOL take(HMENU handle, UINT position, UINT flags, bool destroySub)
{
    Ref<MenuObject> menu = menuOf(handle);
    if (!menu) {
        return FALSE;
    }
    Ref<MenuObject> sub;
    {
        platform::LockGuard guard(uiLock());
        std::optional<Place> place = locate(*menu, position, flags);
        if (!place) {
            SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
            return FALSE;
        }
        // Copied before the erase, which drops the item's own reference. For RemoveMenu the
        // sub-menu's handle stays open, so the caller can attach it elsewhere or destroy it.
        sub = place->menu->items[place->index].sub;
        place->menu->items.erase(place->menu->items.begin() + static_cast<ptrdiff_t>(place->index));
    }
    if (sub && destroySub) {
        destroyTree(sub);
    }
    return TRUE;
}

// Copies the tree into plain values, so the result can be used after the lock is released.
std::vector<MenuItemView> viewOf(const MenuObject& menu) ZELK_REQUIRES(uiLock())
{
    std::vector<MenuItemView> out;
    for (const MenuItem& item : menu.items) {
        MenuItemView view{item.id, item.text, item.flags & (stateBits | typeBits), {}};
        if (item.sub) {
            view.items = viewOf(*item.sub);
        }
        out.push_back(std::move(view));
    }
    return out;
}

// Tells whether an enabled command with this id exists anywhere in the tree. It looks into greyed
// pop-ups too, whereas pathTo() skips them; chooseInMenu() relies on both checks.
bool hasCommand(const MenuObject& menu, UINT id) ZELK_REQUIRES(uiLock())
{
    return std::any_of(menu.items.begin(), menu.items.end(), [&](const MenuItem& item) ZELK_REQUIRES(uiLock()) {
        if (item.sub) {
            return hasCommand(*item.sub, id);
        }
        return !(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) && item.id == id;
    });
}

template<class Char>
int menuString(HMENU handle, UINT item, Char* text, int size, UINT flags)
{
    Ref<MenuObject> menu = menuOf(handle);
    if (!menu) {
        return 0;
    }
    std::u16string value;
    {
        platform::LockGuard guard(uiLock());
        std::optional<Place> place = locate(*menu, item, flags);
        if (!place) {
            SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
            return 0;
        }
        // Copied out so that the conversion to the caller's character type happens without the
        // lock.
        value = place->menu->items[place->index].text;
    }
    // Without a usable buffer the call is a length query, counted in the caller's character type,
    // and nothing is written.
    if (!text || size <= 0) {
        return static_cast<int>(textForm<Char>(value).size());
    }
    return copyText(value, text, size);
}

// Sets the bits of mask in an item's flags to those of flags; answers the previous bits, or -1
// for an item that is not there.
int changeFlags(HMENU handle, UINT item, UINT flags, UINT mask)
{
    Ref<MenuObject> menu = menuOf(handle);
    if (!menu) {
        return -1;
    }
    platform::LockGuard guard(uiLock());
    std::optional<Place> place = locate(*menu, item, flags);
    if (!place) {
        return -1;
    }
    // The flags argument both selects the lookup and carries the new bits, and the mask separates
    // the two. For an item with 0x0009 (checked, greyed), EnableMenuItem with MF_BYPOSITION |
    // MF_DISABLED (0x0402) uses mask 0x0003: it returns 0x0001 and leaves 0x000A, still checked
    // but now disabled instead of greyed.
    UINT& own = place->menu->items[place->index].flags;
    int previous = static_cast<int>(own & mask);
    own = (own & ~mask) | (flags & mask);
    return previous;
}

void drawOwnerItems(HWND window, HMENU handle);

// Runs a pop-up menu to its end on the calling thread and does not return before the modal has a
// result. A result of 0 means that nothing was chosen.
BOOL track(HMENU handle, UINT flags, int x, int y, HWND owner)
{
    Ref<MenuObject> menu = menuOf(handle);
    if (!menu) {
        return FALSE;
    }
    if (!IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    ensureModel();
    // The owner's handlers run before the view is taken, so changes they make to the menu are in
    // what the renderers get.
    drawOwnerItems(owner, handle);
    MenuView view{owner, POINT{x, y}, flags, menuView(handle), 0, handle};
    notify([&](Renderer& r) { r.menuShown(view); });
    auto modal = std::make_shared<Modal>();
    modal->kind = ModalKind::menu;
    modal->thread = GetCurrentThreadId();
    modal->window = owner;
    modal->menu = handle;
    pushModal(modal);
    // The modal may be settled without a user, and then the loop must not be entered. Either way
    // it is popped before its result is read.
    if (!endWithoutUser(modal)) {
        runModalLoop(modal);
    }
    popModal(modal);
    UINT chosen;
    {
        platform::LockGuard guard(uiLock());
        chosen = static_cast<UINT>(modal->result);
    }
    view.chosen = chosen;
    logMenu(view);
    // With TPM_RETURNCMD the id is the return value and no WM_COMMAND is posted, so the owner does
    // not handle the same choice twice.
    if (flags & TPM_RETURNCMD) {
        return static_cast<BOOL>(chosen);
    }
    if (chosen && !(flags & TPM_NONOTIFY)) {
        PostMessageW(owner, WM_COMMAND, chosen, 0);
    }
    return chosen ? TRUE : FALSE;
}

} // namespace

namespace {

// The menus a window owns.
struct WindowMenus {
    HMENU bar = nullptr;
    HMENU system = nullptr;
};

WindowData<WindowMenus>& windowMenus()
{
    // Allocated once and never deleted, so no destructor runs at exit and the table stays usable
    // while other static objects are torn down.
    static auto* data = new WindowData<WindowMenus>;
    return *data;
}

// Looks at the menu's own items, not at those of its sub-menus; each pop-up is drawn separately
// when it is opened.
bool hasOwnerItems(HMENU handle)
{
    Ref<MenuObject> menu = fromHandle<MenuObject>(reinterpret_cast<HANDLE>(handle));
    if (!menu) {
        return false;
    }
    platform::LockGuard guard(uiLock());
    return std::any_of(menu->items.begin(), menu->items.end(),
                       [](const MenuItem& item) { return (item.flags & MF_OWNERDRAW) != 0; });
}

// A copy of the item fields that drawing needs, taken so that the lock is not held while messages
// are sent.
struct OwnerItem {
    UINT id;
    UINT flags;
    ULONG_PTR data;
};

// Has the window measure and draw the menu's own owner-drawn items into the context, stacked
// from the top by their measured heights; `drawn` is told of each item after its drawing.
void drawOwnerItemsInto(HWND window, HMENU handle, HDC context, const std::function<void(const OwnerItem&)>& drawn)
{
    Ref<MenuObject> menu = fromHandle<MenuObject>(reinterpret_cast<HANDLE>(handle));
    if (!menu) {
        return;
    }
    std::vector<OwnerItem> items;
    {
        platform::LockGuard guard(uiLock());
        for (const MenuItem& item : menu->items) {
            if (item.flags & MF_OWNERDRAW) {
                items.push_back({item.id, item.flags, item.data});
            }
        }
    }
    LONG top = 0;
    for (const OwnerItem& item : items) {
        // Width and height start at 0, so an item whose owner does not answer takes no space and
        // the next one starts at the same top.
        MEASUREITEMSTRUCT measure{ODT_MENU, 0, item.id, 0, 0, item.data};
        SendMessageW(window, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
        // The bits are translated one by one because the two sets differ in value: MF_GRAYED is
        // 0x0001 but ODS_GRAYED is 0x0002.
        UINT state = (item.flags & MF_GRAYED ? ODS_GRAYED : 0) | (item.flags & MF_DISABLED ? ODS_DISABLED : 0) |
                     (item.flags & MF_CHECKED ? ODS_CHECKED : 0);
        // With measured heights of 20 and 30, the first item gets 0 to 20 and the second 20 to 50.
        RECT place{0, top, static_cast<LONG>(measure.itemWidth), top + static_cast<LONG>(measure.itemHeight)};
        DRAWITEMSTRUCT draw{ODT_MENU, 0,     item.id,  ODA_DRAWENTIRE, state, reinterpret_cast<HWND>(handle),
                            context,  place, item.data};
        SendMessageW(window, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));
        if (drawn) {
            drawn(item);
        }
        top = place.bottom;
    }
}

// Measures and draws the menu's own owner-drawn items on the window's display list.
void drawOwnerItems(HWND window, HMENU handle)
{
    if (!hasOwnerItems(handle)) {
        return;
    }
    HDC context = GetDC(window);
    drawOwnerItemsInto(window, handle, context, nullptr);
    ReleaseDC(window, context);
}

// The popups from the menu down to the one that holds the command, with the position of each
// in its parent; nothing when the menu does not hold it, or a popup on the way is greyed.
std::optional<std::vector<std::pair<HMENU, UINT>>> pathTo(HMENU handle, UINT id)
{
    Ref<MenuObject> menu = fromHandle<MenuObject>(reinterpret_cast<HANDLE>(handle));
    if (!menu) {
        return std::nullopt;
    }
    std::vector<std::pair<Ref<MenuObject>, UINT>> subs;
    {
        platform::LockGuard guard(uiLock());
        for (size_t i = 0; i < menu->items.size(); ++i) {
            const MenuItem& item = menu->items[i];
            // A disabled pop-up cannot be opened, so nothing below it counts as reachable. The
            // command's own state is not tested here, because the window may still enable it while
            // handling the init messages.
            if (item.sub && !(item.flags & (MF_GRAYED | MF_DISABLED))) {
                subs.emplace_back(item.sub, static_cast<UINT>(i));
            } else if (!item.sub && !(item.flags & MF_SEPARATOR) && item.id == id) {
                // An empty path means the command is in this very menu, which differs from
                // nullopt, not found. The menu's own commands are all checked before any pop-up is
                // entered.
                return std::vector<std::pair<HMENU, UINT>>{};
            }
        }
    }
    for (auto& [sub, position] : subs) {
        HMENU subHandle = reinterpret_cast<HMENU>(sub.get());
        if (auto inner = pathTo(subHandle, id)) {
            // The path is built from the inside out. If pop-up A at position 0 holds pop-up B at
            // position 2, which holds the command, the inner call gives {B, 2} and this one puts
            // {A, 0} in front.
            inner->insert(inner->begin(), {subHandle, position});
            return inner;
        }
    }
    return std::nullopt;
}

// The user's choice of a command in one of the window's menus: the menu is opened (its popups
// down to the command told and drawn) and the command, when still enabled, is posted.
std::string chooseInMenu(HWND window, HMENU menu, UINT id, bool system)
{
    // Every failure is returned as a sentence for the caller to report; an empty string means the
    // command was posted.
    if (std::string why = whyNotActionable(window); !why.empty()) {
        return why;
    }
    const char* which = system ? "system menu" : "menu bar";
    if (!menu) {
        return std::string("the window has no ") + which;
    }
    auto path = pathTo(menu, id);
    if (!path) {
        return std::string("the ") + which + " has no item " + std::to_string(id) + " the user can reach";
    }
    SendMessageW(window, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    // The system menu is itself a pop-up, so it gets its own WM_INITMENUPOPUP, with the high word
    // TRUE to mark it as the window menu. A menu bar is not a pop-up and gets WM_INITMENU alone.
    if (system) {
        SendMessageW(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, TRUE));
        drawOwnerItems(window, menu);
    }
    // The pop-ups are told from the outermost inwards, in the order a user would open them. The
    // messages are sent, not posted, so their handlers have finished before the check below.
    for (auto& [popup, position] : *path) {
        SendMessageW(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup),
                     MAKELPARAM(static_cast<WORD>(position), FALSE));
        drawOwnerItems(window, popup);
    }
    // Checked only now because programs commonly enable, grey or remove items in their init
    // handlers.
    if (!menuHasCommand(menu, id)) {
        return std::string("the item ") + std::to_string(id) + " of the " + which + " is not enabled";
    }
    PostMessageW(window, system ? WM_SYSCOMMAND : WM_COMMAND, id, 0);
    return {};
}

} // namespace

std::string chooseMenuBarItem(HWND window, UINT id)
{
    return chooseInMenu(window, GetMenu(window), id, false);
}

// Passing FALSE makes the standard system menu on first use, so its items can be chosen even if
// the program never asked for that menu.
std::string chooseSystemMenuItem(HWND window, UINT id)
{
    return chooseInMenu(window, GetSystemMenu(window, FALSE), id, true);
}

void forgetMenus(HWND window)
{
    // The shared pointer keeps the record readable after it is erased from the table. A menu the
    // program has already destroyed just makes DestroyMenu answer FALSE.
    std::shared_ptr<WindowMenus> menus = windowMenus().find(window);
    windowMenus().erase(window);
    if (menus) {
        for (HMENU menu : {menus->bar, menus->system}) {
            if (menu) {
                DestroyMenu(menu);
            }
        }
    }
}

std::vector<OwnerDrawnItem> ownerDrawnItems(HWND window, HMENU menu)
{
    std::vector<OwnerDrawnItem> out;
    if (!hasOwnerItems(menu)) {
        return out;
    }
    // A memory context over a bitmap of its own: what the owner draws is kept on the bitmap.
    HDC context = CreateCompatibleDC(nullptr);
    // One pixel is enough, because the recorded drawing operations are read here and not the
    // pixels.
    HBITMAP bitmap = CreateCompatibleBitmap(context, 1, 1);
    HGDIOBJ old = SelectObject(context, bitmap);
    Ref<ImageObject> target = gdiObject<ImageObject>(bitmap);
    drawOwnerItemsInto(window, menu, context, [&](const OwnerItem& item) {
        std::vector<DrawOp> drawn;
        if (target) {
            platform::LockGuard guard(uiLock());
            // Taking the list and leaving it empty after each item keeps the operations of one
            // item from being counted for the next.
            drawn = std::exchange(target->drawn, {});
        }
        OwnerDrawnItem shown{item.id, {}, std::nullopt};
        for (const DrawOp& op : drawn) {
            if (op.kind == DrawOp::Kind::text || op.kind == DrawOp::Kind::drawText) {
                // Several texts are joined without a separator, in drawing order.
                shown.text += op.text;
            } else if (op.kind == DrawOp::Kind::drawIcon && !shown.icon) {
                // Read now: the owner keeps its icon while it draws.
                Image picture;
                if (imageInfo(reinterpret_cast<HANDLE>(op.icon), picture)) {
                    shown.icon = std::move(picture);
                }
            }
        }
        out.push_back(std::move(shown));
    });
    // GDI requires a bitmap to be selected out of its context before it is deleted, so the old one
    // goes back first.
    SelectObject(context, old);
    DeleteObject(bitmap);
    DeleteDC(context);
    return out;
}

std::vector<MenuItemView> menuView(HMENU handle)
{
    Ref<MenuObject> menu = fromHandle<MenuObject>(reinterpret_cast<HANDLE>(handle));
    if (!menu) {
        return {};
    }
    platform::LockGuard guard(uiLock());
    return viewOf(*menu);
}

bool menuHasCommand(HMENU handle, UINT id)
{
    Ref<MenuObject> menu = fromHandle<MenuObject>(reinterpret_cast<HANDLE>(handle));
    if (!menu) {
        return false;
    }
    platform::LockGuard guard(uiLock());
    return hasCommand(*menu, id);
}

// Builds the tree from the leaves up: each nested list becomes a finished pop-up before it is
// attached. The caller gets the root handle, and destroying that destroys the whole tree.
HMENU buildMenu(const std::vector<MenuItemTemplate>& items, bool popup)
{
    HMENU menu = popup ? CreatePopupMenu() : CreateMenu();
    for (const MenuItemTemplate& item : items) {
        if (!item.items.empty()) {
            // A pop-up takes just its state bits from the template, and its id is not used, since
            // the item argument carries the sub-menu's handle.
            AppendMenuW(menu, MF_POPUP | (item.flags & stateBits),
                        reinterpret_cast<UINT_PTR>(buildMenu(item.items, true)), item.text.c_str());
        } else {
            AppendMenuW(menu, item.flags, item.id, item.text.c_str());
        }
    }
    return menu;
}

} // namespace platform::ui

HMENU CreateMenu()
{
    using namespace platform;
    using namespace platform::ui;
    return reinterpret_cast<HMENU>(newHandle(make<MenuObject>(false)));
}

HMENU CreatePopupMenu()
{
    using namespace platform;
    using namespace platform::ui;
    return reinterpret_cast<HMENU>(newHandle(make<MenuObject>(true)));
}

BOOL DestroyMenu(HMENU handle)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<MenuObject> menu = menuOf(handle);
    if (!menu) {
        return FALSE;
    }
    destroyTree(menu);
    return TRUE;
}

BOOL IsMenu(HMENU handle)
{
    using namespace platform::ui;
    return fromHandle<MenuObject>(reinterpret_cast<HANDLE>(handle)) ? TRUE : FALSE;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, LPCSTR text)
{
    using namespace platform::ui;
    return insert(menu, std::nullopt, flags, item, text);
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR item, LPCWSTR text)
{
    using namespace platform::ui;
    return insert(menu, std::nullopt, flags, item, text);
}

BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text)
{
    using namespace platform::ui;
    return insert(menu, position, flags, item, text);
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text)
{
    using namespace platform::ui;
    return insert(menu, position, flags, item, text);
}

BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text)
{
    using namespace platform::ui;
    return modify(menu, position, flags, item, text);
}

BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text)
{
    using namespace platform::ui;
    return modify(menu, position, flags, item, text);
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags)
{
    using namespace platform::ui;
    return take(menu, position, flags, true);
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags)
{
    using namespace platform::ui;
    return take(menu, position, flags, false);
}

DWORD CheckMenuItem(HMENU handle, UINT item, UINT check)
{
    using namespace platform::ui;
    return static_cast<DWORD>(changeFlags(handle, item, check, MF_CHECKED));
}

BOOL EnableMenuItem(HMENU handle, UINT item, UINT enable)
{
    using namespace platform::ui;
    return static_cast<BOOL>(changeFlags(handle, item, enable, MF_GRAYED | MF_DISABLED));
}

int GetMenuItemCount(HMENU handle)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<MenuObject> menu = menuOf(handle);
    if (!menu) {
        return -1;
    }
    platform::LockGuard guard(uiLock());
    return static_cast<int>(menu->items.size());
}

UINT GetMenuItemID(HMENU handle, int position)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<MenuObject> menu = menuOf(handle);
    if (!menu) {
        return static_cast<UINT>(-1);
    }
    platform::LockGuard guard(uiLock());
    if (position < 0 || static_cast<size_t>(position) >= menu->items.size()) {
        return static_cast<UINT>(-1);
    }
    const MenuItem& item = menu->items[static_cast<size_t>(position)];
    // A pop-up has no command id, so it answers -1 like a missing item, while a separator answers
    // 0.
    return item.sub ? static_cast<UINT>(-1) : item.id;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR text, int size, UINT flags)
{
    using namespace platform::ui;
    return menuString(menu, item, text, size, flags);
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR text, int size, UINT flags)
{
    using namespace platform::ui;
    return menuString(menu, item, text, size, flags);
}

UINT GetMenuState(HMENU handle, UINT item, UINT flags)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<MenuObject> menu = menuOf(handle);
    if (!menu) {
        return static_cast<UINT>(-1);
    }
    platform::LockGuard guard(uiLock());
    std::optional<Place> place = locate(*menu, item, flags);
    if (!place) {
        return static_cast<UINT>(-1);
    }
    const MenuItem& entry = place->menu->items[place->index];
    if (entry.sub) {
        // The count goes above the low byte, so flags beyond 0xFF are masked off to keep them out
        // of it: a greyed pop-up (0x0011) with 3 items gives 0x0311.
        return (static_cast<UINT>(entry.sub->items.size()) << 8) | (entry.flags & 0xFF) | MF_POPUP;
    }
    return entry.flags;
}

HMENU GetSubMenu(HMENU handle, int position)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<MenuObject> menu = menuOf(handle);
    if (!menu) {
        return nullptr;
    }
    platform::LockGuard guard(uiLock());
    if (position < 0 || static_cast<size_t>(position) >= menu->items.size()) {
        return nullptr;
    }
    // A command or separator has no sub-menu, so its null reference gives a null handle.
    return reinterpret_cast<HMENU>(static_cast<KernelObject*>(menu->items[static_cast<size_t>(position)].sub.get()));
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*)
{
    using namespace platform::ui;
    return track(menu, flags, x, y, owner);
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS)
{
    using namespace platform::ui;
    return track(menu, flags, x, y, owner);
}

HMENU GetMenu(HWND window)
{
    using namespace platform::ui;
    if (!IsWindow(window) || (GetWindowLongW(window, GWL_STYLE) & WS_CHILD)) {
        return nullptr;
    }
    std::shared_ptr<WindowMenus> menus = windowMenus().find(window);
    platform::LockGuard guard(uiLock());
    return menus ? menus->bar : nullptr;
}

BOOL SetMenu(HWND window, HMENU menu)
{
    using namespace platform::ui;
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) {
        SetLastError(ERROR_CHILD_WINDOW_MENU);
        return FALSE;
    }
    // Null is let through and removes the bar; any other value must be a live menu, and menuOf()
    // sets the error if it is not.
    if (menu && !menuOf(menu)) {
        return FALSE;
    }
    std::shared_ptr<WindowMenus> menus = windowMenus().make(window);
    {
        platform::LockGuard guard(uiLock());
        menus->bar = menu;
    }
    notify([&](Renderer& r) { r.controlChanged(window); });
    return TRUE;
}

BOOL DrawMenuBar(HWND window)
{
    using namespace platform::ui;
    HMENU bar = GetMenu(window);
    if (!bar) {
        // GetMenu() answers null both for a bad window and for one without a bar, so the two are
        // told apart here for the error code.
        SetLastError(IsWindow(window) ? ERROR_MENU_ITEM_NOT_FOUND : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    drawOwnerItems(window, bar);
    notify([&](Renderer& r) { r.controlChanged(window); });
    return TRUE;
}

HMENU GetSystemMenu(HWND window, BOOL revert)
{
    using namespace platform::ui;
    if (!IsWindow(window) || !(GetWindowLongW(window, GWL_STYLE) & WS_SYSMENU)) {
        return nullptr;
    }
    std::shared_ptr<WindowMenus> menus = windowMenus().make(window);
    HMENU copy;
    {
        platform::LockGuard guard(uiLock());
        copy = menus->system;
        // The handle is detached under the lock and destroyed after it is released, since
        // destroyTree() takes the lock itself. The next call without revert then builds a fresh
        // standard menu.
        if (revert) {
            menus->system = nullptr;
        }
    }
    if (revert) {
        if (copy) {
            DestroyMenu(copy);
        }
        return nullptr;
    }
    if (copy) {
        return copy;
    }
    // Filled before the lock is taken, because each append takes it too, and stored only once
    // complete.
    HMENU made = CreatePopupMenu();
    AppendMenuW(made, MF_STRING, SC_RESTORE, u"&Restore");
    AppendMenuW(made, MF_STRING, SC_MOVE, u"&Move");
    AppendMenuW(made, MF_STRING, SC_SIZE, u"&Size");
    AppendMenuW(made, MF_STRING, SC_MINIMIZE, u"Mi&nimize");
    AppendMenuW(made, MF_STRING, SC_MAXIMIZE, u"Ma&ximize");
    AppendMenuW(made, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(made, MF_STRING, SC_CLOSE, u"&Close\tAlt+F4");
    platform::LockGuard guard(uiLock());
    menus->system = made;
    return made;
}
