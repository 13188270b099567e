// Version records (win32/modules/Version.h): declared by a module, read back through its file.
#include "win32/modules/Version.h"

#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/files/NativePath.h"
#include "win32/process/System.h"
#include "win32/text/SystemText.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

namespace VersionTest_test {

// This test program's own record.
const platform::resources::VersionResource programVersion{
    {.dwFileVersionMS = 0x00030001, .dwFileVersionLS = 0x00040009, .dwProductVersionMS = 0x00030001},
    {{"040904B0", {{"ProductName", u"Version Reader"}, {"LegalCopyright", u"\u00A9 the authors"}, {"Comments", u""}}},
     {"040704B0", {{"ProductName", u"Versionsleser"}}}}};

// Gives the path of the running executable, since a null module stands for the program itself.
// EXPECT_GT is used because gtest's ASSERT macros do not compile in a function that returns a
// value.
std::string programFile()
{
    char path[4096];
    EXPECT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
    return path;
}

// Fetches a version block in two steps, size first and then the data. A file without a record
// gives size 0 and an empty vector, so callers assert that the block is not empty before they
// query it.
std::vector<BYTE> readBlock(const std::string& file)
{
    // Starts at a nonzero value so that the check below proves the size call stored 0 there.
    DWORD handle = 7;
    DWORD size = GetFileVersionInfoSizeA(file.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> block(size);
    if (size) {
        EXPECT_TRUE(GetFileVersionInfoA(file.c_str(), 0, size, block.data()));
    }
    return block;
}

TEST(VersionRecord, TheProgramReadsItsOwnRecordByAnyNameOfItsFile)
{
    ZelkTest::TempFolder folder;
    // programFile() gives a Windows path, which symlink cannot use, so it is turned into a native
    // one. The alias has another name and folder than the program, yet must lead to the same
    // record.
    ASSERT_EQ(
        symlink(platform::toNative(platform::fromAnsi(programFile())).path.c_str(), folder.native("alias").c_str()), 0);
    for (const std::string& file : std::vector<std::string>{programFile(), platform::toAnsi(folder.windows("alias"))}) {
        SCOPED_TRACE(file);
        std::vector<BYTE> block = readBlock(file);
        ASSERT_FALSE(block.empty());

        LPVOID value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
        ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
        VS_FIXEDFILEINFO fixed;
        // Copied out because the block is a plain byte array and the pointer into it need not be
        // aligned for the structure.
        std::memcpy(&fixed, value, sizeof fixed);
        EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
        // Each DWORD packs two 16-bit numbers, the higher one first: 0x00030001 and 0x00040009
        // together are file version 3.1.4.9.
        EXPECT_EQ(fixed.dwFileVersionMS, 0x00030001u);
        EXPECT_EQ(fixed.dwFileVersionLS, 0x00040009u);
        EXPECT_EQ(fixed.dwProductVersionMS, 0x00030001u);
    }
}

TEST(VersionRecord, QueriesFindTextsOfEachTableWithoutRegardToCase)
{
    std::vector<BYTE> block = readBlock(programFile());
    ASSERT_FALSE(block.empty());
    struct Case {
        const char* subBlock;
        bool found;
        std::string text;
        UINT length;
    } cases[] = {
        {"\\StringFileInfo\\040904B0\\ProductName", true, "Version Reader", 15},
        {"\\stringfileinfo\\040904b0\\productname", true, "Version Reader", 15},
        {"\\StringFileInfo\\040704B0\\ProductName", true, "Versionsleser", 14},
        {"\\StringFileInfo\\040904B0\\LegalCopyright", true, "\xA9 the authors", 14}, // Windows-1252
        {"\\StringFileInfo\\040904B0\\Comments", true, "", 0},                        // empty: length 0
        {"\\StringFileInfo\\040904B0\\FileDescription", false, "", 0},
        {"\\StringFileInfo\\040704B0\\LegalCopyright", false, "", 0},
        {"\\StringFileInfo\\040904B0\\", false, "", 0},
        {"\\StringFileInfo\\040904B0", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subBlock);
        LPVOID value = nullptr;
        // Not 0, so that the empty Comments text passes only if the query itself stores length 0.
        UINT length = 99;
        EXPECT_EQ(VerQueryValueA(block.data(), c.subBlock, &value, &length), c.found ? TRUE : FALSE);
        if (c.found) {
            EXPECT_EQ(length, c.length);
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(std::string(static_cast<const char*>(value)), c.text);
            // The value lies inside the block.
            EXPECT_GE(static_cast<const BYTE*>(value), block.data());
            EXPECT_LT(static_cast<const BYTE*>(value), block.data() + block.size());
        }
    }
}

TEST(VersionRecord, FilesThatAreNoModuleWithARecordHaveNone)
{
    ZelkTest::TempFolder folder;
    folder.write("tool", "#!/bin/sh\n");
    Dl_info libc{};
    // dladdr returns 0 on failure. It finds the library that holds fclose, a real module to set
    // against the script above.
    ASSERT_NE(dladdr(reinterpret_cast<const void*>(&std::fclose), &libc), 0);
    struct Case {
        std::string file;
        DWORD error;
    } cases[] = {
        {platform::toAnsi(folder.windows("tool")), ERROR_RESOURCE_TYPE_NOT_FOUND},               // not a module
        {platform::toAnsi(platform::fromNative(libc.dli_fname)), ERROR_RESOURCE_TYPE_NOT_FOUND}, // no record
        {platform::toAnsi(folder.windows("missing")), ERROR_FILE_NOT_FOUND},
        {platform::toAnsi(folder.windows("none\\missing")), ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SetLastError(0);
        DWORD handle = 7;
        EXPECT_EQ(GetFileVersionInfoSizeA(c.file.c_str(), &handle), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        // The buffer is real and its size is not 0, so the failure must come from the file.
        BYTE block[256] = {};
        SetLastError(0);
        EXPECT_FALSE(GetFileVersionInfoA(c.file.c_str(), 0, sizeof block, block));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(VersionRecord, AShortBufferOrAForeignBlockGivesNothing)
{
    const std::string file = programFile();
    const DWORD size = GetFileVersionInfoSizeA(file.c_str(), nullptr);
    // Keeps size - 1 below from wrapping round and leaves room to overwrite the leading length.
    ASSERT_GT(size, 8u);
    std::vector<BYTE> block(size, 0xEE);
    SetLastError(0);
    EXPECT_FALSE(GetFileVersionInfoA(file.c_str(), 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(block, std::vector<BYTE>(size, 0xEE)); // nothing written

    LPVOID value = nullptr;
    UINT length = 0;
    std::vector<BYTE> zeros(size, 0);
    // With every byte 0 the block claims no length, so even the root query must fail.
    EXPECT_FALSE(VerQueryValueA(zeros.data(), "\\", &value, &length));
    EXPECT_FALSE(VerQueryValueA(nullptr, "\\", &value, &length));

    // A record whose length claims more than its entries hold stops at the damaged entry.
    ASSERT_TRUE(GetFileVersionInfoA(file.c_str(), 0, size, block.data()));
    // The length becomes 8 + 52 + 6 = 66 bytes. That still covers the fixed part, so the root
    // query succeeds, but it ends six bytes into what follows, so the search for a text has to
    // give up.
    const DWORD shorter = 8 + sizeof(VS_FIXEDFILEINFO) + 6;
    std::memcpy(block.data(), &shorter, sizeof shorter);
    EXPECT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\ProductName", &value, &length));
}

TEST(VersionRecord, ATableMustBeNamedByEightHexadecimalDigits)
{
    // Declares a record for a made-up module handle, apart from the program's own record. The name
    // is checked in the constructor, so a bad one throws before an object exists.
    auto declare = [](std::string_view language) {
        platform::resources::VersionResource bad(reinterpret_cast<HINSTANCE>(0x5000), {},
                                                 {{language, {{"ProductName", u"x"}}}});
    };
    EXPECT_THROW(declare("0409"), std::logic_error);
    EXPECT_THROW(declare("040904G0"), std::logic_error);
    EXPECT_NO_THROW(declare("040904b0"));
}

} // namespace VersionTest_test
