// The shell's services for windows (ui/Shell.h): dropped files, program icons and the cursor.
#include "UiTest.h"

#include "ui/Shell.h"

#include "testing/TempFolder.h"
#include "win32/NativePath.h"

#include <sys/stat.h>

namespace {

using namespace platform::ui;

TEST(FileDrops, GoToTheNearestWindowThatTakesThemWithTheirPathsAndPoint)
{
    uitest::RecordingWindow parent;
    HWND edit = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE, 100, 40, 200, 20, parent.window, nullptr,
                                nullptr, nullptr);
    auto user = uitest::strictUser();
    EXPECT_NONFATAL_FAILURE(user->dropFiles(edit, {"/tmp/a.hex"}), "no window there takes dropped files");

    DragAcceptFiles(parent.window, TRUE);
    EXPECT_EQ(GetWindowLongW(parent.window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, LONG(WS_EX_ACCEPTFILES));
    user->dropFiles(edit, {"/tmp/images/K\xC3\xA4se.hex", "/tmp/images/b.mbn"});
    uitest::pump();
    auto dropped = std::find_if(parent.seen.begin(), parent.seen.end(),
                                [](const uitest::Seen& s) { return s.message == WM_DROPFILES; });
    ASSERT_NE(dropped, parent.seen.end()); // the parent took it for its edit
    auto drop = reinterpret_cast<HDROP>(dropped->wParam);

    struct Case {
        UINT index;
        std::u16string path; // empty: none
    } cases[] = {{0, u"\\tmp\\images\\K\u00e4se.hex"}, {1, u"\\tmp\\images\\b.mbn"}, {2, u""}};
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(DragQueryFileW(drop, c.index, nullptr, 0), c.path.size());
        char16_t wide[260] = u"x";
        EXPECT_EQ(DragQueryFileW(drop, c.index, wide, 260), c.path.size());
        if (!c.path.empty()) {
            EXPECT_EQ(std::u16string(wide), c.path);
            char narrow[260];
            DragQueryFileA(drop, c.index, narrow, 260);
            EXPECT_EQ(platform::fromAnsi(narrow), c.path);
        }
    }
    char16_t cut[6];
    EXPECT_EQ(DragQueryFileW(drop, 1, cut, 6), 5u);
    EXPECT_EQ(std::u16string(cut), u"\\tmp\\");
    POINT point{};
    EXPECT_TRUE(DragQueryPoint(drop, &point));
    EXPECT_EQ(point.x, 200); // the edit's centre in the parent's client area
    EXPECT_EQ(point.y, 50);
    DragFinish(drop);
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 0u); // ended
    EXPECT_FALSE(DragQueryPoint(drop, &point));

    DragAcceptFiles(parent.window, FALSE);
    EXPECT_NONFATAL_FAILURE(user->dropFiles(edit, {"/tmp/a.hex"}), "no window there takes dropped files");
}

TEST(ProgramIcons, AProgramFileGivesTheApplicationIconAndOthersNone)
{
    ZelkTest::TempFolder folder;
    folder.write("tool", "#!/bin/sh\n");
    chmod(folder.native("tool").c_str(), 0755);
    folder.write("notes.txt", "text");
    struct Case {
        std::string name;
        UINT index;
        HICON icon;
    } cases[] = {
        {"tool", 0, LoadIconW(nullptr, IDI_APPLICATION)},
        {"tool", 1, nullptr},
        {"tool", 0xFFFFFFFF, reinterpret_cast<HICON>(1)}, // one icon
        {"notes.txt", 0, reinterpret_cast<HICON>(1)},     // not a program file
        {"notes.txt", 0xFFFFFFFF, nullptr},
        {"missing", 0, reinterpret_cast<HICON>(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.index));
        std::u16string path = platform::fromNative(folder.native(c.name));
        EXPECT_EQ(ExtractIconW(nullptr, path.c_str(), c.index), c.icon);
        EXPECT_EQ(ExtractIconA(nullptr, platform::toAnsi(path).c_str(), c.index), c.icon);
    }
}

TEST(Cursor, SetCursorAnswersThePreviousShape)
{
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    HCURSOR before = SetCursor(arrow);
    EXPECT_EQ(SetCursor(wait), arrow);
    EXPECT_EQ(GetCursor(), wait);
    EXPECT_EQ(SetCursor(before), wait);
}

} // namespace
