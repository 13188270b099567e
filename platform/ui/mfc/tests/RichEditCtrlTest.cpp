// The rich edit and list classes: a status log appending and scrolling against the rich edit's
// fixed metrics, and list texts in the build's form.
#include "ui/mfc/Controls.h"

#include "ui/tests/UiTest.h"

namespace RichEditCtrlTest_test {

const platform::ui::DialogResource logDialog{
    191,
    {.caption = u"Log",
     .style = WS_POPUP | WS_CAPTION,
     .cx = 200,
     .cy = 160,
     .items = {
         // 180 x 104 pixels: 22 columns and 6 lines of 16 pixels.
         {.id = 1013,
          .className = u"RichEdit20W",
          .style = ES_MULTILINE | ES_READONLY | WS_VSCROLL,
          .cx = 120,
          .cy = 64},
         {.id = 1000, .className = u"SysListView32", .style = LVS_REPORT | LVS_SINGLESEL, .y = 70, .cx = 200, .cy = 80},
     }}};

class LogDialog : public CDialog {
public:
    LogDialog() : CDialog(191) {}
    CRichEditCtrl log;
    CListCtrl list;
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Control(dx, 1013, log);
        DDX_Control(dx, 1000, list);
    }
};

// A status log as the programs keep one: it measures how many lines fit once two lines are
// there, appends at the caret, and scrolls so that the last line is the bottom visible one.
struct StatusLog {
    CRichEditCtrl& edit;
    int fit = 0;

    void AddLine(LPCTSTR text)
    {
        if (fit == 0) {
            RECT format{};
            edit.GetRect(&format);
            int first = edit.GetFirstVisibleLine();
            int next = edit.LineIndex(first + 1);
            if (next > 0) {
                int height = edit.GetCharPos(next).y - edit.GetCharPos(edit.LineIndex(first)).y;
                if (height > 0) {
                    fit = (format.bottom - format.top) / height;
                }
            }
        }
        edit.ReplaceSel(CString(text) + _T("\r\n"));
        int below = edit.GetLineCount() - edit.GetFirstVisibleLine();
        if (fit < below) {
            edit.LineScroll(below - fit);
        }
    }
};

TEST(MfcRichEdit, TheLogAppendsAndKeepsItsLastLineAtTheBottom)
{
    ASSERT_TRUE(AfxInitRichEdit2());
    LogDialog dialog;
    ASSERT_TRUE(dialog.Create(191));
    StatusLog log{dialog.log};
    struct Case {
        const TCHAR* line;
        int fit;   // measured lines
        int lines; // EM_GETLINECOUNT after it
        int first; // the first visible line after it
    } cases[] = {
        // Not measurable before two lines: scrolling by the lines below the first visible one
        // stops where the last line is at the bottom.
        {_T("Start"), 0, 2, 0},
        {_T("Device 1"), 6, 3, 0},
        {_T("Device 2"), 6, 4, 0},
        {_T("Device 3"), 6, 5, 0},
        {_T("Device 4"), 6, 6, 0},
        {_T("Device 5"), 6, 7, 1},
        {_T("Device 6"), 6, 8, 2},
        // 51 characters wrap into three lines of 22, 22 and 7.
        {_T("Writing partition 0 of 7 (boot image, 4096 sectors)"), 6, 11, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(afx::toWide(c.line).size());
        log.AddLine(c.line);
        EXPECT_EQ(log.fit, c.fit);
        EXPECT_EQ(dialog.log.GetLineCount(), c.lines);
        EXPECT_EQ(dialog.log.GetFirstVisibleLine(), c.first);
        // The last (empty) line is at most the bottom visible line.
        EXPECT_LE(dialog.log.GetCharPos(dialog.log.LineIndex(c.lines - 1)).y, 5 * 16);
    }
    EXPECT_EQ(dialog.log.GetCharPos(dialog.log.LineIndex(10)).y, 5 * 16);
    CString text;
    dialog.log.GetWindowText(text);
    EXPECT_EQ(text.Left(15), CString(_T("Start\r\nDevice 1")));
    LONG start = 0;
    LONG end = 0;
    dialog.log.GetSel(start, end);
    EXPECT_EQ(start, dialog.log.GetTextLength()); // the caret rests at the end
    EXPECT_EQ(end, start);
    dialog.DestroyWindow();
}

TEST(MfcListCtrl, ColumnsItemsDataAndSelectionInTheBuildsForm)
{
    LogDialog dialog;
    ASSERT_TRUE(dialog.Create(191));
    CListCtrl& list = dialog.list;
    list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    EXPECT_EQ(list.GetExtendedStyle() & LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    EXPECT_EQ(list.InsertColumn(0, _T("Name")), 0);
    EXPECT_EQ(list.InsertColumn(1,
                                _T("Gr\xF6\xDF")
                                _T("e"),
                                LVCFMT_RIGHT, 60),
              1);
    EXPECT_EQ(list.GetColumnWidth(1), 60);
    EXPECT_EQ(list.InsertItem(0, _T("disk A")), 0);
    EXPECT_EQ(list.InsertItem(1, _T("disk B")), 1);
    EXPECT_TRUE(list.SetItemText(1, 1, _T("2 GB \xE4")));
    EXPECT_TRUE(list.SetItemData(1, 0xBEEF));
    EXPECT_EQ(list.GetItemCount(), 2);
    EXPECT_EQ(list.GetItemText(1, 0), CString(_T("disk B")));
    EXPECT_EQ(list.GetItemText(1, 1), CString(_T("2 GB \xE4")));
    EXPECT_EQ(platform::ui::listCell(list.m_hWnd, 1, 1), u"2 GB \u00e4");
    EXPECT_EQ(list.GetItemData(1), DWORD_PTR{0xBEEF});

    // Single selection: selecting one item clears the other.
    EXPECT_TRUE(list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED));
    EXPECT_TRUE(list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED));
    EXPECT_EQ(list.GetSelectedCount(), 1u);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 1);
    EXPECT_EQ(list.GetItemState(0, LVIS_SELECTED), 0u);
    EXPECT_TRUE(list.DeleteItem(0));
    EXPECT_EQ(list.GetItemText(0, 0), CString(_T("disk B")));
    EXPECT_TRUE(list.DeleteAllItems());
    EXPECT_EQ(list.GetItemCount(), 0);
    dialog.DestroyWindow();
}

} // namespace RichEditCtrlTest_test
