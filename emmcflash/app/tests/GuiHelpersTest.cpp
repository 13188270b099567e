// The dialog's helpers over the window model, answered by the scripted user: the file dialog's
// record, filter and growing buffer, the folder browser's start folder and validity check, and
// the edit that takes a dropped folder.
#include "DirDialog.h"
#include "EditDirDrop.h"
#include "Gui/FileDlg.h"

#include "Lang/Exception.h"
#include "testing/TempFolder.h"
#include "ui/FolderBrowser.h"
#include "ui/tests/UiTest.h"
#include "win32/files/NativePath.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace GuiHelpersTest_test {

using platform::ui::ScriptedUser;

// Checks the record the constructor prepares before any dialog is shown, then the longest file
// name it accepts.
TEST(FileDlg, TheRecord)
{
    Gui::FileDlg dialog(u"boot.hex", u"", u"hex");
    ASSERT_NE(dialog.m_ofn, nullptr);
    EXPECT_EQ(dialog.m_ofn->lStructSize, DWORD(sizeof(OPENFILENAMEW)));
    EXPECT_EQ(dialog.m_ofn->Flags, 0x81820u);
    EXPECT_EQ(dialog.m_ofn->nMaxFile, 520u);
    EXPECT_EQ(dialog.GetPathName(), u"boot.hex");
    EXPECT_EQ(std::u16string(dialog.m_ofn->lpstrDefExt), u"hex");
    // The hook is a plain function without an object, so the record carries the dialog's address
    // for it.
    EXPECT_EQ(dialog.m_ofn->lCustData, reinterpret_cast<LPARAM>(&dialog));
    EXPECT_EQ(dialog.m_ofn->lpfnHook, &Gui::FileDlg::HookProc);
    // An empty filter text gives a null pointer, not a pointer to an empty list.
    EXPECT_EQ(dialog.m_ofn->lpstrFilter, nullptr);
    EXPECT_TRUE(dialog.m_bOpenFileDialog);

    // 519 characters fit the buffer with their end; 520 do not.
    EXPECT_EQ(Gui::FileDlg(std::u16string(519, u'a'), u"", u"").GetPathName().size(), 519u);
    try {
        Gui::FileDlg tooLong(std::u16string(520, u'a'), u"", u"");
        ADD_FAILURE() << "no exception";
    } catch (const Lang::ErrnoException& e) {
        // The exception must tell both the failed copy and the function it came from.
        EXPECT_TRUE(std::string(e.what()).starts_with("wcscpy failure: ")) << e.what();
        EXPECT_NE(Lang::String(e.getLocation()).find(u"Gui::FileDlg::FileDlg"), Lang::String::npos);
    }
}

// The dialog takes pairs of name and pattern, each ended by a NUL, with one more NUL after the
// last. The conversion turns each bar into a NUL and appends two.
TEST(FileDlg, FilterConversion)
{
    struct Row {
        std::u16string filter;
        std::u16string expected;
    };
    // The lengths are explicit because the texts hold NULs. "All Files (*.*)" has 15 characters
    // and grows to 17; the second filter has 33 and grows to 35; a single bar becomes three NULs.
    const Row rows[] = {
        {u"All Files (*.*)", std::u16string(u"All Files (*.*)\0\0", 17)},
        {u"Hex (*.hex)|*.hex|All (*.*)|*.*||", std::u16string(u"Hex (*.hex)\0*.hex\0All (*.*)\0*.*\0\0\0\0", 35)},
        {u"|", std::u16string(u"\0\0\0", 3)},
    };
    for (const Row& row : rows) {
        Gui::FileDlg dialog(u"", row.filter, u"");
        EXPECT_EQ(std::u16string(dialog.m_filter.begin(), dialog.m_filter.end()), row.expected);
        // The record points into the dialog's own m_filter, so that buffer must stay in place
        // while the record is used.
        EXPECT_EQ(dialog.m_ofn->lpstrFilter, dialog.m_filter.data());
    }
}

// A file whose path is longer than the dialog's first buffer.
std::string longFile(const ZelkTest::TempFolder& folder)
{
    // Four folders of 150 characters and their separators make 604, and the file name 9 more: 613
    // before the temporary folder is added. The length is spread over several folders because file
    // systems limit a single name, commonly to 255.
    std::string relative;
    for (int i = 0; i < 4; ++i) {
        relative += std::string(150, char('a' + i)) + "/";
    }
    relative += "image.hex";
    folder.write(relative, "data");
    return folder.native(relative);
}

