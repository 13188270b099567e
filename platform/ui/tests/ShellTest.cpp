// The shell's services for windows (ui/Shell.h): dropped files, program icons and the cursor.
#include "UiTest.h"

#include "ui/Shell.h"

#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"
#include "win32/files/NativePath.h"

#include <filesystem>
#include <png.h>
#include <sys/stat.h>

namespace ShellTest_test {

using namespace platform::ui;

// The tests run the shell functions against live windows and files on disk. A drop on a child
// window climbs to a parent that accepts files, arrives there as WM_DROPFILES, and its handle
// answers queries until DragFinish. The icon test lays out programs and PNG files in a temporary
// folder, points the icon search at it through the XDG variables, and compares size and colour of
// what comes back. The cursor test swaps shapes and restores the one it found.
TEST(FileDrops, GoToTheNearestWindowThatTakesThemWithTheirPathsAndPoint)
{
    uitest::RecordingWindow parent;
    HWND edit = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE, 100, 40, 200, 20, parent.window, nullptr,
                                nullptr, nullptr);
    auto user = uitest::strictUser();
    // Neither the edit nor its parent accepts files yet, so the drop must raise a test failure
    // with this text, which the macro consumes.
    EXPECT_NONFATAL_FAILURE(user->dropFiles(edit, {"/tmp/a.hex"}), "no window there takes dropped files");

    DragAcceptFiles(parent.window, TRUE);
    EXPECT_EQ(GetWindowLongW(parent.window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, LONG(WS_EX_ACCEPTFILES));
    // The two escaped bytes are one character in UTF-8. The expected path holds it as one UTF-16
    // unit, so the lengths compared below count units, not bytes.
    user->dropFiles(edit, {"/tmp/images/K\xC3\xA4se.hex", "/tmp/images/b.mbn"});
    uitest::pump();
    auto dropped = std::find_if(parent.seen.begin(), parent.seen.end(),
                                [](const uitest::Seen& s) { return s.message == WM_DROPFILES; });
    ASSERT_NE(dropped, parent.seen.end()); // the parent took it for its edit
    auto drop = reinterpret_cast<HDROP>(dropped->wParam);

    // Two files were dropped, so index 2 is past the end and must give length 0 with and without a
    // buffer.
    struct Case {
        UINT index;
        std::u16string path; // empty: none
    } cases[] = {{0, u"\\tmp\\images\\K\u00e4se.hex"}, {1, u"\\tmp\\images\\b.mbn"}, {2, u""}};
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // A null buffer asks for the length, which leaves out the terminating null.
        EXPECT_EQ(DragQueryFileW(drop, c.index, nullptr, 0), c.path.size());
        char16_t wide[260] = u"x";
        EXPECT_EQ(DragQueryFileW(drop, c.index, wide, 260), c.path.size());
        if (!c.path.empty()) {
            EXPECT_EQ(std::u16string(wide), c.path);
            char narrow[260];
            DragQueryFileA(drop, c.index, narrow, 260);
            // The narrow path is converted back before comparing, so the expectation does not
            // depend on how the ANSI form encodes the umlaut.
            EXPECT_EQ(platform::fromAnsi(narrow), c.path);
        }
    }
    // Six units hold five characters and the terminator, so the path is cut after the second
    // backslash and the answer is the 5 copied, not the full length.
    char16_t cut[6];
    EXPECT_EQ(DragQueryFileW(drop, 1, cut, 6), 5u);
    EXPECT_EQ(std::u16string(cut), u"\\tmp\\");
    POINT point{};
    EXPECT_TRUE(DragQueryPoint(drop, &point));
    // The edit lies at 100,40 and is 200 by 20, so its centre is 100 + 100 = 200 across and 40 +
    // 10 = 50 down.
    EXPECT_EQ(point.x, 200); // the edit's centre in the parent's client area
    EXPECT_EQ(point.y, 50);
    DragFinish(drop);
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 0u); // ended
    EXPECT_FALSE(DragQueryPoint(drop, &point));

    DragAcceptFiles(parent.window, FALSE);
    EXPECT_NONFATAL_FAILURE(user->dropFiles(edit, {"/tmp/a.hex"}), "no window there takes dropped files");
}

// A PNG image of one colour (0xAARRGGBB).
void writePng(const std::string& file, int width, int height, uint32_t colour)
{
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    // On a little-endian machine a 0xAARRGGBB integer lies in memory as blue, green, red, alpha,
    // which is this format.
    png.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels(static_cast<size_t>(width * height), colour);
    // A failed assertion leaves this helper but not the calling test, which goes on without the
    // image.
    ASSERT_TRUE(png_image_write_to_file(&png, file.c_str(), 0, pixels.data(), 0, nullptr)) << png.message;
}

// Writes a one-line script and sets its execute bits. The file notes.txt below gets neither and
// stands for a file that is no program.
void writeProgram(const ZelkTest::TempFolder& folder, const std::string& name)
{
    folder.write(name, "#!/bin/sh\n");
    ASSERT_EQ(chmod(folder.native(name).c_str(), 0755), 0);
}

