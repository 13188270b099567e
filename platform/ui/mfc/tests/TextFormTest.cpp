// The framework's windows take texts and records in the build's form: narrow windows in the
// narrow build, UTF-16 ones in the wide build, whatever form the sender used.
#include "ui/mfc/Controls.h"

#include "ui/tests/UiTest.h"
#include "win32/windows/WindowHooks.h"

namespace TextFormTest_test {

// Checks text conversion around a dialog whose own message map records what arrives. Titles sent
// as UTF-16, as narrow text and in the build's form reach OnSetText, which stores them and lets
// the default handling set the caption. The list control has owner data, so it keeps no cell
// texts: reading a cell makes it send LVN_GETDISPINFO to the dialog, whose OnGetDispInfo supplies
// the text.
const platform::ui::DialogResource formDialog{190,
                                              {.caption = u"Forms",
                                               .style = WS_POPUP | WS_CAPTION,
                                               .cx = 200,
                                               .cy = 120,
                                               .items = {{.id = 1022,
                                                          .className = u"SysListView32",
                                                          .style = LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL,
                                                          .cx = 200,
                                                          .cy = 100}}}};

class FormDialog : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    FormDialog() : CDialog(190) {}
    CString lastTitle;           // the text WM_SETTEXT brought
    std::vector<int> cellsAsked; // item * 10 + sub-item
    // The literal is split because e is a hex digit: written together, \xDFe would be a single
    // escape.
    CString cellText = _T("Gr\xFC\xDF")
                       _T("e");

    LRESULT OnSetText(WPARAM, LPARAM lParam)
    {
        lastTitle = reinterpret_cast<LPCTSTR>(lParam);
        // Without passing the message on, the title would be recorded but the window's own text
        // would not change, and the later windowText check would fail.
        return Default();
    }
    void OnGetDispInfo(NMHDR* header, LRESULT* result)
    {
        auto* info = reinterpret_cast<NMLVDISPINFO*>(header);
        cellsAsked.push_back(info->item.iItem * 10 + info->item.iSubItem);
        // At most cchTextMax - 1 units are copied, which leaves room for the terminator written
        // below. The five units of cellText fit whole into a buffer of six or more.
        size_t count =
            std::min<size_t>(static_cast<size_t>(cellText.GetLength()), static_cast<size_t>(info->item.cchTextMax - 1));
        std::copy_n(static_cast<LPCTSTR>(cellText), count, info->item.pszText);
        info->item.pszText[count] = 0;
        *result = 0;
    }
};

BEGIN_MESSAGE_MAP(FormDialog, CDialog)
ON_MESSAGE(WM_SETTEXT, OnSetText)
ON_NOTIFY(LVN_GETDISPINFO, 1022, OnGetDispInfo)
END_MESSAGE_MAP()

TEST(MfcTextForm, BoundWindowsTakeTextsAndRecordsInTheBuildsForm)
{
    FormDialog dialog;
    ASSERT_TRUE(dialog.Create(190));
    // TCHAR has the size of char16_t only in the wide build, so the same line expects a wide
    // window there and a narrow one otherwise.
    EXPECT_EQ(platform::isWindowWide(dialog.m_hWnd), sizeof(TCHAR) == sizeof(char16_t));

    // From a sender of either form, and from the class's own call.
    SetWindowTextW(dialog.m_hWnd, u"Gr\u00fc\u00dfe W");
    EXPECT_EQ(dialog.lastTitle, CString(_T("Gr\xFC\xDF")
                                        _T("e W")));
    SetWindowTextA(dialog.m_hWnd, "Gr\xFC\xDF"
                                  "e A");
    EXPECT_EQ(dialog.lastTitle, CString(_T("Gr\xFC\xDF")
                                        _T("e A")));
    dialog.SendMessage(WM_SETTEXT, 0,
                       reinterpret_cast<LPARAM>(_T("Gr\xFC\xDF")
                                                _T("e T")));
    EXPECT_EQ(dialog.lastTitle, CString(_T("Gr\xFC\xDF")
                                        _T("e T")));
    EXPECT_EQ(platform::ui::windowText(dialog.m_hWnd), u"Gr\u00fc\u00dfe T");

    // The owner-data list asks its parent in the parent's form.
    HWND list = GetDlgItem(dialog.m_hWnd, 1022);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = 80;
    column.pszText = const_cast<LPWSTR>(u"Name");
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    // Only the number of rows is given; no cell text is handed over.
    SendMessageW(list, LVM_SETITEMCOUNT, 3, 0);
    EXPECT_EQ(platform::ui::listCell(list, 2, 0), u"Gr\u00fc\u00dfe");
    // Row 2, sub-item 0 is recorded as 2 * 10 + 0 = 20. The single entry also shows that inserting
    // the column and setting the count asked for no cell.
    EXPECT_EQ(dialog.cellsAsked, std::vector<int>{20});
    dialog.DestroyWindow();
}

} // namespace TextFormTest_test