// Selecting a name longer than the buffer grows it in the hook, so the answer fits.
TEST(FileDlg, TheHookGrowsTheBufferForALongSelection)
{
    ZelkTest::TempFolder folder;
    const std::string path = longFile(folder);
    // Guards the setup: a path that fitted the first 520 characters would pass without any growth.
    ASSERT_GT(path.size(), 600u);
    auto user = uitest::strictUser();
    // The steps are queued before doModal, since that call returns only once the dialog has ended.
    user->expectDialog({ScriptedUser::typeInto(edt1, platform::fromUtf8(path)), ScriptedUser::click(IDOK)});
    Gui::FileDlg dialog(u"", u"Hex (*.hex)|*.hex||", u"hex");
    dialog.m_title = u"Phone image";
    EXPECT_EQ(dialog.doModal(), IDOK);
    EXPECT_EQ(dialog.GetPathName(), platform::fromNative(path));
    // The room is at least the selection and 260 more, which shows that the buffer grew and was
    // not merely sufficient.
    EXPECT_GE(dialog.m_ofn->nMaxFile, path.size() + 260);

    // Cancel, and a dialog without a user, answer IDCANCEL.
    user->expectDialog({ScriptedUser::click(IDCANCEL)});
    EXPECT_EQ(dialog.doModal(), IDCANCEL);
    // With the user gone nobody can answer, and the same dialog object must still come back with
    // IDCANCEL instead of waiting.
    user.reset();
    EXPECT_EQ(dialog.doModal(), IDCANCEL);
}

// A dialog that fails (here: a record size the dialog refuses) throws.
TEST(FileDlg, AFailingDialogThrows)
{
    Gui::FileDlg dialog(u"", u"", u"");
    // Spoils the record after construction, so the failure arises in doModal and not in the
    // constructor.
    dialog.m_ofn->lStructSize = 1;
    try {
        dialog.doModal();
        ADD_FAILURE() << "no exception";
    } catch (const Lang::Exception& e) {
        EXPECT_STREQ(e.what(), "FileDlg failed to display");
        EXPECT_NE(Lang::String(e.getLocation()).find(u"Gui::FileDlg::doModal"), Lang::String::npos);
    }
}

// Takes a folder that holds a "build.xml"; notes every folder it is asked about.
class BuildFolderDialog : public CDirDialog {
public:
    // Noted before the check, so refused folders are in the list too. The conversion to a native
    // path can fail; it is tested before the path is read, and a failure counts as not valid. The
    // status text is set in both cases.
    BOOL IsSelectionValid(const CString& path, CString& status) override
    {
        asked.push_back(path.str());
        const platform::NativePath native = platform::toNative(path.str());
        const bool valid = native && std::filesystem::exists(native.path + "/build.xml");
        status = valid ? u"A build folder" : u"No build here";
        return valid;
    }
    std::vector<std::u16string> asked;
};

TEST(DirDialog, TheStartFolderLosesItsTrailingSeparatorAndBlanks)
{
    ZelkTest::TempFolder folder;
    folder.write("builds/one/build.xml", "<build/>");
    const std::u16string one = platform::fromNative(folder.native("builds/one"));
    // The fourth start has a separator followed by blanks, so the blanks must go before the
    // separator can be seen at the end. The last start has nothing to remove and must stay as it
    // is.
    for (const std::u16string& start : {one + u"\\", one + u"/", one + u"   ", one + u"\\  ", one}) {
        auto user = uitest::strictUser();
        // This look runs inside DoModal, while the folder it refers to is still alive.
        user->expectDialog({ScriptedUser::look([&](HWND dialog) {
                                EXPECT_EQ(platform::ui::windowText(GetDlgItem(dialog, platform::ui::browseFolderId)),
                                          platform::fromUtf8(folder.native("builds/one")));
                            }),
                            ScriptedUser::click(IDOK)});
        BuildFolderDialog dialog;
        dialog.m_strSelDir = CString(start);
        EXPECT_TRUE(dialog.DoModal());
        EXPECT_EQ(dialog.m_strSelDir, CString(one));
        EXPECT_EQ(dialog.m_strPath, CString(one));
        // Stops the test before front() would read an empty list.
        ASSERT_FALSE(dialog.asked.empty());
        // The first folder asked about is already the shortened one, so the trimming comes before
        // the first validity check.
        EXPECT_EQ(dialog.asked.front(), one);
    }
}

