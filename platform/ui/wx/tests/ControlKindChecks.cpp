// The natives of the control kinds with contents of their own, compared with the model's.
#include "DesktopHelpers.h"

#include "ui/wx/Text.h"

#include "ui/Controls.h"

#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <gtest/gtest.h>

namespace DesktopTest {
namespace {

// Brings the model's UTF-16 text to a wxString by way of UTF-8, so that EXPECT_EQ compares like
// with like and prints both sides readably.
wxString asNative(std::u16string_view text)
{
    return wxString::FromUTF8(platform::ui::wx::toUtf8(text));
}

// GetClassNameW answers the length it copied, 0 on failure, so an unknown class gives an empty
// string that matches no kind.
std::u16string className(HWND window)
{
    char16_t name[64] = {};
    return std::u16string(name, static_cast<size_t>(std::max(GetClassNameW(window, name, 64), 0)));
}

// Answers whether the list has something to draw, which the caller needs to decide if a blank
// rectangle is a failure. Differences themselves are reported through EXPECT, so the comparison
// goes on after the first one.
bool compareList(HWND list, wxListCtrl* native)
{
    const int columns = platform::ui::listColumnCount(list);
    EXPECT_EQ(native->GetColumnCount(), columns);
    const auto rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(native->GetItemCount(), rows);
    bool hasText = false;
    // The smaller count bounds the loop: when the counts differ, which was reported above, no row
    // is asked of the native that it does not have.
    for (int row = 0; row < std::min(rows, native->GetItemCount()); ++row) {
        for (int column = 0; column < columns; ++column) {
            const std::u16string cell = platform::ui::listCell(list, row, column);
            EXPECT_EQ(native->GetItemText(row, column), asNative(cell)) << "row " << row << " column " << column;
            hasText = hasText || !cell.empty();
        }
        const bool selected =
            SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED;
        EXPECT_EQ(native->GetItemState(row, wxLIST_STATE_SELECTED) != 0, selected) << "row " << row;
    }
    return hasText || columns > 0; // a header row is text too
}

// Compares the number of parts, then each part's text and right edge. Answers whether any part has
// a text.
bool compareStatusBar(HWND bar, wxStatusBar* native)
{
    int rights[SB_MAXPARTS] = {};
    const int parts = static_cast<int>(SendMessageW(bar, SB_GETPARTS, SB_MAXPARTS, reinterpret_cast<LPARAM>(rights)));
    EXPECT_EQ(native->GetFieldsCount(), parts);
    bool hasText = false;
    for (int i = 0; i < std::min(parts, native->GetFieldsCount()); ++i) {
        char16_t text[256] = {};
        SendMessageW(bar, SB_GETTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        EXPECT_EQ(native->GetStatusText(i), asNative(text)) << "part " << i;
        hasText = hasText || text[0] != 0;
        // A right edge of -1 means the part runs to the end of the bar, so it has no position to
        // compare. With edges 80, 160, 240 and -1 the first three are checked. GetRight is the
        // last pixel inside the field, hence the 1 added to it.
        if (rights[i] >= 0) {
            wxRect field;
            EXPECT_TRUE(native->GetFieldRect(i, field)) << "part " << i;
            // The part ends at the model's right edge (the bar's own border aside).
            EXPECT_NEAR(field.GetRight() + 1, native->FromDIP(rights[i]), 4) << "part " << i;
        }
    }
    return hasText;
}

// Compares the tabs' texts in order and the selected tab. With no tab selected both sides answer
// -1.
bool compareTabs(HWND tab, wxNotebook* native)
{
    const auto count = static_cast<size_t>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(native->GetPageCount(), count);
    for (size_t i = 0; i < std::min(count, native->GetPageCount()); ++i) {
        char16_t text[256] = {};
        TCITEMW item{.mask = TCIF_TEXT, .pszText = text, .cchTextMax = 256};
        SendMessageW(tab, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        EXPECT_EQ(native->GetPageText(i), asNative(text)) << "tab " << i;
    }
    EXPECT_EQ(native->GetSelection(), static_cast<int>(SendMessageW(tab, TCM_GETCURSEL, 0, 0)));
    return count > 0;
}

bool compareIpAddress(HWND control, wxWindow* native)
{
    DWORD address = 0;
    const bool blank = SendMessageW(control, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)) == 0;
    std::vector<wxString> fields;
    for (wxWindow* child : native->GetChildren()) {
        // Only the text fields count; other children of the native are passed over.
        if (auto* field = dynamic_cast<wxTextCtrl*>(child)) {
            fields.push_back(field->GetValue());
        }
    }
    EXPECT_EQ(fields.size(), 4u);
    for (size_t i = 0; i < std::min<size_t>(fields.size(), 4); ++i) {
        EXPECT_EQ(fields[i], blank ? wxString() : wxString::Format("%u", (address >> (8 * (3 - i))) & 0xFF))
            << "field " << i;
    }
    return !blank;
}

} // namespace

// Picks the comparison by the native's type, except for the IP address, which is known by its
// model class. False means that no kind matched and hasText was left alone: the caller then
// compares label and check state itself.
bool compareKind(HWND control, wxWindow* native, bool& hasText)
{
    const std::u16string kind = className(control);
    if (auto* list = dynamic_cast<wxListCtrl*>(native)) {
        hasText = compareList(control, list);
    } else if (auto* bar = dynamic_cast<wxStatusBar*>(native)) {
        hasText = compareStatusBar(control, bar);
    } else if (auto* book = dynamic_cast<wxNotebook*>(native)) {
        hasText = compareTabs(control, book);
    } else if (kind == WC_IPADDRESSW) {
        hasText = compareIpAddress(control, native);
    } else if (auto* gauge = dynamic_cast<wxGauge*>(native)) {
        PBRANGE range{};
        SendMessageW(control, PBM_GETRANGE, 0, reinterpret_cast<LPARAM>(&range));
        // The gauge counts from 0 while the model's range may start elsewhere: position 150 in a
        // range from 100 to 300 is 50 on the gauge.
        EXPECT_EQ(gauge->GetValue(), static_cast<int>(SendMessageW(control, PBM_GETPOS, 0, 0)) - range.iLow);
        hasText = false;
    } else if (auto* combo = dynamic_cast<wxItemContainer*>(native)) { // a wxChoice or wxComboBox
        EXPECT_EQ(static_cast<LRESULT>(combo->GetCount()), SendMessageW(control, CB_GETCOUNT, 0, 0));
        // No selection is -1 on both sides, so an empty choice compares equal too.
        EXPECT_EQ(combo->GetSelection(), static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0)));
        hasText = combo->GetSelection() >= 0;
    } else {
        return false;
    }
    return true;
}

} // namespace DesktopTest
