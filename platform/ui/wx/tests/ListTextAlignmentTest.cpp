// A report list's cell texts start where their column captions start: the first dark pixel
// column of each cell's text, found in a screenshot, is that of its caption's (the same text in
// both, so their first strokes are alike).
#include "DesktopHelpers.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"
#include "ui/Resources.h"
#include "win32/modules/Resources.h"
#include "win32/windows/Message.h"

#include <wx/listctrl.h>

#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include <algorithm>
#include <optional>
#include <string>

namespace ListTextAlignmentTest_test {

using namespace DesktopTest;

constexpr UINT alignmentDialog = 9821;
constexpr int alignedList = 1201;

const char16_t* const captions[] = {u"Port", u"State", u"Bytes"};

// Fills the list in two steps: WM_INITDIALOG inserts the columns and sets the row count, then the
// list asks for each cell's text through LVN_GETDISPINFOW.
INT_PTR alignmentProcedure(HWND dialog, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        HWND list = GetDlgItem(dialog, alignedList);
        int column = 0;
        for (const char16_t* caption : captions) {
            // A writable copy, since LVCOLUMNW takes a non-const pointer; it lives until
            // SendMessageW has returned.
            std::u16string text(caption);
            LVCOLUMNW item{LVCF_TEXT | LVCF_WIDTH, LVCFMT_LEFT, 90, text.data(), 0, 0, 0, 0};
            SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
            ++column;
        }
        // An LVS_OWNERDATA list stores no texts, only how many rows there are. One row is enough
        // to compare with the captions.
        SendMessageW(list, LVM_SETITEMCOUNT, 1, 0);
        return TRUE;
    }
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == LVN_GETDISPINFOW) {
        // Each cell shows its column's caption.
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(lParam);
        // The remainder keeps the index within the three captions.
        const std::u16string text = captions[info->item.iSubItem % 3];
        // One character of the buffer is kept for the terminator: with cchTextMax 4, "State" is
        // cut to 3 characters, "Sta", and the zero goes to index 3.
        const size_t length = std::min(text.size(), static_cast<size_t>(std::max(info->item.cchTextMax - 1, 0)));
        std::copy_n(text.begin(), length, info->item.pszText);
        info->item.pszText[length] = 0;
        return TRUE;
    }
    return FALSE;
}

// The first screen column, from the left of `area` (screen points), with a dark pixel (the
// text's ink, not a light frame or separator); none without.
std::optional<int> firstInk(const wxRect& area)
{
    // Reads the root window, so it sees what is on the screen at that place, including anything
    // that covers the list.
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.x, area.y, area.width, area.height);
    if (!shot) {
        return std::nullopt;
    }
    // The screenshot is in device pixels while the area is in logical points: an area 86 wide that
    // gives a shot 172 wide has scale 2. The lower bound of 1 avoids dividing by zero for an empty
    // area.
    const int scale = gdk_pixbuf_get_width(shot) / std::max(area.width, 1);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    // Rows may be padded, so the step from row to row is the stride and not width times channels.
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    std::optional<int> found;
    // Goes column by column, not row by row, so the first hit is the leftmost ink at whatever
    // height it lies.
    for (int x = 0; x < gdk_pixbuf_get_width(shot) && !found; ++x) {
        for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y) {
            const guchar* at = pixels + y * stride + x * channels;
            // A weighted brightness from 0 to 255, green counting most. Black gives 0 and is ink;
            // a grey of 200 gives 2000 / 10 = 200 and is not.
            if ((at[0] * 3 + at[1] * 6 + at[2]) / 10 < 100) {
                // With scale 2, an area at x 50 and ink in the shot's column 6 give 50 * 2 + 6 =
                // 106.
                found = area.x * scale + x; // in the display's pixels
                break;
            }
        }
    }
    // The pixels belong to the pixbuf, so it is released after the scan; the loops break instead
    // of returning so that this line is reached.
    g_object_unref(shot);
    return found;
}

TEST_F(Desktops, AListsCellTextsStartUnderTheirCaptions)
{
    using platform::ui::DialogItem;
    const HINSTANCE module = platform::resources::moduleOf(reinterpret_cast<const void*>(&alignmentProcedure));
    const platform::ui::DialogResource resource(
        module, alignmentDialog,
        {.caption = u"List alignment",
         .style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
         .cx = 200,
         .cy = 80,
         .items = {DialogItem{.id = alignedList,
                              .className = WC_LISTVIEWW,
                              .style = WS_BORDER | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL,
                              .x = 7,
                              .y = 7,
                              .cx = 186,
                              .cy = 66}}});
    // Set up before DialogBoxParamW, which does not return until the EndDialog at the end of these
    // steps.
    duringModal([](HWND shown) {
        drawAndCompare(shown, "ui-list-alignment");
        auto* list = dynamic_cast<wxListCtrl*>(desktop->nativeOf(GetDlgItem(shown, alignedList)));
        ASSERT_NE(list, nullptr);
        wxRect row;
        ASSERT_TRUE(list->GetItemRect(0, row));
        // The row's rectangle is relative to the list's client area, and firstInk needs screen
        // points.
        const wxRect rowOnScreen(list->ClientToScreen(row.GetPosition()), row.GetSize());
        const wxPoint listTop = list->GetScreenPosition();
        // The left edge of the current column, moved on by each width: with three columns of 90,
        // the offsets are 0, 90 and 180.
        int left = rowOnScreen.x;
        for (int column = 0; column < list->GetColumnCount(); ++column) {
            SCOPED_TRACE("column " + std::to_string(column));
            const int width = list->GetColumnWidth(column);
            // Inside the column, clear of the separators at its edges.
            const wxRect caption(left + 2, listTop.y + 2, width - 4, rowOnScreen.y - listTop.y - 4);
            // Has the same left edge and width as the caption's area, so the two ink positions
            // compare directly; only the heights differ.
            const wxRect cell(left + 2, rowOnScreen.y + 1, width - 4, rowOnScreen.height - 2);
            const std::optional<int> captionInk = firstInk(caption);
            const std::optional<int> cellInk = firstInk(cell);
            ASSERT_TRUE(captionInk.has_value()) << "no caption drawn";
            ASSERT_TRUE(cellInk.has_value()) << "no cell text drawn";
            // One pixel of difference is allowed.
            EXPECT_LE(std::abs(*cellInk - *captionInk), 1)
                << "the cell's text starts at " << *cellInk << ", its caption's at " << *captionInk;
            left += width;
        }
        EndDialog(shown, IDCANCEL);
    });
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(alignmentDialog), nullptr, alignmentProcedure, 0), IDCANCEL);
}

} // namespace ListTextAlignmentTest_test
