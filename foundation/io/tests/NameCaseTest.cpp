// Names that differ only in case are one name everywhere (win32/text/NameCase.h): as registry keys
// and values, in file searches, as window titles and as paths, all four give the same answer.
#include "System/Path.h"

#include "testing/TempFolder.h"
#include "win32/files/FileSystem.h"
#include "win32/registry/Registry.h"
#include "win32/sync/Handle.h"
#include "win32/text/NameCase.h"
#include "win32/windows/Window.h"

#include <gtest/gtest.h>

#include <string>

namespace NameCaseTest_test {

// The helpers below create something under the spelling a and look it up under b; same is the
// answer that each of them must give.
struct Names {
    const char* what;
    std::u16string a;
    std::u16string b;
    bool same;
};

// The rows marked false catch a comparison that folds too much, such as sharp s matching SS.
// Lower-casing alone would fail the micro sign row: capital 039C becomes 03BC, not 00B5. The row
// above the BMP compares the surrogate pairs D801 DC28 and D801 DC00, which a folding of single
// char16_t units would call different.
const Names names[] = {
    {"Latin", u"\u00E9t\u00E9 \u0175\u00FF", u"\u00C9T\u00C9 \u0174\u0178", true},
    {"Latin long s", u"\u017Fo", u"SO", true},
    {"Latin sharp s", u"\u00DF", u"\u1E9E", true},
    {"Latin sharp s is no double s", u"\u00DF", u"SS", false},
    {"Kelvin sign", u"\u212A", u"k", true},
    {"Greek accented", u"\u03AC\u03AD\u03AE\u03AF\u03CC\u03CD\u03CE\u03CA",
     u"\u0386\u0388\u0389\u038A\u038C\u038E\u038F\u03AA", true},
    {"Greek final sigma", u"\u03C3\u03C2", u"\u03A3\u03A3", true},
    {"micro sign and mu", u"\u00B5", u"\u039C", true},
    {"mu", u"\u03BC", u"\u039C", true},
    {"Cyrillic", u"\u0434\u043E\u043C \u0451\u0457", u"\u0414\u041E\u041C \u0401\u0407", true},
    {"Cyrillic beyond the basic letters", u"\u0463\u0491\u04CF\u04D1", u"\u0462\u0490\u04C0\u04D0", true},
    {"Cyrillic is not Latin", u"\u0435", u"e", false},
    {"dotless i is not I", u"\u0131", u"I", false},
    {"dotless i is not i", u"\u0131", u"i", false},
    {"dotted capital I is not i", u"\u0130", u"i", false},
    {"dotless i is itself", u"x\u0131", u"X\u0131", true},
    {"above the BMP", u"\U00010428", u"\U00010400", true},
    {"other letters", u"ab", u"aB_", false},
};

// Row 0 works below key A, row 1 below key B and so on, so that a name made for one row cannot
// answer for another. The keys are left in place; RegCreateKeyExW also opens a key that exists, so
// creating it again succeeds.
bool registryKeySame(size_t row, const Names& n)
{
    const std::u16string base = u"Software\\NameCaseTest\\" + std::u16string(1, char16_t(u'A' + row)) + u"\\";
    HKEY key = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, (base + n.a).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(key);
    // Opening does not create, so success means that b led to the key made as a. It also yields a
    // second handle, which has to be closed.
    const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, (base + n.b).c_str(), 0, KEY_READ, &key);
    if (opened == ERROR_SUCCESS) {
        RegCloseKey(key);
    }
    return opened == ERROR_SUCCESS;
}

bool registryValueSame(size_t row, const Names& n)
{
    const std::u16string base = u"Software\\NameCaseTest\\Values" + std::u16string(1, char16_t(u'A' + row));
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(key, n.a.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
              ERROR_SUCCESS);
    // With no buffers passed, the query only tells whether a value of that name exists.
    const LSTATUS found = RegQueryValueExW(key, n.b.c_str(), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return found == ERROR_SUCCESS;
}

// The new folder holds just this one file, so a hit cannot come from another row.
bool fileSearchSame(size_t row, const Names& n)
{
    ZelkTest::TempFolder folder;
    const std::u16string file = folder.windows() + u"\\" + n.a;
    HANDLE created = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    EXPECT_NE(created, INVALID_HANDLE_VALUE) << row;
    CloseHandle(created);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder.windows() + u"\\" + n.b).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(search);
    // The search has to report the spelling the file was created with, not the one asked for.
    EXPECT_EQ(std::u16string(found.cFileName), n.a);
    return true;
}

// The window class must be registered before this runs; the test does that first.
bool windowTitleSame(const Names& n)
{
    HWND window =
        CreateWindowExW(0, u"NameCaseTestClass", n.a.c_str(), 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(window, nullptr);
    // A null class lets the title alone decide, and comparing handles rules out a foreign window
    // with the same title.
    const bool found = FindWindowW(nullptr, n.b.c_str()) == window;
    // A window left open could be found by a later row with an equal title.
    DestroyWindow(window);
    return found;
}

TEST(NameCase, RegistryFilesWindowsAndPathsAgree)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = u"NameCaseTestClass";
    // ASSERT ends the test here, because without the class no window could be created for the rows
    // below.
    ASSERT_NE(RegisterClassW(&windowClass), 0);

    for (size_t row = 0; row < std::size(names); ++row) {
        const Names& n = names[row];
        SCOPED_TRACE(n.what);
        EXPECT_EQ(platform::sameName(n.a, n.b), n.same);
        EXPECT_EQ(registryKeySame(row, n), n.same);
        EXPECT_EQ(registryValueSame(row, n), n.same);
        EXPECT_EQ(fileSearchSame(row, n), n.same);
        EXPECT_EQ(windowTitleSame(n), n.same);
        EXPECT_EQ(System::Path(n.a) == System::Path(n.b), n.same);
        // The order agrees with the sameness.
        EXPECT_EQ(platform::compareNames(n.a, n.b) == 0, n.same);
        EXPECT_EQ(System::Path(n.a).compare(System::Path(n.b)) == 0, n.same);
    }
    UnregisterClassW(u"NameCaseTestClass", nullptr);
}

} // namespace NameCaseTest_test
