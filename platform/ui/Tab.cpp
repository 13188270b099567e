// "SysTabControl32": tabs with texts and item data in one row. The user's click on a tab asks
// the parent (TCN_SELCHANGING, refused by a non-zero answer) and then tells it (TCN_SELCHANGE);
// TCM_SETCURSEL selects without notifying.
#include "ui/ControlKit.h"

#include "win32/sync/Lock.h"
#include "win32/text/TextForms.h"

#include <vector>

namespace platform::ui {
namespace {

struct Tab {
    std::u16string text;
    // Stays -1 until a record with TCIF_IMAGE sets it.
    int image = -1;
    LPARAM data = 0;
};

struct TabState {
    std::vector<Tab> tabs;
    // The index of an existing tab, or -1 exactly when there are no tabs. Insertion, deletion and
    // clearing each keep this true under the lock.
    int selected = -1;
};

WindowData<TabState>& tabControls()
{
    static auto* data = new WindowData<TabState>;
    return *data;
}

// The fields of the caller's record that its mask names.
template<class Item>
void apply(Tab& tab, const Item& item)
{
    // A field the mask does not name keeps its value: setTab can change the text alone, and
    // insertTab leaves the defaults of a new Tab.
    if (item.mask & TCIF_TEXT) {
        tab.text = textOf(item.pszText);
    }
    if (item.mask & TCIF_IMAGE) {
        tab.image = item.iImage;
    }
    if (item.mask & TCIF_PARAM) {
        tab.data = item.lParam;
    }
}

template<class Item>
LRESULT insertTab(HWND window, WPARAM at, const Item* item)
{
    if (!item) {
        return -1;
    }
    Tab tab;
    // Filled before the lock is taken, so the caller's text is read and converted outside it.
    apply(tab, *item);
    auto state = tabControls().make(window);
    int index;
    {
        platform::LockGuard guard(uiLock());
        // A position past the end appends, and the answer is the index really used.
        index = static_cast<int>(std::min(static_cast<size_t>(at), state->tabs.size()));
        state->tabs.insert(state->tabs.begin() + index, std::move(tab));
        // The first tab inserted becomes the selected one, without notifying the parent.
        if (state->selected < 0) {
            state->selected = 0;
        } else if (index <= state->selected) {
            // Keeps the same tab selected when one goes in at or before it: with 1 selected, an
            // insertion at 1 moves the selection to 2.
            ++state->selected;
        }
    }
    notify([&](Renderer& r) { r.controlChanged(window); });
    return index;
}

template<class Item>
LRESULT getTab(HWND window, WPARAM at, Item* item)
{
    auto state = tabControls().make(window);
    Tab tab;
    {
        platform::LockGuard guard(uiLock());
        if (!item || at >= state->tabs.size()) {
            return FALSE;
        }
        // Copied under the lock; the caller's record is then filled outside it, and only in the
        // fields its mask names.
        tab = state->tabs[at];
    }
    if (item->mask & TCIF_TEXT) {
        copyText(tab.text, item->pszText, item->cchTextMax);
    }
    if (item->mask & TCIF_IMAGE) {
        item->iImage = tab.image;
    }
    if (item->mask & TCIF_PARAM) {
        item->lParam = tab.data;
    }
    return TRUE;
}

template<class Item>
LRESULT setTab(HWND window, WPARAM at, const Item* item)
{
    auto state = tabControls().make(window);
    {
        platform::LockGuard guard(uiLock());
        if (!item || at >= state->tabs.size()) {
            return FALSE;
        }
        // Changes the stored tab in place, so this conversion runs under the lock, unlike the one
        // in insertTab.
        apply(state->tabs[at], *item);
    }
    notify([&](Renderer& r) { r.controlChanged(window); });
    return TRUE;
}

// The tab's rectangle in the one row; false when there is no such tab.
bool tabRect(HWND window, size_t at, RECT& rect)
{
    auto state = tabControls().make(window);
    platform::LockGuard guard(uiLock());
    if (at >= state->tabs.size()) {
        return false;
    }
    // Tabs have no stored positions; each left edge is 2 plus the widths of the tabs before it,
    // and a width depends only on the text's length. Changing one text therefore moves every tab
    // after it.
    int left = 2;
    for (size_t i = 0; i < at; ++i) {
        left += tabWidth(state->tabs[i].text.size());
    }
    rect = RECT{left, 2, left + tabWidth(state->tabs[at].text.size()), tabRowHeight};
    return true;
}

LRESULT selectTab(HWND window, WPARAM at)
{
    auto state = tabControls().make(window);
    LRESULT previous;
    {
        platform::LockGuard guard(uiLock());
        // WPARAM is unsigned, so a caller's -1 is refused here too and cannot clear the selection.
        // With a valid index some tab was selected before, so the answer -1 always means refusal.
        if (at >= state->tabs.size()) {
            return -1;
        }
        previous = state->selected;
        state->selected = static_cast<int>(at);
    }
    notify([&](Renderer& r) { r.controlChanged(window); });
    return previous;
}

// Finds the tab through messages and tabRect, which lock for themselves, so no lock is held here
// while the parent's handlers run and they may call back into the control.
void tabClicked(HWND window, POINT at)
{
    int count = static_cast<int>(SendMessageW(window, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        RECT rect{};
        // Right and bottom edges are exclusive: the x shared by two neighbours belongs to the
        // right one, and a click hits at most one tab.
        if (tabRect(window, static_cast<size_t>(i), rect) && at.x >= rect.left && at.x < rect.right &&
            at.y >= rect.top && at.y < rect.bottom) {
            // A click on the selected tab sends the parent neither notification.
            if (i == SendMessageW(window, TCM_GETCURSEL, 0, 0)) {
                return;
            }
            NMHDR asking{};
            // The order matters to the parent: during TCN_SELCHANGING, TCM_GETCURSEL still answers
            // the old tab, and during TCN_SELCHANGE the new one. A refusal returns before anything
            // has changed.
            if (notifyParent(window, asking, TCN_SELCHANGING)) {
                return; // refused
            }
            selectTab(window, static_cast<WPARAM>(i));
            NMHDR told{};
            notifyParent(window, told, TCN_SELCHANGE);
            return;
        }
    }
}

} // namespace

LRESULT tabProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case TCM_INSERTITEMA: return insertTab(window, wParam, reinterpret_cast<const TCITEMA*>(lParam));
    case TCM_INSERTITEMW: return insertTab(window, wParam, reinterpret_cast<const TCITEMW*>(lParam));
    case TCM_GETITEMA: return getTab(window, wParam, reinterpret_cast<TCITEMA*>(lParam));
    case TCM_GETITEMW: return getTab(window, wParam, reinterpret_cast<TCITEMW*>(lParam));
    case TCM_SETITEMA: return setTab(window, wParam, reinterpret_cast<const TCITEMA*>(lParam));
    case TCM_SETITEMW: return setTab(window, wParam, reinterpret_cast<const TCITEMW*>(lParam));
    case TCM_GETITEMCOUNT: {
        auto state = tabControls().make(window);
        platform::LockGuard guard(uiLock());
        return static_cast<LRESULT>(state->tabs.size());
    }
    case TCM_DELETEITEM: {
        auto state = tabControls().make(window);
        platform::LockGuard guard(uiLock());
        if (wParam >= state->tabs.size()) {
            return FALSE;
        }
        state->tabs.erase(state->tabs.begin() + static_cast<std::ptrdiff_t>(wParam));
        // Deleting the selected tab selects the first one left. Deleting one before it shifts the
        // index so that the same tab stays selected: with 2 selected, deleting 0 gives 1.
        if (state->selected == static_cast<int>(wParam)) {
            state->selected = state->tabs.empty() ? -1 : 0;
        } else if (state->selected > static_cast<int>(wParam)) {
            --state->selected;
        }
        return TRUE;
    }
    case TCM_DELETEALLITEMS: {
        auto state = tabControls().make(window);
        platform::LockGuard guard(uiLock());
        state->tabs.clear();
        state->selected = -1;
        return TRUE;
    }
    case TCM_GETCURSEL: {
        auto state = tabControls().make(window);
        platform::LockGuard guard(uiLock());
        return state->selected;
    }
    case TCM_SETCURSEL: return selectTab(window, wParam);
    case TCM_GETITEMRECT: return lParam && tabRect(window, wParam, *reinterpret_cast<RECT*>(lParam));
    case TCM_GETROWCOUNT: return 1;
    case TCM_ADJUSTRECT:
        if (auto* rect = reinterpret_cast<RECT*>(lParam)) {
            // wParam FALSE: the display area of a window rectangle; TRUE: the reverse.
            int sign = wParam ? -1 : 1;
            // With wParam FALSE, a rectangle 200 wide and 100 high at the origin becomes left 2,
            // right 198, top tabRowHeight + 2, bottom 98. The opposite sign undoes exactly these
            // steps.
            rect->left += 2 * sign;
            rect->right -= 2 * sign;
            rect->top += (tabRowHeight + 2) * sign;
            rect->bottom -= 2 * sign;
        }
        return 0;
    case WM_LBUTTONDOWN: tabClicked(window, pointOf(lParam)); return 0;
    // Drops the tabs and selection with the window; default processing still follows.
    case WM_NCDESTROY: tabControls().erase(window); break;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace platform::ui