TEST(DirDialog, TheValidityCheckSetsTheStatusTextAndOk)
{
    ZelkTest::TempFolder folder;
    folder.write("builds/one/build.xml", "<build/>");
    folder.write("builds/empty/readme.txt", "");
    // The inner function holds its own copy of the expected value because it runs later, inside
    // DoModal, when this helper has long returned.
    auto okEnabled = [](bool expected) {
        return ScriptedUser::look(
            [expected](HWND dialog) { EXPECT_EQ(IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE, expected); });
    };
    auto status = [](std::u16string expected) {
        return ScriptedUser::look([expected](HWND dialog) {
            EXPECT_EQ(platform::ui::windowText(GetDlgItem(dialog, platform::ui::browseStatusId)), expected);
        });
    };
    auto user = uitest::strictUser();
    // The script follows one selection from refused to accepted. The start folder has no
    // build.xml, so OK is disabled and the status says so; typing the other folder must update
    // both before OK is clicked.
    user->expectDialog(
        {ScriptedUser::look([](HWND dialog) {
             EXPECT_EQ(platform::ui::windowText(dialog), u"Build folder");
             EXPECT_EQ(platform::ui::windowText(GetDlgItem(dialog, platform::ui::browseTitleId)), u"Open");
         }),
         okEnabled(false), status(u"No build here"), ScriptedUser::look([](HWND dialog) {
             // Selects the whole old path, so the typed one replaces it instead of being added to
             // it.
             SendDlgItemMessageW(dialog, platform::ui::browseFolderId, EM_SETSEL, 0, -1);
         }),
         ScriptedUser::typeInto(platform::ui::browseFolderId, platform::fromUtf8(folder.native("builds/one"))),
         okEnabled(true), status(u"A build folder"), ScriptedUser::click(IDOK)},
        u"Build folder");
    BuildFolderDialog dialog;
    dialog.m_strWindowTitle = u"Build folder";
    dialog.m_strSelDir = CString(platform::fromNative(folder.native("builds/empty")));
    dialog.m_bStatus = TRUE;
    EXPECT_TRUE(dialog.DoModal());
    EXPECT_EQ(dialog.m_strPath, CString(platform::fromNative(folder.native("builds/one"))));

    // Cancelled, and without a user: FALSE, the result untouched.
    user->expectDialog({ScriptedUser::click(IDCANCEL)});
    // A new dialog, so the empty m_strPath checked below cannot be left over from the accepted
    // run.
    CDirDialog plain;
    EXPECT_FALSE(plain.DoModal());
    user.reset();
    EXPECT_FALSE(plain.DoModal());
    EXPECT_TRUE(plain.m_strPath.IsEmpty());

    // A root that names nothing fails before the browser opens.
    CDirDialog rooted;
    rooted.m_strInitDir = CString(platform::fromNative(folder.native("nowhere")));
    EXPECT_FALSE(rooted.DoModal());
}

// The edit must end up with a folder and exactly one closing separator, whatever was dropped.
TEST(EditDirDrop, TakesTheFolderOfTheFirstDrop)
{
    ZelkTest::TempFolder folder;
    folder.write("images/boot.hex", "");
    folder.write("images/more/x.mbn", "");
    const std::u16string images = platform::fromNative(folder.native("images")) + u"\\";
    struct Row {
        const char* name;
        std::vector<std::string> dropped;
        std::u16string expected;
    };
    // A path that is no existing folder loses its last part: "images/more/gone.bin" gives
    // "images\more\" though the file is missing. With two files the second is ignored, so "more"
    // does not appear.
    const Row rows[] = {
        {"a file gives its folder", {folder.native("images/boot.hex")}, images},
        {"a folder gets its separator", {folder.native("images")}, images},
        {"a folder that has it keeps it", {folder.native("images") + "/"}, images},
        {"two files give the first's folder",
         {folder.native("images/boot.hex"), folder.native("images/more/x.mbn")},
         images},
        {"a missing file still gives its folder", {folder.native("images/more/gone.bin")}, images + u"more\\"},
    };
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CEditDirDrop edit;
        // Each row gets its own window, created to accept files and then subclassed, so no text
        // remains from the row before.
        ASSERT_TRUE(edit.SubclassWindow(CreateWindowExW(WS_EX_ACCEPTFILES, u"Edit", u"", WS_POPUP | WS_VISIBLE, 0, 0,
                                                        200, 20, nullptr, nullptr, nullptr, nullptr)));
        auto user = uitest::strictUser();
        user->dropFiles(edit.m_hWnd, row.dropped);
        // Messages are run between the drop and the reading, so that a posted drop has reached the
        // edit.
        uitest::pump();
        CString text;
        edit.GetWindowText(text);
        EXPECT_EQ(text.str(), row.expected);
        // Destroyed while the edit object still exists, before the next row makes a new window.
        edit.DestroyWindow();
    }
}

