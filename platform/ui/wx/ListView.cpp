// The list view ("SysListView32", report view) as a wxListCtrl in report mode. The native list is
// virtual: every cell it draws is read from the model when drawn (an owner-data list's parent
// is asked then, as the model asks it), so the native shows the model's rows and no copy of
// them. The model's columns, row count and selection are set on the native; a native selection
// or activation is the model's click or double-click on that row, whose notifications the
// list's parent gets, and the native then follows the model's selection.
#include "Controls.h"
#include "Renderer.h"

#include "ui/ControlKit.h"
#include "ui/Controls.h"
#include "ui/User.h"

#include <wx/dcclient.h>
#include <wx/listctrl.h>
#include <wx/renderer.h>
#include <wx/settings.h>

namespace platform::ui::wx {
namespace {

class ModelList final : public wxListCtrl {
public:
    ModelList(wxWindow* into, HWND list, long style)
        : wxListCtrl(into, wxID_ANY, wxDefaultPosition, wxDefaultSize, style), list(list)
    {}

    wxString OnGetItemText(long item, long column) const override
    {
        return nativeText(listCell(list, static_cast<int>(item), static_cast<int>(column)));
    }

    // A disabled list draws its rows' texts grey, as the control does (the toolkit's list
    // would draw them as it does when enabled).
    wxItemAttr* OnGetItemAttr(long) const override
    {
        if (IsThisEnabled()) {
            return nullptr;
        }
        greyed.SetTextColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
        return &greyed;
    }
    bool Enable(bool enable = true) override
    {
        if (!wxListCtrl::Enable(enable)) {
            return false;
        }
        for (wxWindow* child : GetChildren()) {
            child->Refresh(); // the rows and header drawn in their new state
        }
        return true;
    }

private:
    HWND list;
    mutable wxItemAttr greyed;
};

// The list's header drawn as the control draws it, each caption moved to where the column's
// cells start their texts: the control draws a cell's text this much nearer its column's left
// edge than the desktop's header renderer draws a caption.
constexpr int captionToCellText = 4;

void paintHeader(wxListCtrl* list, wxWindow* header)
{
    wxPaintDC dc(header);
    // Scrolled with the rows, as the control's own header is.
    int unit = 0;
    int start = 0;
    list->GetScrollPixelsPerUnit(&unit, nullptr);
    list->GetViewStart(&start, nullptr);
    dc.SetDeviceOrigin(-start * unit, 0);
    const wxSize size = header->GetClientSize();
    const int right = size.x + start * unit;
    wxRendererNative& renderer = wxRendererNative::Get();
    const int flags = list->IsEnabled() ? 0 : static_cast<int>(wxCONTROL_DISABLED);
    const int shift = header->FromDIP(captionToCellText);
    int x = 0;
    for (int column = 0; column < list->GetColumnCount() && x < right; ++column) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT);
        list->GetColumn(column, item);
        const int width = list->GetColumnWidth(column);
        const wxRect button(x, 0, width, size.y);
        renderer.DrawHeaderButton(header, dc, button, flags);
        wxHeaderButtonParams caption;
        caption.m_labelText = item.GetText();
        caption.m_labelFont = header->GetFont();
        caption.m_labelColour = header->GetForegroundColour();
        caption.m_labelAlignment = item.GetAlign() == wxLIST_FORMAT_RIGHT    ? wxALIGN_RIGHT
                                   : item.GetAlign() == wxLIST_FORMAT_CENTRE ? wxALIGN_CENTRE
                                                                             : wxALIGN_LEFT;
        wxDCClipper clip(dc, button);
        renderer.DrawHeaderButtonContents(header, dc, wxRect(x - shift, 0, width, size.y), flags, wxHDR_SORT_ICON_NONE,
                                          &caption);
        x += width;
    }
    if (x < right) {
        renderer.DrawHeaderButton(header, dc, wxRect(x, 0, right - x, size.y), wxCONTROL_DIRTY);
    }
}

// Has the list's header draw its captions over the columns' cell texts. The control draws its
// header in a child window of its own, above the child that shows the rows (a list without a
// header has only that one).
void alignHeader(wxListCtrl* list)
{
    const wxWindowList& children = list->GetChildren();
    if (children.size() != 2) {
        return;
    }
    wxWindow* first = children.front();
    wxWindow* second = children.back();
    wxWindow* header = first->GetPosition().y < second->GetPosition().y ? first : second;
    header->Bind(wxEVT_PAINT, [list, header](wxPaintEvent&) { paintHeader(list, header); });
}

