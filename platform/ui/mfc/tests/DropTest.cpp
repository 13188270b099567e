// Files dropped on an edit of a dialog reach its map's OnDropFiles in the build's text form;
// the wait cursor.
#include "ui/mfc/Controls.h"

#include "ui/tests/UiTest.h"

namespace DropTest_test {

// The number 192 ties this template to DropDialog and 1003 ties the edit to DDX_Control there;
// WS_EX_ACCEPTFILES is what marks the edit as a target for dropped files.
const platform::ui::DialogResource dropDialog{192,
                                              {.caption = u"Folders",
                                               .style = WS_POPUP | WS_CAPTION,
                                               .cx = 200,
                                               .cy = 60,
                                               .items = {{.id = 1003,
                                                          .className = u"Edit",
                                                          .style = WS_TABSTOP | WS_BORDER,
                                                          .exStyle = WS_EX_ACCEPTFILES,
                                                          .x = 5,
                                                          .y = 5,
                                                          .cx = 190,
                                                          .cy = 12}}}};

// An edit that takes the folder of the first file dropped on it.
class FolderDropEdit : public CEdit {
    DECLARE_MESSAGE_MAP()
public:
    UINT count = 0;
    // The index 0xFFFFFFFF asks for the number of files instead of a name. The folder is then cut
    // from the path of file 0 alone, so further files count but do not change the text.
    void OnDropFiles(HDROP drop)
    {
        count = DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0);
        TCHAR first[260];
        if (DragQueryFile(drop, 0, first, 260) > 0) {
            CString path(first);
            // Ends as the index of the last backslash. In \data\images\München\boot.hex that is
            // 20, so Left(21) keeps the folder with its closing backslash; with no backslash it
            // stays -1 and Left(0) gives an empty text.
            int slash = -1;
            for (int i = 0; i < path.GetLength(); ++i) {
                slash = path[i] == _T('\\') ? i : slash;
            }
            SetWindowText(path.Left(slash + 1));
        }
        DragFinish(drop);
        CEdit::OnDropFiles(drop);
    }
    // The W or A call must match the character type behind LPTSTR, so the build's string switch
    // chooses it here and OnDropFiles stays the same for both forms.
    static UINT DragQueryFile(HDROP drop, UINT index, LPTSTR file, UINT size)
    {
#if ZELK_WIDE_STRING
        return ::DragQueryFileW(drop, index, file, size);
#else
        return ::DragQueryFileA(drop, index, file, size);
#endif
    }
};

BEGIN_MESSAGE_MAP(FolderDropEdit, CEdit)
ON_WM_DROPFILES()
END_MESSAGE_MAP()

class DropDialog : public CDialog {
public:
    DropDialog() : CDialog(192) {}
    FolderDropEdit folder;
    // Attaches the member to the created control. Without it the edit's messages would not pass
    // through FolderDropEdit's map and folder.m_hWnd would stay null.
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, 1003, folder); }
};

TEST(MfcFileDrop, AFileDroppedOnAnEditGivesItsFolder)
{
    DropDialog dialog;
    ASSERT_TRUE(dialog.Create(192));
    dialog.ShowWindow(SW_SHOW);
    auto user = uitest::strictUser();
    user->dropFiles(dialog.folder.m_hWnd, {"/data/images/M\xC3\xBCnchen/boot.hex", "/data/other/x.mbn"});
    uitest::pump();
    EXPECT_EQ(dialog.folder.count, 2u);
    CString text;
    dialog.folder.GetWindowText(text);
    EXPECT_EQ(text, CString(_T("\\data\\images\\M\xFC")
                            _T("nchen\\")));
    dialog.DestroyWindow();
}

TEST(MfcWaitCursor, NestedWaitsShowItUntilTheLastEnds)
{
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    // Sets a known cursor first, since the end of the outermost wait is expected to bring back
    // what was shown before it.
    SetCursor(arrow);
    {
        CWaitCursor outer;
        EXPECT_EQ(GetCursor(), wait);
        {
            CWaitCursor inner;
            SetCursor(arrow); // a message box, say
            // Puts the wait cursor back without changing the nesting, so the end of inner still
            // leaves outer's wait in force.
            inner.Restore();
            EXPECT_EQ(GetCursor(), wait);
        }
        EXPECT_EQ(GetCursor(), wait);
    }
    EXPECT_EQ(GetCursor(), arrow);
    CWnd::EndWaitCursor(); // one End too many changes nothing
    EXPECT_EQ(GetCursor(), arrow);
}

} // namespace DropTest_test