TEST(ProgramIcons, AProgramsIconIsThePngBesideItElseItsThemeIcon)
{
    ZelkTest::TempFolder folder;
    ZelkTest::ScopedEnv home("XDG_DATA_HOME", folder.native("home"));
    // The search must get past a folder that does not exist and a relative entry before it reaches
    // the share folder, which holds the theme icons.
    ZelkTest::ScopedEnv dirs("XDG_DATA_DIRS", folder.native("missing") + ":relative:" + folder.native("share"));
    const std::string theme = folder.native("share/icons/hicolor/");
    folder.write("home/icons/hicolor/16x16/apps/other.png", "not this one");

    writeProgram(folder, "beside");
    writePng(folder.native("beside.png"), 4, 2, 0xFFFF0000);
    // Green here against red beside the program, so the colour tells which file was taken.
    writePng(theme + "16x16/apps/beside.png", 2, 2, 0xFF00FF00); // the file beside comes first

    writeProgram(folder, "themed");
    writePng(theme + "8x8/apps/themed.png", 8, 8, 0xFF0000FF);
    writePng(theme + "32x32/apps/themed.png", 32, 32, 0xFF00FF00);
    writePng(theme + "22x22/apps/themed.png", 22, 22, 0x8000FFFF); // nearest 16 from above
    // This image is 16 pixels wide, yet the 22-pixel one is expected: the folder with a scale
    // suffix must not count as the 16-pixel size.
    writePng(theme + "16x16@2/apps/themed.png", 16, 16, 0xFF000000);

    writeProgram(folder, "small");
    writePng(theme + "8x8/apps/small.png", 8, 8, 0xFF0000FF);
    writePng(theme + "4x4/apps/small.png", 4, 4, 0xFF000000); // below 16: the largest first

    writeProgram(folder, "damaged");
    // The file starts with the PNG signature but cannot be decoded, so the search must go on to
    // the theme's icon instead of giving up.
    folder.write("damaged.png", "\x89PNG\r\n\x1a\n but no image");
    writePng(theme + "48x48/apps/damaged.png", 48, 48, 0xFF123456);

    writeProgram(folder, "plain");
    folder.write("notes.txt", "text");
    // An image beside a file that is no program must not turn the answer into an icon.
    writePng(folder.native("notes.txt.png"), 2, 2, 0xFFFF0000);

    struct Case {
        std::string name;
        int answer; // 0: null, 1: "no program", 2: an icon
        int width;
        uint32_t colour;
    } cases[] = {
        {"beside", 2, 4, 0xFFFF0000}, {"themed", 2, 22, 0x8000FFFF},
        {"small", 2, 8, 0xFF0000FF},  {"damaged", 2, 48, 0xFF123456},
        {"plain", 0, 0, 0},           {"notes.txt", 1, 0, 0},
        {"missing", 1, 0, 0},
    };
    // Taken before the loop and compared after it, so an icon left behind by any call, including
    // the failing ones, shows as a difference.
    const int objects = gdiObjectCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string path = platform::fromNative(folder.native(c.name));
        for (HICON icon :
             {ExtractIconW(nullptr, path.c_str(), 0), ExtractIconA(nullptr, platform::toAnsi(path).c_str(), 0)}) {
            if (c.answer < 2) {
                // The answers 0 and 1 are bare handle values, not icons, so there is nothing to
                // inspect or destroy.
                EXPECT_EQ(icon, reinterpret_cast<HICON>(static_cast<uintptr_t>(c.answer)));
                continue;
            }
            Image image;
            ASSERT_TRUE(imageInfo(reinterpret_cast<HANDLE>(icon), image));
            EXPECT_EQ(image.kind, ImageKind::icon);
            EXPECT_EQ(image.width, c.width);
            // The image beside its program is the one that is not square, 4 by 2, which would
            // expose swapped sides.
            EXPECT_EQ(image.height, c.width == 4 ? 2 : c.width);
            ASSERT_EQ(image.pixels.size(), static_cast<size_t>(image.width * image.height));
            EXPECT_EQ(image.pixels.front(), c.colour);
            EXPECT_EQ(image.pixels.back(), c.colour);
            EXPECT_TRUE(DestroyIcon(icon)); // the caller's own
            EXPECT_FALSE(imageInfo(reinterpret_cast<HANDLE>(icon), image));
        }
        // The count of icons, and no icon at another index.
        EXPECT_EQ(ExtractIconW(nullptr, path.c_str(), 0xFFFFFFFF),
                  reinterpret_cast<HICON>(static_cast<uintptr_t>(c.answer == 2 ? 1 : 0)));
        // Index 1 is past the single icon, so a program gives null, while a file that is no
        // program still gives 1.
        EXPECT_EQ(ExtractIconW(nullptr, path.c_str(), 1),
                  reinterpret_cast<HICON>(static_cast<uintptr_t>(c.answer == 1 ? 1 : 0)));
    }
    EXPECT_EQ(gdiObjectCount(), objects);
}

TEST(Cursor, SetCursorAnswersThePreviousShape)
{
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    HCURSOR before = SetCursor(arrow);
    EXPECT_EQ(SetCursor(wait), arrow);
    EXPECT_EQ(GetCursor(), wait);
    // Puts back the shape found at the start, so the test leaves the cursor as it was.
    EXPECT_EQ(SetCursor(before), wait);
}

} // namespace ShellTest_test
