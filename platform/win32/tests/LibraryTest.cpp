// Libraries loaded at run time (win32/Library.h).
#include "win32/Library.h"

#include "testing/TempFolder.h"
#include "win32/LastError.h"
#include "win32/NativePath.h"
#include "win32/Resources.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

namespace {

// The Linux path of the C math library, as the loader found it.
std::string mathLibrary()
{
    void* handle = ::dlopen("libm.so.6", RTLD_NOW);
    link_map* map = nullptr;
    std::string path = handle && ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map ? map->l_name : "";
    if (handle) {
        ::dlclose(handle);
    }
    return path;
}

TEST(Library, LoadsBindsAndFrees)
{
    std::string path = mathLibrary();
    ASSERT_FALSE(path.empty());
    std::u16string windows = platform::fromNative(path);
    HMODULE module = LoadLibraryW(windows.c_str());
    ASSERT_NE(module, nullptr);
    auto cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(module, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "no_such_function_here"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(FreeLibrary(module)) << "freed once only";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // As a data file: checked, nothing bound.
    HMODULE data = LoadLibraryExW(windows.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(GetProcAddress(data, "cos"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(FreeLibrary(data));
    EXPECT_FALSE(FreeLibrary(data));
    EXPECT_EQ(GetProcAddress(nullptr, "cos"), nullptr);
}

TEST(Library, RefusalsSayWhy)
{
    ZelkTest::TempFolder folder;
    folder.write("text.so", "this is no library");
    folder.write("short.so", "\x7f" "ELF");
    folder.write("folder/inner", "");
    struct Case {
        std::string name;
        DWORD error;
    };
    const Case cases[] = {
        {"missing.so", ERROR_MOD_NOT_FOUND},
        {"missing/inside.so", ERROR_MOD_NOT_FOUND},
        {"text.so", ERROR_BAD_EXE_FORMAT},
        {"short.so", ERROR_BAD_EXE_FORMAT},
        {"folder", ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        for (DWORD flags : {DWORD{0}, LOAD_LIBRARY_AS_DATAFILE}) {
            SetLastError(0);
            EXPECT_EQ(LoadLibraryExW(folder.windows(c.name).c_str(), nullptr, flags), nullptr) << c.name;
            EXPECT_EQ(GetLastError(), c.error) << c.name << " flags " << flags;
        }
    }
    EXPECT_EQ(LoadLibraryExW(folder.windows("text.so").c_str(), nullptr, 0x8), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The string tables of a library of texts (tests/datastrings), read as a data file: both
// tables are found under the handle, the library's code never runs, and the texts go with
// FreeLibrary.
TEST(Library, ADataFileLendsItsStringTablesToLoadString)
{
    const std::u16string path = platform::fromNative(ZELK_WIN32_TEST_STRINGS);
    HMODULE data = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    struct Case {
        UINT id;
        std::u16string text;
        DWORD error; // when there is no text; 0: not looked at
    };
    const Case cases[] = {
        {1, u"First", 0},
        {65535, u"Last id \u00e9\u20ac", 0},
        {300, u"A text from the second table", 0},
        {2, u"", 0}, // an empty string counts as none
        {3, u"", ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    for (const Case& c : cases) {
        WCHAR buffer[64] = {u'x'};
        SetLastError(0);
        EXPECT_EQ(LoadStringW(data, c.id, buffer, 64), static_cast<int>(c.text.size())) << c.id;
        EXPECT_EQ(std::u16string(buffer), c.text) << c.id;
        if (c.error != 0) {
            EXPECT_EQ(GetLastError(), c.error) << c.id;
        }
    }
    WCHAR cut[4] = {};
    EXPECT_EQ(LoadStringW(data, 1, cut, 4), 3);
    EXPECT_EQ(std::u16string(cut), u"Fir");

    // The library itself was not loaded: nothing of it is bound, and a second data handle has
    // its own tables.
    EXPECT_EQ(GetProcAddress(data, "testStrings"), nullptr);
    HMODULE second = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(FreeLibrary(data));
    WCHAR buffer[64] = {};
    EXPECT_EQ(LoadStringW(data, 1, buffer, 64), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(LoadStringW(second, 1, buffer, 64), 5);
    EXPECT_TRUE(FreeLibrary(second));

    // A library without tables loads as before, and has none.
    HMODULE plain = LoadLibraryExW(platform::fromNative(mathLibrary()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(LoadStringW(plain, 1, buffer, 64), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(plain));
}

// A table that does not read (its count or a length running past the section's end, an id
// above 65535) refuses the file as a data file, rather than reading past the section.
TEST(Library, ADataFileWhoseTablesDoNotReadIsRefused)
{
    std::ifstream in(ZELK_WIN32_TEST_STRINGS, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t table = original.find("ZSTR");
    ASSERT_NE(table, std::string::npos);
    struct Case {
        const char* what;
        size_t offset; // from the magic
        std::string bytes;
    };
    const Case cases[] = {
        {"a count past the end", 4, std::string("\xff\xff\xff\x7f", 4)},
        {"a length past the end", 12, std::string("\xff\xff\xff\x0f", 4)},
        {"an id above 65535", 8, std::string("\x00\x00\x01\x00", 4)},
        {"a wrong magic", 0, "ZSTX"},
    };
    ZelkTest::TempFolder folder;
    for (const Case& c : cases) {
        std::string bytes = original;
        bytes.replace(table + c.offset, c.bytes.size(), c.bytes);
        folder.write("broken.so", bytes);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExW(folder.windows("broken.so").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr)
            << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)) << c.what;
    }
}

} // namespace
