// "ComboBox": texts with item data and a selection. A click on the closed control opens its
// list (CBN_DROPDOWN); a click on a row of the open list chooses it (CBN_SELENDOK, CBN_CLOSEUP,
// then CBN_SELCHANGE when the selection changed), a click elsewhere closes it (CBN_SELENDCANCEL,
// CBN_CLOSEUP). Messages change the selection without notifying.
#include "ui/ControlKit.h"
#include "win32/sync/Lock.h"

#include <vector>

namespace platform::ui {
namespace {

struct Entry {
    std::u16string text;
    LPARAM data = 0;
};

// selected is an index into entries, or -1 for none. Code that inserts or erases an entry must
// move it along, or it points at another row.
struct ComboState {
    std::vector<Entry> entries;
    int selected = -1;
    bool dropped = false;
};

WindowData<ComboState>& combos()
{
    static auto* data = new WindowData<ComboState>;
    return *data;
}

std::u16string folded(std::u16string_view text)
{
    // Folds the letters a to z and leaves other characters as they are, so accented letters still
    // differ by case.
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return out;
}

// The first entry after start (wrapping) that begins with (or, exact, equals) the text,
// without regard to case.
LRESULT find(HWND window, WPARAM startAfter, LPCWSTR text, bool exact)
{
    auto state = combos().make(window);
    std::u16string wanted = folded(text ? text : u"");
    platform::LockGuard guard(uiLock());
    int count = static_cast<int>(state->entries.size());
    // A start of -1 arrives as a huge unsigned number. The cast through INT_PTR gives it its sign
    // back.
    int start = static_cast<int>(static_cast<INT_PTR>(startAfter));
    for (int n = 1; n <= count; ++n) {
        // With 3 entries and start 1 this visits 2, 0, 1, so the start entry is tried last. A
        // negative start visits 0, 1, 2. An empty list skips the loop, so there is no division by
        // zero.
        int i = ((start < 0 ? -1 : start) + n) % count;
        std::u16string have = folded(state->entries[static_cast<size_t>(i)].text);
        if (exact ? have == wanted : have.starts_with(wanted)) {
            return i;
        }
    }
    return CB_ERR;
}

LRESULT insertEntry(HWND window, int at, LPCWSTR text)
{
    auto state = combos().make(window);
    LRESULT index;
    {
        platform::LockGuard guard(uiLock());
        Entry entry{text ? text : u"", 0};
        auto& entries = state->entries;
        size_t place;
        // A position of zero or more is taken as given. A negative one, as CB_ADDSTRING passes,
        // lets the style choose between sorted place and end.
        if (at >= 0) {
            // A position equal to the count is allowed and appends.
            if (static_cast<size_t>(at) > entries.size()) {
                return CB_ERR;
            }
            place = static_cast<size_t>(at);
        } else if (styleOf(window) & CBS_SORT) {
            place = 0;
            // Stops at the first entry that sorts later, so equal texts keep their order of
            // arrival: "apple" added to "Apple", "Pear" goes to place 1. This relies on the
            // entries before it being in order already.
            while (place < entries.size() && folded(entries[place].text) <= folded(entry.text)) {
                ++place;
            }
        } else {
            place = entries.size();
        }
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(place), std::move(entry));
        // Keeps the selection on the same entry. With row 2 selected, an insert at 1 makes it 3
        // and an insert at 3 leaves it. No selection (-1) is below any place, so it stays -1.
        if (state->selected >= static_cast<int>(place)) {
            ++state->selected;
        }
        index = static_cast<LRESULT>(place);
    }
    // Sent after the guard ends, as is the window text in selectEntry.
    notify([&](Renderer& r) { r.controlChanged(window); });
    return index;
}

LRESULT selectEntry(HWND window, WPARAM index)
{
    auto state = combos().make(window);
    LRESULT result;
    std::u16string text;
    {
        platform::LockGuard guard(uiLock());
        int wanted = static_cast<int>(static_cast<INT_PTR>(index));
        // An index outside the list, -1 included, clears the selection and answers CB_ERR, so a
        // caller that clears on purpose gets CB_ERR too.
        if (wanted < 0 || wanted >= static_cast<int>(state->entries.size())) {
            state->selected = -1;
            result = CB_ERR;
        } else {
            state->selected = wanted;
            // Copied under the lock, since the entry could move or go once the guard ends. When
            // the selection is cleared the copy stays empty, and the window's text is emptied with
            // it.
            text = state->entries[static_cast<size_t>(wanted)].text;
            result = wanted;
        }
    }
    SetWindowTextW(window, text.c_str());
    return result;
}

void comboClicked(HWND window, POINT at)
{
    auto state = combos().make(window);
    RECT rect{};
    GetClientRect(window, &rect);
    bool dropped;
    int count;
    {
        platform::LockGuard guard(uiLock());
        dropped = state->dropped;
        count = static_cast<int>(state->entries.size());
    }
    if (!dropped) {
        // The parent hears of the opening before the list counts as dropped, which gives it the
        // chance to fill the entries first.
        notifyParent(window, CBN_DROPDOWN);
        platform::LockGuard guard(uiLock());
        state->dropped = true;
        return;
    }
    // The open list lies below the client area, in coordinates that continue past its bottom. With
    // a bottom of 20 and rows of 16, y = 40 gives (40 - 20) / 16 = row 1. A click on the control
    // itself gives -1 and cancels.
    int row = at.y >= rect.bottom ? (at.y - rect.bottom) / comboRowHeight : -1;
    {
        platform::LockGuard guard(uiLock());
        // Cleared before the notifications, so a parent that asks CB_GETDROPPEDSTATE during them
        // is told the list is closed.
        state->dropped = false;
    }
    if (row < 0 || row >= count) {
        notifyParent(window, CBN_SELENDCANCEL);
        notifyParent(window, CBN_CLOSEUP);
        return;
    }
    // Read before selectEntry overwrites it. Choosing the row already selected still sends
    // CBN_SELENDOK and CBN_CLOSEUP, but no CBN_SELCHANGE.
    LRESULT before = SendMessageW(window, CB_GETCURSEL, 0, 0);
    selectEntry(window, static_cast<WPARAM>(row));
    notify([&](Renderer& r) { r.controlChanged(window); });
    notifyParent(window, CBN_SELENDOK);
    notifyParent(window, CBN_CLOSEUP);
    if (before != row) {
        notifyParent(window, CBN_SELCHANGE);
    }
}

} // namespace