// A file dialog's stand-in for the hook: it answers CDM_GETSPEC and CDM_GETFILEPATH with the
// lengths a test sets.
LRESULT specLength = 0;
// Both lengths are globals because the window procedure below cannot reach a test's locals. They
// must be set before the notification is sent to the hook.
LRESULT pathLength = 0;
LRESULT fileDialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == CDM_GETSPEC) {
        return specLength;
    }
    if (message == CDM_GETFILEPATH) {
        return pathLength;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Calls the hook directly with made-up messages, in the order of a real dialog: start, selection
// change, end. No file dialog is opened.
TEST(FileDlg, TheHookGrowsToTheSelectionAnd260More)
{
    WNDCLASSW c{};
    c.lpfnWndProc = fileDialogProcedure;
    c.lpszClassName = u"FileDlgHookHost";
    RegisterClassW(&c);
    const HWND host = CreateWindowExW(0, u"FileDlgHookHost", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // The hook's window is a child of the host, as in an Explorer-style file dialog, where the
    // hook receives a child of the dialog itself. The property and the length queries belong to
    // the host.
    const HWND hook =
        CreateWindowExW(0, u"FileDlgHookHost", u"", WS_CHILD, 0, 0, 5, 5, host, nullptr, nullptr, nullptr);
    ASSERT_TRUE(host && hook);
    struct Row {
        LRESULT spec;
        LRESULT path;
        DWORD size;
    };
    // The new size is the larger length and 260, but never under the first 520. Lengths 10 and 200
    // would need 460, so 520 stays; 260 needs exactly 520; 261 gives 521; 300 gives 560; a path of
    // 700 gives 960.
    const Row rows[] = {{10, 200, 520}, {260, 260, 520}, {261, 100, 521}, {300, 0, 560}, {12, 700, 960}};
    for (const Row& row : rows) {
        Gui::FileDlg dialog(u"x", u"", u"");
        // The start message stores the dialog object on the host under "OFN", so that later
        // messages, which arrive without the object, can find it.
        EXPECT_EQ(Gui::FileDlg::HookProc(hook, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(dialog.m_ofn)), 0u);
        EXPECT_EQ(GetPropW(host, u"OFN"), reinterpret_cast<HANDLE>(&dialog));
        specLength = row.spec;
        pathLength = row.path;
        OFNOTIFYW notify{};
        notify.hdr.hwndFrom = host;
        notify.hdr.code = CDN_SELCHANGE;
        notify.lpOFN = dialog.m_ofn;
        EXPECT_EQ(Gui::FileDlg::HookProc(hook, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify)), 0u);
        EXPECT_EQ(dialog.m_ofn->nMaxFile, row.size) << row.spec << " " << row.path;
        dialog.m_ofn->lpstrFile[row.size - 1] = u'z'; // the whole buffer is there
        // The end message must remove the property: the host is shared by all rows, and a leftover
        // would point to a dialog that is destroyed at the end of the row.
        EXPECT_EQ(Gui::FileDlg::HookProc(hook, WM_DESTROY, 0, 0), 0u);
        EXPECT_EQ(GetPropW(host, u"OFN"), nullptr);
    }
    // Destroying the host also destroys the hook window, its child.
    DestroyWindow(host);
}

} // namespace GuiHelpersTest_test
