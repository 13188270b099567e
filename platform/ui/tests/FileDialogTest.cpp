// The open and save dialogs (ui/FileDialogs.h) answered by the scripted user: filters, the
// hook's messages, the checks of the flags, cancel, and the answer in the program's path form.
#include "UiTest.h"

#include "ui/FileDialogs.h"
#include "ui/MessageBox.h"

#include "testing/TempFolder.h"
#include "win32/files/NativePath.h"
#include "win32/text/Utf8.h"

namespace FileDialogTest_test {

using platform::ui::ScriptedUser;

// What the hook saw, in order: messages and notification codes, and the length of the typed
// file name that CDM_GETSPEC answered.
struct HookLog {
    std::vector<std::string> seen;
    // The class of the hook window's parent, read at WM_INITDIALOG. The open test expects
    // "#32770", the system's dialog class, which shows that the hook gets a child of the dialog
    // and not the dialog itself.
    std::u16string parentClass;
    LRESULT typedNameLength = 0;
    // The lParam of WM_INITDIALOG, which is the address of the caller's OPENFILENAMEW. Later
    // notifications are checked against it.
    LPARAM initParam = 0;
};
// The hook is a plain function and has no object of its own, so it reaches the running test's log
// through this pointer. SetUp sets it and TearDown clears it; the hook reads it without a null
// check, so a dialog with a hook may run only between the two.
HookLog* hookLog = nullptr;

// Records each message of interest and returns 0 for all of them, which leaves the default
// handling in place. For CDN_FILEOK, 0 accepts the chosen file.
UINT_PTR hook(HWND window, UINT message, WPARAM, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        hookLog->seen.push_back("init");
        hookLog->parentClass = platform::ui::className(GetParent(window));
        hookLog->initParam = lParam;
        break;
    case WM_NOTIFY: {
        auto* note = reinterpret_cast<OFNOTIFYW*>(lParam);
        // With OFN_EXPLORER the hook's window is a child of the dialog, so notifications come from
        // the parent, and CDM_ messages have to be sent to the parent too.
        EXPECT_EQ(note->hdr.hwndFrom, GetParent(window));
        EXPECT_EQ(note->lpOFN, reinterpret_cast<OPENFILENAMEW*>(hookLog->initParam));
        if (note->hdr.code == CDN_SELCHANGE) {
            hookLog->seen.push_back("selchange");
            // A null buffer of size 0 asks only for the length needed, with the NUL. Each change
            // overwrites the value, so the length of the final name remains.
            hookLog->typedNameLength = SendMessageW(GetParent(window), CDM_GETSPEC, 0, 0);
        } else if (note->hdr.code == CDN_INITDONE) {
            hookLog->seen.push_back("initdone");
        } else if (note->hdr.code == CDN_FILEOK) {
            hookLog->seen.push_back("fileok");
        } else if (note->hdr.code == CDN_TYPECHANGE) {
            hookLog->seen.push_back("typechange");
        }
        break;
    }
    case WM_DESTROY: hookLog->seen.push_back("destroy"); break;
    default: break;
    }
    return 0;
}

// "A|b|" with every "|" a NUL.
std::u16string filterList(std::u16string text)
{
    std::replace(text.begin(), text.end(), u'|', u'\0');
    return text;
}

class FileDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.write("images/phone.hex", "x");
        folder.write("images/other.mbn", "y");
        // Three pairs of label and pattern. The last "||" becomes two NULs: one ends the last
        // pattern and the other ends the list.
        filters = filterList(u"Phone Images (.hex,.hxb)|*.hex;*.hxb|Binary files (*.mbn)|*.mbn|All Files (*.*)|*.*||");
        record.lStructSize = sizeof record;
        record.lpstrFilter = filters.c_str();
        // The buffer starts zeroed, so no file name is proposed. The size on the next line counts
        // characters, not bytes, and must match the array's length.
        record.lpstrFile = file;
        record.nMaxFile = 520;
        record.lpstrDefExt = u"hex";
        record.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ENABLEHOOK;
        record.lpfnHook = hook;
        hookLog = &log;
    }
    void TearDown() override { hookLog = nullptr; }

    ZelkTest::TempFolder folder;
    std::u16string filters;
    char16_t file[520]{};
    OPENFILENAMEW record{};
    HookLog log;
    // Declared last, so it is destroyed first, while the record, the log and the folder still
    // exist. Tests reset it early to run a dialog with nobody to answer.
    std::unique_ptr<ScriptedUser> user = uitest::strictUser();

    // The answer's form of a file in the folder.
    std::u16string programPath(const std::string& name) const { return platform::fromNative(folder.native(name)); }
};