LRESULT comboProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Holds a text just for the messages that carry one. Other cases read lParam in their own way
    // and must not use it.
    auto text = reinterpret_cast<LPCWSTR>(lParam);
    switch (message) {
    case CB_ADDSTRING: return insertEntry(window, -1, text);
    case CB_INSERTSTRING: return insertEntry(window, static_cast<int>(static_cast<INT_PTR>(wParam)), text);
    case CB_DELETESTRING: {
        auto state = combos().make(window);
        platform::LockGuard guard(uiLock());
        // The comparison is unsigned, so an index of -1 is out of range as well.
        if (wParam >= state->entries.size()) {
            return CB_ERR;
        }
        state->entries.erase(state->entries.begin() + static_cast<std::ptrdiff_t>(wParam));
        // Deleting the selected row leaves none selected, and deleting an earlier one moves the
        // index down: with row 3 selected, deleting row 1 makes it 2.
        if (state->selected == static_cast<int>(wParam)) {
            state->selected = -1;
        } else if (state->selected > static_cast<int>(wParam)) {
            --state->selected;
        }
        return static_cast<LRESULT>(state->entries.size());
    }
    case CB_RESETCONTENT: {
        auto state = combos().make(window);
        {
            platform::LockGuard guard(uiLock());
            state->entries.clear();
            state->selected = -1;
        }
        // Runs after the guard's block, since setting the text sends a message to the window.
        SetWindowTextW(window, u"");
        return 0;
    }
    case CB_GETCOUNT: {
        auto state = combos().make(window);
        platform::LockGuard guard(uiLock());
        return static_cast<LRESULT>(state->entries.size());
    }
    case CB_GETCURSEL: {
        auto state = combos().make(window);
        platform::LockGuard guard(uiLock());
        return state->selected;
    }
    case CB_SETCURSEL: return selectEntry(window, wParam);
    case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN: {
        auto state = combos().make(window);
        std::u16string entry;
        {
            platform::LockGuard guard(uiLock());
            if (wParam >= state->entries.size()) {
                return CB_ERR;
            }
            // The text is copied so that the caller's buffer is written without holding the lock.
            entry = state->entries[wParam].text;
        }
        if (message == CB_GETLBTEXT && lParam) {
            // The message carries no buffer size. The caller must provide the length
            // CB_GETLBTEXTLEN answers plus one for the terminator.
            auto* buffer = reinterpret_cast<LPWSTR>(lParam);
            std::copy(entry.begin(), entry.end(), buffer);
            buffer[entry.size()] = 0;
        }
        return static_cast<LRESULT>(entry.size());
    }
    case CB_GETITEMDATA:
    case CB_SETITEMDATA: {
        auto state = combos().make(window);
        platform::LockGuard guard(uiLock());
        if (wParam >= state->entries.size()) {
            return CB_ERR;
        }
        if (message == CB_SETITEMDATA) {
            state->entries[wParam].data = lParam;
            return TRUE;
        }
        // Data of -1 cannot be told from CB_ERR by the answer alone.
        return state->entries[wParam].data;
    }
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT: return find(window, wParam, text, message == CB_FINDSTRINGEXACT);
    case CB_SELECTSTRING: {
        LRESULT found = find(window, wParam, text, false);
        // Without a match the present selection stays.
        return found == CB_ERR ? CB_ERR : selectEntry(window, static_cast<WPARAM>(found));
    }
    case CB_SHOWDROPDOWN: {
        auto state = combos().make(window);
        platform::LockGuard guard(uiLock());
        // Opens or closes the list without notifying the parent, unlike a click.
        state->dropped = wParam != 0;
        return TRUE;
    }
    case CB_GETDROPPEDSTATE: {
        auto state = combos().make(window);
        platform::LockGuard guard(uiLock());
        return state->dropped;
    }
    case WM_LBUTTONDOWN: comboClicked(window, pointOf(lParam)); return 0;
    case WM_NCDESTROY: combos().erase(window); break;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace platform::ui
