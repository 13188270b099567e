// The folder browser (ui/FolderBrowser.h) answered by the scripted user: the callback's
// messages, a validity check that enables OK, the root and start folders, and item lists.
#include "UiTest.h"

#include "ui/FolderBrowser.h"

#include "com/TaskMem.h"
#include "testing/TempFolder.h"
#include "win32/files/NativePath.h"
#include "win32/text/Utf8.h"

#include <filesystem>

namespace FolderBrowserTest_test {

using platform::ui::browseFolderId;
using platform::ui::browseStatusId;
using platform::ui::ScriptedUser;

// A browser's caller, the way a folder dialog class drives it: it selects its start folder and
// sets its caption at BFFM_INITIALIZED, and on each selection shows a status text and enables
// OK only for a folder that holds a "build.xml".
struct Caller {
    // The folder to select at the start, in the program's path form. When it is empty the callback
    // sends no selection.
    std::u16string start;
    std::vector<std::string> seen;
    // One path for each BFFM_SELCHANGED, in order; an item that has no path is recorded as an
    // empty text.
    std::vector<std::u16string> selections;

    // The browser takes a plain function pointer, so this is static and finds its object through
    // data, which is the lParam that SetUp stored in the BROWSEINFOW.
    static int callback(HWND window, UINT message, LPARAM lParam, LPARAM data)
    {
        auto& self = *reinterpret_cast<Caller*>(data);
        if (message == BFFM_INITIALIZED) {
            self.seen.push_back("initialized");
            if (!self.start.empty()) {
                // TRUE says that the lParam is a path text; with FALSE it would be read as an item
                // list.
                SendMessageW(window, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(self.start.c_str()));
            }
            SetWindowTextW(window, u"Choose the build folder");
        } else if (message == BFFM_SELCHANGED) {
            self.seen.push_back("selchanged");
            char16_t path[MAX_PATH];
            if (!SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path)) {
                // A failed lookup is turned into an empty path, so the code below reads a defined
                // text in either case.
                path[0] = 0;
            }
            self.selections.emplace_back(path);
            auto native = platform::toNative(path);
            // The conversion can fail, so its result is tested before its path is read. A failure
            // counts as a folder without a build.
            bool valid = native && std::filesystem::exists(native.path + "/build.xml");
            SendMessageW(window, BFFM_SETSTATUSTEXTW, 0,
                         reinterpret_cast<LPARAM>(valid ? u"A build folder" : u"No build here"));
            // The new state of OK travels in the lParam; the wParam is not used.
            SendMessageW(window, BFFM_ENABLEOK, 0, valid);
        }
        return 0;
    }
};

class FolderBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two folders that differ in the one thing the callback looks for: "one" holds a build.xml
        // and "empty" does not.
        folder.write("builds/one/build.xml", "<build/>");
        folder.write("builds/empty/readme.txt", "");
        info.hwndOwner = nullptr;
        info.pszDisplayName = display;
        info.lpszTitle = u"Select the folder of the build";
        // BIF_STATUSTEXT gives the dialog the status line that the callback writes to.
        info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS | BIF_STATUSTEXT;
        info.lpfn = &Caller::callback;
        // The browser gets only the address of the caller object, which as a member of the fixture
        // outlives each call.
        info.lParam = reinterpret_cast<LPARAM>(&caller);
    }
    std::u16string programPath(const std::string& name) const { return platform::fromNative(folder.native(name)); }
    // The path as the dialog's folder field shows and takes it, in native form. The API's answers
    // are compared with programPath instead.
    std::u16string typed(const std::string& name) const { return platform::fromUtf8(folder.native(name)); }

    ZelkTest::TempFolder folder;
    char16_t display[MAX_PATH]{};
    Caller caller;
    BROWSEINFOW info{};
    std::unique_ptr<ScriptedUser> user = uitest::strictUser();
};