wxWindow* makeList(Renderer& renderer, HWND list, wxWindow* into)
{
    const DWORD style = styleOf(list);
    long nativeStyle = wxLC_REPORT | wxLC_VIRTUAL;
    nativeStyle |= (style & LVS_SINGLESEL) ? wxLC_SINGLE_SEL : 0;
    nativeStyle |= (style & LVS_NOCOLUMNHEADER) ? wxLC_NO_HEADER : 0;
    nativeStyle |= (style & WS_BORDER) ? wxBORDER_THEME : wxBORDER_NONE;
    auto* native = new ModelList(into, list, nativeStyle);
    alignHeader(native);
    // The model acts on the row; should it refuse (a modal in between), the native shows the
    // model's selection again.
    auto act = [&renderer, list](std::string (*input)(HWND, int), long row) {
        if (renderer.syncingNow() || row < 0) {
            return;
        }
        if (std::string why = input(list, static_cast<int>(row)); !why.empty()) {
            logSkipped("a list input the model refused: " + why);
            renderer.controlChanged(list);
        }
    };
    native->Bind(wxEVT_LIST_ITEM_SELECTED, [act](wxListEvent& event) { act(&clickListItem, event.GetIndex()); });
    native->Bind(wxEVT_LIST_ITEM_ACTIVATED, [act](wxListEvent& event) { act(&doubleClickListItem, event.GetIndex()); });
    // Space selects the focused row (the first without one), as the control does: the toolkit's
    // list would activate it instead, and select it only with Ctrl. The rows take the keys in a
    // child window of the list's own.
    for (wxWindow* child : native->GetChildren()) {
        child->Bind(wxEVT_KEY_DOWN, [act, native](wxKeyEvent& event) {
            if (event.GetKeyCode() != WXK_SPACE || event.GetModifiers() != wxMOD_NONE || native->GetItemCount() == 0) {
                event.Skip();
                return;
            }
            long row = native->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
            if (row < 0) {
                row = 0;
                native->SetItemState(row, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
            }
            act(&clickListItem, row);
        });
    }
    return native;
}

struct ColumnView {
    wxString text;
    int width = 0;
    wxListColumnFormat format = wxLIST_FORMAT_LEFT;
};

ColumnView columnOf(HWND list, int index)
{
    char16_t text[256] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    column.pszText = text;
    column.cchTextMax = 256;
    SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
    ColumnView view{nativeText(text), column.cx, wxLIST_FORMAT_LEFT};
    if ((column.fmt & 3) == LVCFMT_RIGHT) {
        view.format = wxLIST_FORMAT_RIGHT;
    } else if ((column.fmt & 3) == LVCFMT_CENTER) {
        view.format = wxLIST_FORMAT_CENTRE;
    }
    return view;
}

void syncList(Renderer&, HWND list, wxWindow* widget)
{
    auto* native = static_cast<ModelList*>(widget);
    const int columns = listColumnCount(list);
    bool columnsChanged = native->GetColumnCount() != columns;
    std::vector<ColumnView> views;
    for (int i = 0; i < columns; ++i) {
        views.push_back(columnOf(list, i));
        wxListItem now;
        now.SetMask(wxLIST_MASK_TEXT);
        if (!columnsChanged && (!native->GetColumn(i, now) || now.GetText() != views.back().text ||
                                native->GetColumnWidth(i) != native->FromDIP(views.back().width))) {
            columnsChanged = true;
        }
    }
    if (columnsChanged) {
        native->DeleteAllColumns();
        for (int i = 0; i < columns; ++i) {
            const ColumnView& view = views[static_cast<size_t>(i)];
            native->InsertColumn(i, view.text, view.format, native->FromDIP(view.width));
        }
    }
    const auto count = static_cast<long>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    if (native->GetItemCount() != count) {
        native->SetItemCount(count);
    }
    for (long row = 0; row < count; ++row) {
        const bool selected =
            SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED;
        if ((native->GetItemState(row, wxLIST_STATE_SELECTED) != 0) != selected) {
            native->SetItemState(row, selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
        }
    }
    if (count > 0) {
        native->RefreshItems(0, count - 1); // the cells are read anew when drawn
    }
}

} // namespace

const ControlKind listViewKind{makeList, syncList, false};

} // namespace platform::ui::wx
