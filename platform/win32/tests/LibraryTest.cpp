// Libraries loaded at run time (win32/modules/Library.h).
#include "win32/modules/Library.h"

#include "testing/TempFolder.h"
#include "win32/LastError.h"
#include "win32/files/NativePath.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

namespace LibraryTest_test {

// The Linux path of the C math library, as the loader found it.
std::string mathLibrary()
{
    void* handle = ::dlopen("libm.so.6", RTLD_NOW);
    link_map* map = nullptr;
    // A failed step leaves the path empty, which the caller checks. The name belongs to the
    // loader, so it is copied into the string before dlclose.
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
    // Cleared so that the code read below can only come from the failed lookup.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "no_such_function_here"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(FreeLibrary(module)) << "freed once only";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // As a data file: checked, nothing bound.
    HMODULE data = LoadLibraryExW(windows.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    // The library does export cos, but a data-file handle answers as an invalid one, not with
    // ERROR_PROC_NOT_FOUND as above.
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
    // The literal is split because a hex escape takes every hex digit that follows, and E is one.
    // The file holds the four ELF magic bytes and nothing after them.
    folder.write("short.so", "\x7f"
                             "ELF");
    // Makes "folder" a directory, for the last case below.
    folder.write("folder/inner", "");
    struct Case {
        std::string name;
        DWORD error;
    };
    const Case cases[] = {
        {"missing.so", ERROR_MOD_NOT_FOUND}, {"missing/inside.so", ERROR_MOD_NOT_FOUND},
        {"text.so", ERROR_BAD_EXE_FORMAT},   {"short.so", ERROR_BAD_EXE_FORMAT},
        {"folder", ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        // Both ways of loading must give the same error for the same file.
        for (DWORD flags : {DWORD{0}, LOAD_LIBRARY_AS_DATAFILE}) {
            // Without this reset, the error left by the round before could pass for this one.
            SetLastError(0);
            EXPECT_EQ(LoadLibraryExW(folder.windows(c.name).c_str(), nullptr, flags), nullptr) << c.name;
            EXPECT_EQ(GetLastError(), c.error) << c.name << " flags " << flags;
        }
    }
    // The flags are refused before the file is looked at: text.so would otherwise give
    // ERROR_BAD_EXE_FORMAT.
    EXPECT_EQ(LoadLibraryExW(folder.windows("text.so").c_str(), nullptr, 0x8), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace LibraryTest_test