TEST_F(FolderBrowser, TheValidityCallbackEnablesOk)
{
    caller.start = programPath("builds/empty");
    // The returned step runs later, inside SHBrowseForFolderW, when this lambda's own call has
    // long ended. It therefore captures the expected value by copy; a reference would dangle.
    auto okEnabled = [](bool expected) {
        return ScriptedUser::look(
            [expected](HWND dialog) { EXPECT_EQ(IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE, expected); });
    };
    auto status = [](std::u16string expected) {
        return ScriptedUser::look([expected](HWND dialog) {
            EXPECT_EQ(platform::ui::windowText(GetDlgItem(dialog, browseStatusId)), expected);
        });
    };
    // The first look proves that the callback has already run: the caption is the one it set, and
    // the field holds the start folder it selected.
    user->expectDialog({ScriptedUser::look([&](HWND dialog) {
                            EXPECT_EQ(platform::ui::windowText(dialog), u"Choose the build folder");
                            EXPECT_EQ(platform::ui::windowText(GetDlgItem(dialog, platform::ui::browseTitleId)),
                                      u"Select the folder of the build");
                            EXPECT_EQ(platform::ui::windowText(GetDlgItem(dialog, browseFolderId)),
                                      typed("builds/empty"));
                        }),
                        okEnabled(false), status(u"No build here"), ScriptedUser::look([](HWND dialog) {
                            // With the whole text selected, the first typed character replaces the
                            // start path. Otherwise the new path would be mixed into the old one.
                            SendDlgItemMessageW(dialog, browseFolderId, EM_SETSEL, 0, -1); // all of it
                        }),
                        ScriptedUser::typeInto(browseFolderId, typed("builds/one")), okEnabled(true),
                        status(u"A build folder"), ScriptedUser::click(IDOK)},
                       u"Choose the build folder");
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    ASSERT_NE(chosen, nullptr);
    char16_t path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListW(chosen, path));
    EXPECT_EQ(std::u16string(path), programPath("builds/one"));
    // The display buffer receives only the folder's own name, without its path.
    EXPECT_EQ(std::u16string(display), u"one");
    // The returned item list belongs to the caller and is freed through the shell's allocator. The
    // allocator is itself a counted reference and is released afterwards.
    IMalloc* allocator = nullptr;
    ASSERT_EQ(SHGetMalloc(&allocator), S_OK);
    allocator->Free(chosen);
    allocator->Release();

    // The start folder was selected first; typing selected each folder on the way that exists,
    // and passed over the texts that name none.
    EXPECT_EQ(caller.seen.front(), "initialized");
    // There must be at least the start folder and the final one before the two ends are compared.
    ASSERT_GE(caller.selections.size(), 2u);
    EXPECT_EQ(caller.selections.front(), programPath("builds/empty"));
    EXPECT_EQ(caller.selections.back(), programPath("builds/one"));
    for (const std::u16string& selection : caller.selections) {
        EXPECT_FALSE(selection.empty());
    }
}

TEST_F(FolderBrowser, CancelAndNoUserAnswerNull)
{
    user->expectDialog({ScriptedUser::click(IDCANCEL)});
    EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
    user.reset();
    EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
    // Each call initialises the browser once, even with nobody to answer. As the start folder is
    // empty, no selection is reported in either run.
    EXPECT_EQ(caller.seen, (std::vector<std::string>{"initialized", "initialized"}));
}

TEST_F(FolderBrowser, TheDesktopParsesPathsIntoItemLists)
{
    IShellFolder* desktop = nullptr;
    ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    std::u16string name = programPath("builds/one");
    PIDLIST_RELATIVE list = nullptr;
    ULONG eaten = 0;
    // Used in both directions: going in, the attributes asked about; coming back, those of them
    // that the item has. A folder on disk has both.
    ULONG attributes = SFGAO_FOLDER | SFGAO_FILESYSTEM;
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, name.data(), &eaten, &list, &attributes), S_OK);
    EXPECT_EQ(eaten, name.size());
    EXPECT_EQ(attributes, SFGAO_FOLDER | SFGAO_FILESYSTEM);
    char narrow[MAX_PATH];
    // The list is relative to the desktop, the root of the shell's names, so it can be used as an
    // absolute list here and as the browser's root below.
    ASSERT_TRUE(SHGetPathFromIDListA(list, narrow));
    EXPECT_EQ(platform::fromAnsi(narrow), name);

    // The root of the browser: OK is enabled for it at once.
    info.pidlRoot = list;
    // Without a callback nothing disables OK, and the root counts as the selection, so a single
    // click answers it.
    info.lpfn = nullptr;
    user->expectDialog({ScriptedUser::click(IDOK)});
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    char16_t path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListW(chosen, path));
    EXPECT_EQ(std::u16string(path), name);
    CoTaskMemFree(chosen);
    // Freed only now because the browser's root pointed at this list during the call above.
    ILFree(list);

    std::u16string missing = programPath("builds/none");
    // The out pointer still holds the list freed above, so the null check that follows shows that
    // a failure clears it. The two null arguments are optional results.
    EXPECT_EQ(desktop->ParseDisplayName(nullptr, nullptr, missing.data(), nullptr, &list, nullptr),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(list, nullptr);
    // The desktop itself has no path; a long path does not fit MAX_PATH.
    ITEMIDLIST empty{};
    // A zeroed ITEMIDLIST is a list with no items, which stands for the desktop. The buffer starts
    // with "x" to prove that the failed call writes an empty text.
    char16_t none[MAX_PATH] = u"x";
    EXPECT_FALSE(SHGetPathFromIDListW(&empty, none));
    EXPECT_EQ(none[0], u'\0');
    desktop->Release();
}

} // namespace FolderBrowserTest_test
