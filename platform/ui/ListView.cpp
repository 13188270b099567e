// "SysListView32" in report view: columns, items with sub-item texts, item data and states,
// extended styles; state changes notify LVN_ITEMCHANGING/LVN_ITEMCHANGED and clicks NM_CLICK
// through WM_NOTIFY. Row i lies listHeaderHeight + i * listRowHeight pixels down.
#include "ui/ControlKit.h"

#include "ui/Input.h"

#include "win32/sync/Lock.h"
#include "win32/text/TextForms.h"
#include "win32/windows/WindowHooks.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::ui {
namespace {

// Stores the columns and rows of a report list per window and answers the LVM_ messages from that
// store. The window procedure casts lParam to the A or W structure and hands it to templates that
// serve both forms. The contents of ListState are used under uiLock(), while the parent and the
// renderer are called with the lock released, so changeItemState() and deleteItem() check their
// index again after asking the parent. Once an item exists, its state bits change through
// changeItemState(), where the parent can refuse. Rows of an owner-data list keep their state
// here, but their texts come from the parent.
struct Column {
    std::u16string text;
    int width = 0;
    int format = LVCFMT_LEFT;
};

// The texts may be fewer than the columns, as adding a column does not fill up short rows; code
// that reads a cell must treat a missing text as empty.
struct Item {
    std::vector<std::u16string> texts; // by sub-item
    LPARAM param = 0;
    UINT state = 0;
};

struct ListState {
    std::vector<Column> columns;
    std::vector<Item> items;
    DWORD extended = 0;
    // The row of the last click (or as set); -1: none. It follows its item when items are
    // inserted or deleted before it, and names none once its item is deleted or, in an
    // owner-data list, the count drops to it or below.
    int selectionMark = -1;
};

// Allocated once and not destroyed at exit, so windows torn down late can still reach it.
WindowData<ListState>& lists()
{
    static auto* data = new WindowData<ListState>;
    return *data;
}

// Changes the state bits of an item with the notifications. Outside uiLock().
void changeItemState(HWND window, int index, UINT state, UINT mask)
{
    auto list = lists().make(window);
    UINT old;
    LPARAM param;
    {
        platform::LockGuard guard(uiLock());
        if (index < 0 || static_cast<size_t>(index) >= list->items.size()) {
            return;
        }
        old = list->items[static_cast<size_t>(index)].state;
        param = list->items[static_cast<size_t>(index)].param;
    }
    // Bits outside the mask keep their old value: old 0x3 with state 0x0 and mask 0x2 gives 0x1. A
    // call that alters nothing ends here, without notifications.
    UINT now = (old & ~mask) | (state & mask);
    if (now == old) {
        return;
    }
    NMLISTVIEW change{};
    change.iItem = index;
    change.uNewState = now;
    change.uOldState = old;
    change.uChanged = LVIF_STATE;
    change.lParam = param;
    // The parent is asked before anything is stored, and a nonzero answer leaves the item as it
    // was.
    if (notifyParent(window, change.hdr, LVN_ITEMCHANGING)) {
        return; // refused
    }
    {
        platform::LockGuard guard(uiLock());
        // The parent's handler ran without the lock and may have deleted rows, so the earlier
        // range check no longer holds.
        if (static_cast<size_t>(index) >= list->items.size()) {
            return;
        }
        list->items[static_cast<size_t>(index)].state = now;
    }
    notifyParent(window, change.hdr, LVN_ITEMCHANGED);
    notify([&](Renderer& r) { r.controlChanged(window); });
}

int itemCount(HWND window)
{
    auto list = lists().make(window);
    platform::LockGuard guard(uiLock());
    return static_cast<int>(list->items.size());
}

// Selects one item alone (a click), or none for -1.
void selectOnly(HWND window, int index)
{
    // The other items are cleared before the wanted one is set, each with its own notifications
    // and its own chance of refusal. The count is read once; if a handler removes rows meanwhile,
    // changeItemState() ignores the indexes that are gone.
    int count = itemCount(window);
    for (int i = 0; i < count; ++i) {
        if (i != index) {
            changeItemState(window, i, 0, LVIS_SELECTED | LVIS_FOCUSED);
        }
    }
    if (index >= 0) {
        changeItemState(window, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
}

// Asks the parent for a cell's text in one form (NMLVDISPINFOA or NMLVDISPINFOW).
template<class Info, class Char>
std::u16string askCell(HWND window, int item, int subItem, UINT code)
{
    // The parent may write into this buffer or point pszText at a text of its own, which is why
    // the result is read through pszText. Being zeroed, the buffer gives an empty text when the
    // parent does not answer.
    Char buffer[260]{};
    Info info{};
    info.item.mask = LVIF_TEXT;
    info.item.iItem = item;
    info.item.iSubItem = subItem;
    info.item.pszText = buffer;
    info.item.cchTextMax = 260;
    notifyParent(window, info.hdr, code);
    return textOf(info.item.pszText);
}

// The text of a cell of an owner-data list, asked of the parent each time (in the parent's
// form); nothing for a list that holds its texts.
std::optional<std::u16string> ownerCell(HWND window, int item, int subItem)
{
    // No value means that the caller should use the stored texts; an empty string is a real answer
    // from the parent. Callers must not hold uiLock(), because this sends a notification.
    if (!(styleOf(window) & LVS_OWNERDATA)) {
        return std::nullopt;
    }
    HWND parent = GetParent(window);
    if (parent && isWindowWide(parent)) {
        return askCell<NMLVDISPINFOW, char16_t>(window, item, subItem, LVN_GETDISPINFOW);
    }
    return askCell<NMLVDISPINFOA, char>(window, item, subItem, LVN_GETDISPINFOA);
}

int rowAt(HWND window, POINT point)
{
    // The header is ruled out first because the division rounds toward zero: a point one pixel
    // above the first row would otherwise count as row 0. Below it, y = listHeaderHeight + 2 *
    // listRowHeight - 1 is still row 1. The x position plays no part.
    if (point.y < listHeaderHeight) {
        return -1;
    }
    int row = (point.y - listHeaderHeight) / listRowHeight;
    return row < itemCount(window) ? row : -1;
}

void clickNotice(HWND window, UINT code, POINT point)
{
    NMITEMACTIVATE click{};
    // A click on the header or below the last row is reported too, with iItem -1.
    click.iItem = rowAt(window, point);
    click.ptAction = point;
    notifyParent(window, click.hdr, code);
}

// The caller holds uiLock(). Fields not named in the mask keep the Column defaults: no text, width
// 0, left aligned.
template<class Column_>
LRESULT insertColumn(ListState& list, WPARAM at, const Column_* column)
{
    if (!column) {
        return -1;
    }
    Column entry;
    if (column->mask & LVCF_TEXT) {
        entry.text = textOf(column->pszText);
    }
    if (column->mask & LVCF_WIDTH) {
        entry.width = column->cx;
    }
    if (column->mask & LVCF_FMT) {
        entry.format = column->fmt;
    }
    // An index past the end appends, so the returned index can be smaller than the one asked for.
    size_t index = std::min<size_t>(at, list.columns.size());
    list.columns.insert(list.columns.begin() + static_cast<ptrdiff_t>(index), entry);
    for (Item& item : list.items) {
        // Texts right of the new column move along with their columns: {a, b} with a column
        // inserted at 1 becomes {a, "", b}. A column inserted at 0 shifts nothing, so the item's
        // own text stays first. Rows too short to reach the new column are left alone.
        if (index > 0 && index <= item.texts.size()) {
            item.texts.insert(item.texts.begin() + static_cast<ptrdiff_t>(index), std::u16string());
        }
    }
    return static_cast<LRESULT>(index);
}

// One body for reading and writing: set picks the direction and the mask picks the fields. The
// caller holds uiLock(), as the reference into columns must stay valid throughout.
template<class Column_>
LRESULT columnInfo(ListState& list, WPARAM at, Column_* column, bool set)
{
    if (!column || at >= list.columns.size()) {
        return FALSE;
    }
    Column& entry = list.columns[at];
    if (column->mask & LVCF_TEXT) {
        if (set) {
            entry.text = textOf(column->pszText);
        } else {
            copyText(entry.text, column->pszText, column->cchTextMax);
        }
    }
    if (column->mask & LVCF_WIDTH) {
        if (set) {
            entry.width = column->cx;
        } else {
            column->cx = entry.width;
        }
    }
    if (column->mask & LVCF_FMT) {
        if (set) {
            entry.format = column->fmt;
        } else {
            column->fmt = entry.format;
        }
    }
    // The sub-item of a column is its position, so it is reported when reading and ignored when
    // writing.
    if (!set && (column->mask & LVCF_SUBITEM)) {
        column->iSubItem = static_cast<int>(at);
    }
    return TRUE;
}

template<class Item_>
LRESULT insertItem(HWND window, const Item_* item)
{
    // This message creates whole rows; sub-item texts are added afterwards through setItem().
    if (!item || item->iSubItem != 0) {
        return -1;
    }
    auto list = lists().make(window);
    LRESULT index;
    {
        platform::LockGuard guard(uiLock());
        Item entry;
        // There is at least one text even before any column exists, so texts[0] below is valid.
        entry.texts.resize(std::max<size_t>(1, list->columns.size()));
        if (item->mask & LVIF_TEXT) {
            entry.texts[0] = textOf(item->pszText);
        }
        if (item->mask & LVIF_PARAM) {
            entry.param = item->lParam;
        }
        if (item->mask & LVIF_STATE) {
            // The initial state is stored directly, without LVN_ITEMCHANGING or LVN_ITEMCHANGED;
            // the parent hears of the row through LVN_INSERTITEM.
            entry.state = item->state & item->stateMask;
        }
        // A negative index appends, and one past the end is cut to the end: with 3 items, iItem 10
        // inserts at 3. The caller gets the real position back.
        size_t at = item->iItem < 0 ? list->items.size()
                                    : std::min<size_t>(static_cast<size_t>(item->iItem), list->items.size());
        list->items.insert(list->items.begin() + static_cast<ptrdiff_t>(at), std::move(entry));
        index = static_cast<LRESULT>(at);
        // The mark stays on its item, which moved down.
        if (list->selectionMark >= static_cast<int>(at)) {
            ++list->selectionMark;
        }
    }
    NMLISTVIEW inserted{};
    inserted.iItem = static_cast<int>(index);
    notifyParent(window, inserted.hdr, LVN_INSERTITEM);
    notify([&](Renderer& r) { r.controlChanged(window); });
    return index;
}

template<class Item_>
LRESULT setItem(HWND window, const Item_* item)
{
    if (!item) {
        return FALSE;
    }
    auto list = lists().make(window);
    {
        platform::LockGuard guard(uiLock());
        if (item->iItem < 0 || static_cast<size_t>(item->iItem) >= list->items.size() || item->iSubItem < 0) {
            return FALSE;
        }
        Item& entry = list->items[static_cast<size_t>(item->iItem)];
        if (item->mask & LVIF_TEXT) {
            size_t sub = static_cast<size_t>(item->iSubItem);
            // Rows grow on demand, so a text can be set for a sub-item whose column does not exist
            // yet; the texts in between become empty.
            if (sub >= entry.texts.size()) {
                entry.texts.resize(sub + 1);
            }
            entry.texts[sub] = textOf(item->pszText);
        }
        if ((item->mask & LVIF_PARAM) && item->iSubItem == 0) {
            entry.param = item->lParam;
        }
    }
    // State goes through changeItemState() after the lock is released, because the parent is asked
    // first. If it refuses, the text and item data set above remain and the answer is still TRUE.
    if ((item->mask & LVIF_STATE) && item->iSubItem == 0) {
        changeItemState(window, item->iItem, item->state, item->stateMask);
    }
    notify([&](Renderer& r) { r.controlChanged(window); });
    return TRUE;
}

template<class Item_>
LRESULT getItem(HWND window, Item_* item)
{
    if (!item) {
        return FALSE;
    }
    if (item->iItem < 0 || item->iItem >= itemCount(window) || item->iSubItem < 0) {
        return FALSE;
    }
    // The parent has to be asked before the lock is taken. Its handler may shorten the list, so
    // the index is checked again under the lock before the row is used.
    std::optional<std::u16string> owned;
    if (item->mask & LVIF_TEXT) {
        owned = ownerCell(window, item->iItem, item->iSubItem);
    }
    auto list = lists().make(window);
    platform::LockGuard guard(uiLock());
    if (static_cast<size_t>(item->iItem) >= list->items.size()) {
        return FALSE;
    }
    const Item& entry = list->items[static_cast<size_t>(item->iItem)];
    if (item->mask & LVIF_TEXT) {
        size_t sub = static_cast<size_t>(item->iSubItem);
        copyText(owned                      ? *owned
                 : sub < entry.texts.size() ? entry.texts[sub]
                                            : std::u16string(),
                 item->pszText, item->cchTextMax);
    }
    if (item->mask & LVIF_PARAM) {
        item->lParam = entry.param;
    }
    if (item->mask & LVIF_STATE) {
        // Bits outside stateMask come back as 0, so the caller must fill in the mask before asking
        // for the state.
        item->state = entry.state & item->stateMask;
    }
    return TRUE;
}

// The row comes from the message's index; iItem in the structure is not read. The result is what
// copyText() answers, or 0 for a null structure or a cell out of range.
template<class Item_>
LRESULT listItemText(HWND window, WPARAM index, Item_* item)
{
    if (!item) {
        return 0;
    }
    // The comparison is unsigned, so an index of -1 becomes a huge value and is turned away here.
    if (index >= static_cast<size_t>(itemCount(window)) || item->iSubItem < 0) {
        return 0;
    }
    if (auto owned = ownerCell(window, static_cast<int>(index), item->iSubItem)) {
        return copyText(*owned, item->pszText, item->cchTextMax);
    }
    auto list = lists().make(window);
    platform::LockGuard guard(uiLock());
    if (index >= list->items.size()) {
        return 0;
    }
    const Item& entry = list->items[index];
    size_t sub = static_cast<size_t>(item->iSubItem);
    return copyText(sub < entry.texts.size() ? entry.texts[sub] : std::u16string(), item->pszText, item->cchTextMax);
}

template<class Item_>
LRESULT setItemText(HWND window, WPARAM index, const Item_* item)
{
    if (!item) {
        return FALSE;
    }
    // Works on a copy because the caller's structure is const. Replacing the mask keeps whatever
    // the caller left in it from changing item data or state; the sub-item and text pass through.
    Item_ copy = *item;
    copy.iItem = static_cast<int>(index);
    copy.mask = LVIF_TEXT;
    return setItem(window, &copy);
}

// Runs in three steps: read the item data under the lock, tell the parent without it, then erase
// under the lock. The row still exists during LVN_DELETEITEM, so the handler can look at it and
// gets its lParam to release what hangs on it.
LRESULT deleteItem(HWND window, WPARAM index)
{
    auto list = lists().make(window);
    NMLISTVIEW deleted{};
    {
        platform::LockGuard guard(uiLock());
        if (index >= list->items.size()) {
            return FALSE;
        }
        deleted.iItem = static_cast<int>(index);
        deleted.lParam = list->items[index].param;
    }
    notifyParent(window, deleted.hdr, LVN_DELETEITEM);
    {
        platform::LockGuard guard(uiLock());
        // The handler may have removed rows itself; if the index is now past the end, nothing is
        // erased and the mark stays.
        if (index < list->items.size()) {
            list->items.erase(list->items.begin() + static_cast<ptrdiff_t>(index));
            // The mark stays on its item, which moved up; the item itself gone, there is none.
            if (list->selectionMark == static_cast<int>(index)) {
                list->selectionMark = -1;
            } else if (list->selectionMark > static_cast<int>(index)) {
                --list->selectionMark;
            }
        }
    }
    notify([&](Renderer& r) { r.controlChanged(window); });
    return TRUE;
}

} // namespace

std::u16string listCell(HWND window, int item, int subItem)
{
    // Looks the list up with find() and gives an empty text for a window without list data. This
    // test has to come before itemCount(), which goes through make().
    auto list = lists().find(window);
    if (!list || item < 0 || item >= itemCount(window) || subItem < 0) {
        return {};
    }
    if (auto owned = ownerCell(window, item, subItem)) {
        return *owned;
    }
    platform::LockGuard guard(uiLock());
    if (static_cast<size_t>(item) >= list->items.size()) {
        return {};
    }
    const auto& texts = list->items[static_cast<size_t>(item)].texts;
    return static_cast<size_t>(subItem) < texts.size() ? texts[static_cast<size_t>(subItem)] : std::u16string();
}

// Like listCell(), accepts a window without list data and answers 0 for it.
int listColumnCount(HWND window)
{
    auto list = lists().find(window);
    if (!list) {
        return 0;
    }
    platform::LockGuard guard(uiLock());
    return static_cast<int>(list->columns.size());
}

LRESULT listViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case LVM_INSERTCOLUMNA:
    case LVM_INSERTCOLUMNW: {
        auto list = lists().make(window);
        LRESULT result;
        {
            platform::LockGuard guard(uiLock());
            // insertColumn() does not lock by itself, so the lock is held around it and released
            // before the renderer is told.
            result = message == LVM_INSERTCOLUMNA
                         ? insertColumn(*list, wParam, reinterpret_cast<const LVCOLUMNA*>(lParam))
                         : insertColumn(*list, wParam, reinterpret_cast<const LVCOLUMNW*>(lParam));
        }
        notify([&](Renderer& r) { r.controlChanged(window); });
        return result;
    }
    case LVM_GETCOLUMNA:
    case LVM_GETCOLUMNW:
    case LVM_SETCOLUMNA:
    case LVM_SETCOLUMNW: {
        auto list = lists().make(window);
        platform::LockGuard guard(uiLock());
        bool set = message == LVM_SETCOLUMNA || message == LVM_SETCOLUMNW;
        if (message == LVM_GETCOLUMNA || message == LVM_SETCOLUMNA) {
            return columnInfo(*list, wParam, reinterpret_cast<LVCOLUMNA*>(lParam), set);
        }
        return columnInfo(*list, wParam, reinterpret_cast<LVCOLUMNW*>(lParam), set);
    }
    case LVM_DELETECOLUMN: {
        auto list = lists().make(window);
        platform::LockGuard guard(uiLock());
        if (wParam >= list->columns.size()) {
            return FALSE;
        }
        list->columns.erase(list->columns.begin() + static_cast<ptrdiff_t>(wParam));
        for (Item& item : list->items) {
            // A row keeps at least one text: {a, b} without column 0 becomes {b}, but {a} stays
            // {a} even when its column goes.
            if (wParam < item.texts.size() && item.texts.size() > 1) {
                item.texts.erase(item.texts.begin() + static_cast<ptrdiff_t>(wParam));
            }
        }
        return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: {
        auto list = lists().make(window);
        platform::LockGuard guard(uiLock());
        return wParam < list->columns.size() ? list->columns[wParam].width : 0;
    }
    case LVM_SETCOLUMNWIDTH: {
        auto list = lists().make(window);
        // The width is the signed low word, so the negative special values survive: 0xFFFF becomes
        // -1 (LVSCW_AUTOSIZE) and 0xFFFE becomes -2 (LVSCW_AUTOSIZE_USEHEADER).
        int width = static_cast<int>(static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(lParam))));
        const bool header = width == LVSCW_AUTOSIZE_USEHEADER;
        if (width == LVSCW_AUTOSIZE || header) {
            // The widest text of the column (its heading too with the header), as drawn.
            std::vector<std::u16string> texts;
            int others = 0;
            bool last = false;
            const bool ownerData = (styleOf(window) & LVS_OWNERDATA) != 0;
            size_t rows = 0;
            {
                // Everything needed is copied out under the lock, since asking the parent for
                // texts and measuring them happen after it is released.
                platform::LockGuard guard(uiLock());
                if (wParam >= list->columns.size()) {
                    return FALSE;
                }
                if (header) {
                    texts.push_back(list->columns[wParam].text);
                }
                rows = list->items.size();
                for (const Item& item : list->items) {
                    if (!ownerData && wParam < item.texts.size()) {
                        texts.push_back(item.texts[wParam]);
                    }
                }
                last = wParam + 1 == list->columns.size();
                // Adds up the columns except the last one. The sum is used only when the column
                // being sized is the last, and is then the width of all the others.
                for (size_t c = 0; c + 1 < list->columns.size(); ++c) {
                    others += list->columns[c].width;
                }
            }
            // An owner-data list's texts are its parent's, asked row by row.
            for (size_t row = 0; ownerData && row < rows; ++row) {
                texts.push_back(ownerCell(window, static_cast<int>(row), static_cast<int>(wParam)).value_or(u""));
            }
            width = 0;
            for (const std::u16string& text : texts) {
                const std::optional<SIZE> drawn = measuredText(text);
                // A text that cannot be measured counts 8 pixels per character: "abcd" gives 32,
                // and 44 with the 12 added below. A column without any text ends up 12 wide.
                width = std::max(width, drawn ? static_cast<int>(drawn->cx) : static_cast<int>(text.size()) * 8);
            }
            width += 12;
            if (header && last) {
                // The last column also reaches the list's right edge.
                RECT client{};
                GetClientRect(window, &client);
                const int frame = (styleOf(window) & WS_BORDER) ? 2 * GetSystemMetrics(SM_CXEDGE) : 0;
                // In a borderless list with a client width of 400 whose other columns take 250,
                // the last column becomes at least 150 wide; a wider text still wins.
                width = std::max(width, static_cast<int>(client.right) - frame - others);
            }
        }
        {
            platform::LockGuard guard(uiLock());
            // Columns may have changed while the lock was released, so the index needs a second
            // check before the write.
            if (wParam >= list->columns.size()) {
                return FALSE;
            }
            list->columns[wParam].width = width;
        }
        notify([&](Renderer& r) { r.controlChanged(window); });
        return TRUE;
    }
    case LVM_INSERTITEMA: return insertItem(window, reinterpret_cast<const LVITEMA*>(lParam));
    case LVM_INSERTITEMW: return insertItem(window, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_SETITEMA: return setItem(window, reinterpret_cast<const LVITEMA*>(lParam));
    case LVM_SETITEMW: return setItem(window, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_GETITEMA: return getItem(window, reinterpret_cast<LVITEMA*>(lParam));
    case LVM_GETITEMW: return getItem(window, reinterpret_cast<LVITEMW*>(lParam));
    case LVM_GETITEMTEXTA: return listItemText(window, wParam, reinterpret_cast<LVITEMA*>(lParam));
    case LVM_GETITEMTEXTW: return listItemText(window, wParam, reinterpret_cast<LVITEMW*>(lParam));
    case LVM_SETITEMTEXTA: return setItemText(window, wParam, reinterpret_cast<const LVITEMA*>(lParam));
    case LVM_SETITEMTEXTW: return setItemText(window, wParam, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_DELETEITEM: return deleteItem(window, wParam);
    case LVM_DELETEALLITEMS: {
        NMHDR all{};
        // Sent once for the whole list and before the rows are cleared, so the handler can still
        // read them. No LVN_DELETEITEM follows for the single rows.
        notifyParent(window, all, LVN_DELETEALLITEMS);
        auto list = lists().make(window);
        {
            platform::LockGuard guard(uiLock());
            list->items.clear();
            list->selectionMark = -1;
        }
        notify([&](Renderer& r) { r.controlChanged(window); });
        return TRUE;
    }
    case LVM_GETSELECTIONMARK: {
        auto list = lists().make(window);
        platform::LockGuard guard(uiLock());
        return list->selectionMark;
    }
    case LVM_SETSELECTIONMARK: {
        auto list = lists().make(window);
        platform::LockGuard guard(uiLock());
        // Answers the previous mark; -1 as the new value means no mark.
        return std::exchange(list->selectionMark, static_cast<int>(lParam));
    }
    case LVM_GETITEMCOUNT: return itemCount(window);
    case LVM_SETITEMCOUNT: {
        // The count can be set for owner-data lists alone; others keep their rows and still answer
        // TRUE.
        if (styleOf(window) & LVS_OWNERDATA) {
            auto list = lists().make(window);
            {
                platform::LockGuard guard(uiLock());
                // Rows that remain keep their state bits, and added ones start with none. Their
                // texts are not stored here but asked for when needed.
                list->items.resize(wParam);
                // The list does not know which rows went: a mark past the new count names none.
                if (list->selectionMark >= static_cast<int>(list->items.size())) {
                    list->selectionMark = -1;
                }
            }
            notify([&](Renderer& r) { r.controlChanged(window); });
        }
        return TRUE;
    }
    case LVM_REDRAWITEMS:
        // An owner-data list asks its texts again when it is drawn next.
        notify([&](Renderer& r) { r.controlChanged(window); });
        return TRUE;
    case LVM_SETITEMSTATE: {
        // One structure type is enough here, as nothing but state and stateMask is read and no
        // text is involved.
        auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        if (!item) {
            return FALSE;
        }
        int index = static_cast<int>(static_cast<intptr_t>(wParam));
        // Index -1 applies the change to all items, one by one, so the parent is notified for each
        // item that would change and can refuse it singly.
        if (index == -1) {
            int count = itemCount(window);
            for (int i = 0; i < count; ++i) {
                changeItemState(window, i, item->state, item->stateMask);
            }
            return TRUE;
        }
        if (index < 0 || index >= itemCount(window)) {
            return FALSE;
        }
        // Applies just when the change turns the selected bit on; clearing it or moving the focus
        // leaves the other items alone. The others are deselected before the new item is selected.
        if ((styleOf(window) & LVS_SINGLESEL) && (item->state & item->stateMask & LVIS_SELECTED)) {
            int count = itemCount(window); // one selected item at most
            for (int i = 0; i < count; ++i) {
                if (i != index) {
                    changeItemState(window, i, 0, LVIS_SELECTED);
                }
            }
        }
        changeItemState(window, index, item->state, item->stateMask);
        return TRUE;
    }
    case LVM_GETITEMSTATE: {
        auto list = lists().make(window);
        platform::LockGuard guard(uiLock());
        return wParam < list->items.size() ? static_cast<LRESULT>(list->items[wParam].state & static_cast<UINT>(lParam))
                                           : 0;
    }
    case LVM_GETNEXTITEM: {
        auto list = lists().make(window);
        platform::LockGuard guard(uiLock());
        // Flags other than these two are dropped. With neither set, the test below holds for any
        // item, so the answer is simply the next index.
        UINT flags = static_cast<UINT>(lParam) & (LVNI_SELECTED | LVNI_FOCUSED);
        int start = static_cast<int>(static_cast<intptr_t>(wParam));
        // The search begins after the given item: -1 starts at 0 and 2 starts at 3. Passing each
        // result back in walks through all matches until -1.
        for (size_t i = start < 0 ? 0 : static_cast<size_t>(start) + 1; i < list->items.size(); ++i) {
            if ((list->items[i].state & flags) == flags) {
                return static_cast<LRESULT>(i);
            }
        }
        return -1;
    }
    case LVM_GETSELECTEDCOUNT: {
        auto list = lists().make(window);
        platform::LockGuard guard(uiLock());
        return std::count_if(list->items.begin(), list->items.end(),
                             [](const Item& item) { return (item.state & LVIS_SELECTED) != 0; });
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        auto list = lists().make(window);
        platform::LockGuard guard(uiLock());
        // A mask of 0 replaces the whole value. Otherwise only masked bits change: 0x21 with mask
        // 0x20 and new value 0 leaves 0x01.
        DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFF;
        DWORD previous = list->extended;
        list->extended = (previous & ~mask) | (static_cast<DWORD>(lParam) & mask);
        return previous;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: {
        auto list = lists().make(window);
        platform::LockGuard guard(uiLock());
        return list->extended;
    }
    case WM_LBUTTONDOWN: {
        SetFocus(window);
        POINT point = pointOf(lParam);
        int row = rowAt(window, point);
        // A click off the rows gives row -1, which makes selectOnly() clear the selection; with
        // LVS_SHOWSELALWAYS such a click leaves it as it is.
        if (row >= 0 || !(styleOf(window) & LVS_SHOWSELALWAYS)) {
            selectOnly(window, row);
        }
        // A click off the rows keeps the old mark.
        if (row >= 0) {
            auto list = lists().make(window);
            platform::LockGuard guard(uiLock());
            list->selectionMark = row;
        }
        // Sent last, so that a handler asking for the selection or the mark sees the result of
        // this click.
        clickNotice(window, NM_CLICK, point);
        return 0;
    }
    case WM_LBUTTONDBLCLK: clickNotice(window, NM_DBLCLK, pointOf(lParam)); return 0;
    case WM_RBUTTONUP: clickNotice(window, NM_RCLICK, pointOf(lParam)); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    // Drops the window's data, then breaks rather than returns so that DefWindowProcW() still gets
    // the message.
    case WM_NCDESTROY: lists().erase(window); break;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace platform::ui