TEST_F(FileDialogs, OpenShowsTheFiltersTellsTheHookAndAnswersTheProgramsPath)
{
    // The name is typed as a native path and without its extension, although only "phone.hex"
    // exists. The dialog therefore has to add the default extension before OFN_FILEMUSTEXIST can
    // be met.
    std::u16string typed = platform::fromUtf8(folder.native("images/phone"));
    user->expectDialog({ScriptedUser::look([&](HWND dialog) {
                            EXPECT_EQ(platform::ui::windowText(dialog), u"Open");
                            HWND types = GetDlgItem(dialog, cmb1);
                            EXPECT_EQ(SendMessageW(types, CB_GETCOUNT, 0, 0), 3);
                            EXPECT_EQ(SendMessageW(types, CB_GETCURSEL, 0, 0), 0);
                        }),
                        ScriptedUser::chooseComboItem(cmb1, 1), ScriptedUser::typeInto(edt1, typed),
                        ScriptedUser::click(IDOK)},
                       u"Open");
    ASSERT_TRUE(GetOpenFileNameW(&record));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    // The default extension was added; the answer is the program's form of the Linux path.
    EXPECT_EQ(std::u16string(file), programPath("images/phone.hex"));
    std::u16string answer(file);
    // Both offsets index the answer buffer: one points at the first character after the last
    // separator, the other just past the dot.
    EXPECT_EQ(answer.substr(record.nFileOffset), u"phone.hex");
    EXPECT_EQ(answer.substr(record.nFileExtension), u"hex");
    // The filter index counts from 1 while the combo box counts from 0, so choosing item 1 gives
    // 2.
    EXPECT_EQ(record.nFilterIndex, 2u);

    // A guard for the indexing below, which reads the first four entries and the second from last.
    ASSERT_GE(log.seen.size(), 5u);
    EXPECT_EQ(log.seen[0], "init");
    EXPECT_EQ(log.seen[1], "initdone");
    EXPECT_EQ(log.seen[2], "typechange");
    EXPECT_EQ(log.seen[3], "selchange"); // one per typed character
    EXPECT_EQ(std::count(log.seen.begin(), log.seen.end(), "selchange"), static_cast<ptrdiff_t>(typed.size()));
    EXPECT_EQ(log.seen[log.seen.size() - 2], "fileok");
    EXPECT_EQ(log.seen.back(), "destroy");
    EXPECT_EQ(log.typedNameLength, 6); // "phone" and its NUL
    EXPECT_EQ(log.initParam, reinterpret_cast<LPARAM>(&record));
    EXPECT_EQ(log.parentClass, u"#32770");
}

TEST_F(FileDialogs, AMissingFileIsRefusedAsAPersonWouldBeAndCancelAnswersFalse)
{
    // The first OK is refused by the message box and leaves the dialog open, so the script needs
    // the Cancel click to end it. The box is answered while the dialog's own steps are still
    // running.
    user->expectDialog({ScriptedUser::typeInto(edt1, platform::fromUtf8(folder.native("images/missing.hex"))),
                        ScriptedUser::click(IDOK), ScriptedUser::click(IDCANCEL)});
    user->expectMessageBox(IDOK, u"File not found.");
    EXPECT_FALSE(GetOpenFileNameW(&record));
    // The return value is FALSE for both a cancel and an error; only a code of 0 tells that it was
    // a cancel.
    EXPECT_EQ(CommDlgExtendedError(), 0u); // a cancel
    EXPECT_EQ(file[0], u'\0');

    // A script that gives a forbidden answer without expecting the refusal fails.
    user.reset();
    // This user reports to a list instead of failing the test, so the complaint itself can be
    // checked.
    std::vector<std::string> failures;
    ScriptedUser careless([&](const std::string& why) { failures.push_back(why); });
    // Here the folder is missing and not just the file, so the refusal names the folder. No
    // message box is expected in the script, and that is what makes it fail.
    careless.expectDialog(
        {ScriptedUser::typeInto(edt1, platform::fromUtf8(folder.native("nowhere/x.hex"))), ScriptedUser::click(IDOK)});
    EXPECT_FALSE(GetOpenFileNameW(&record));
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures[0].find("unexpected message box"), std::string::npos);
    EXPECT_NE(failures[0].find("The folder does not exist."), std::string::npos);
}

TEST_F(FileDialogs, SaveAsksBeforeReplacingAndTakesANewName)
{
    // OFN_FILEMUSTEXIST is left out because a save may name a new file. The hook flag is dropped
    // together with the hook pointer.
    record.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    record.lpfnHook = nullptr;
    record.lpstrTitle = u"Save the backup";
    record.lpstrInitialDir = nullptr;
    std::u16string existing = programPath("images");
    // The record keeps only a pointer to this text, so the string must live until the dialog
    // returns. The bare names typed below are resolved against this folder.
    std::u16string initialDir = existing;
    record.lpstrInitialDir = initialDir.c_str();
    // The first OK meets an existing file, and the answer No returns to the dialog with the name
    // still in the field. Three backspaces then turn "other.mbn" into "other.", and "bak"
    // completes "other.bak". That name has an extension, so the default "hex" is not added.
    user->expectDialog({ScriptedUser::typeInto(edt1, u"other.mbn"), ScriptedUser::click(IDOK),
                        ScriptedUser::typeInto(edt1, u"\b\b\bbak"), ScriptedUser::click(IDOK)},
                       u"Save the backup");
    user->expectMessageBox(IDNO, u"other.mbn already exists.");
    ASSERT_TRUE(GetSaveFileNameW(&record));
    EXPECT_EQ(std::u16string(file), programPath("images/other.bak"));
}

TEST_F(FileDialogs, WithoutAUserTheyCancelAtOnce)
{
    // With no user the calls return at once instead of waiting for input, and they report a
    // cancel, not an error.
    user.reset();
    EXPECT_FALSE(GetOpenFileNameW(&record));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_FALSE(GetSaveFileNameW(&record));
}

TEST_F(FileDialogs, FailuresAnswerTheirCodes)
{
    struct Case {
        const char* what;
        std::function<void(OPENFILENAMEW&)> change;
        DWORD error;
    } cases[] = {
        {"a size that is neither", [](OPENFILENAMEW& r) { r.lStructSize = 76 + 1; }, CDERR_STRUCTSIZE},
        {"no file buffer", [](OPENFILENAMEW& r) { r.lpstrFile = nullptr; }, CDERR_INITIALIZATION},
        {"a hook flag without a hook", [](OPENFILENAMEW& r) { r.lpfnHook = nullptr; }, CDERR_NOHOOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case spoils one field of a fresh copy, so the expected code can come only from that
        // field and the fixture's record stays valid for the steps below.
        OPENFILENAMEW changed = record;
        c.change(changed);
        EXPECT_FALSE(GetOpenFileNameW(&changed));
        EXPECT_EQ(CommDlgExtendedError(), c.error);
    }
    // The older record size is taken.
    record.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
    // The hook pointer stays set; without its flag it is not used.
    record.Flags &= ~OFN_ENABLEHOOK;
    record.nMaxFile = 8; // too small for the answer: its first character holds the size needed
    std::u16string typed = platform::fromUtf8(folder.native("images/phone.hex"));
    user->expectDialog({ScriptedUser::typeInto(edt1, typed), ScriptedUser::click(IDOK)});
    EXPECT_FALSE(GetOpenFileNameW(&record));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    // The needed size counts the terminating NUL, hence the 1 added to the path's length.
    EXPECT_EQ(static_cast<size_t>(file[0]), programPath("images/phone.hex").size() + 1);
}

TEST_F(FileDialogs, TheNarrowFormConvertsItsTexts)
{
    std::string narrowFilters = "Hex\0*.hex\0\0";
    // The length is given because assigning from a plain C string would stop at the first NUL and
    // keep just "Hex". The ten characters are 3 + 1 + 5 + 1, and the NUL that c_str() adds at the
    // end closes the list.
    narrowFilters.assign("Hex\0*.hex\0", 10);
    char narrow[260] = "";
    OPENFILENAMEA a{};
    a.lStructSize = sizeof a;
    a.lpstrFilter = narrowFilters.c_str();
    a.lpstrFile = narrow;
    a.nMaxFile = 260;
    a.Flags = OFN_FILEMUSTEXIST;
    // The two escaped bytes are the UTF-8 form of a single letter, a with two dots. A name outside
    // ASCII shows whether the text is converted or merely copied byte by byte.
    folder.write("K\xC3\xA4se.hex", "z");
    user->expectDialog({ScriptedUser::typeInto(edt1, platform::fromUtf8(folder.native("K\xC3\xA4se.hex"))),
                        ScriptedUser::click(IDOK)});
    ASSERT_TRUE(GetOpenFileNameA(&a));
    // The answer arrives in the ANSI code page, not in UTF-8, so it is converted back with
    // fromAnsi before the comparison.
    EXPECT_EQ(platform::fromAnsi(narrow), programPath("K\xC3\xA4se.hex"));
}

} // namespace FileDialogTest_test
