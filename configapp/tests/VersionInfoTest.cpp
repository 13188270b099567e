// The reader of the program's version record (VersionInfo.h) over ZelkConfigApp's own record
// (ConfigAppVersion.h), declared here by the test program as the program declares it.
#include "VersionInfo.h"
#include "ConfigAppVersion.h"

#include "win32/text/SystemText.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace VersionInfoTest_test {

// Calls the version reader with good, missing and null input and compares both the result code and
// the text left behind. Each call's outcome is packed into one value that separates "no text
// allocated" from "an empty text", since the reader can fail in either way. The record has to be
// declared before the first read, so both tests begin with that. Texts and blocks handed out
// belong to the caller, and the tests free them with delete[].
struct Text {
    HRESULT result;
    std::optional<std::string> text; // none: no text allocated
};

// Takes ownership of the text and frees it after copying, whatever the result says, because a
// failed call may still have allocated one. Null becomes nullopt, while "" stays an empty string.
Text take(HRESULT result, LPSTR text)
{
    std::unique_ptr<char[]> owned(text);
    return {result, owned ? std::optional<std::string>(owned.get()) : std::nullopt};
}

TEST(VersionReader, ReadsTheProgramsRecordWithItsQuirks)
{
    declareConfigAppVersion();
    ZelkTest::TempFolder folder;
    folder.write("notes.txt", "text");
    // Kept in a named string because the lambda that uses it runs later, in the loop at the end.
    const std::string notModule = platform::toAnsi(folder.windows("notes.txt"));
    // The prefix of the string table; a key name is appended to it to form the full query path.
    const std::string table = versionStringTable;
    struct Case {
        const char* what;
        std::function<Text()> call;
        HRESULT result;
        std::optional<std::string> text;
    } cases[] = {
        {"a present key",
         [&] {
             // Starts null, so a call that leaves the pointer alone is seen as having allocated
             // nothing.
             LPSTR text = nullptr;
             const HRESULT result = QueryVersionString((table + "ProductName").c_str(), &text);
             return take(result, text);
         },
         S_OK, "ZELK Configuration Suite"},
        {"the legal notice",
         [] {
             LPSTR text = nullptr;
             const HRESULT result = GetLegalNotice(&text);
             return take(result, text);
         },
         S_OK, "Copyright \xA9 2026 The ZELK Project. All rights reserved."},
        {"the product name",
         [] {
             LPSTR text = nullptr;
             const HRESULT result = GetProductName(&text);
             return take(result, text);
         },
         S_OK, "ZELK Configuration Suite"},
        {"a missing key: E_FAIL, and an empty text all the same",
         [&] {
             LPSTR text = nullptr;
             // The record has no such key. The caller gets E_FAIL and must still free an empty
             // text.
             const HRESULT result = QueryVersionString((table + "PrivateBuild").c_str(), &text);
             return take(result, text);
         },
         E_FAIL, ""},
        {"a file that is not a module",
         [&] {
             LPSTR text = nullptr;
             // The third argument names the file to read; without it, as in the first case, the
             // program's own record is used.
             const HRESULT result = QueryVersionString((table + "ProductName").c_str(), &text, notModule.c_str());
             return take(result, text);
         },
         E_FAIL, std::nullopt},
        {"no out text",
         [&] {
             // A null out pointer is answered with E_OUTOFMEMORY, not E_POINTER, and so is the
             // null path in the next case.
             return Text{QueryVersionString((table + "ProductName").c_str(), nullptr), {}};
         },
         E_OUTOFMEMORY, std::nullopt},
        {"no path",
         [] {
             LPSTR text = nullptr;
             const HRESULT result = QueryVersionString(nullptr, &text);
             return take(result, text);
         },
         E_OUTOFMEMORY, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Text got = c.call();
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.text, c.text);
    }
}

TEST(VersionReader, GivesTheFileVersionAndTheBlock)
{
    declareConfigAppVersion();
    // Filled with 9, a value that is not expected in any part, so one left unwritten is noticed,
    // above all the third, whose right value is 0.
    WORD parts[4] = {9, 9, 9, 9};
    ASSERT_EQ(GetFileVersionNumbers(&parts[0], &parts[1], &parts[2], &parts[3]), S_OK);
    EXPECT_EQ(parts[0], 2);
    EXPECT_EQ(parts[1], 7);
    EXPECT_EQ(parts[2], 0);
    EXPECT_EQ(parts[3], 377);
    // A single null among the four pointers is enough to fail the call.
    EXPECT_EQ(GetFileVersionNumbers(&parts[0], &parts[1], nullptr, &parts[3]), E_FAIL);
    EXPECT_EQ(GetFileVersionNumbers(nullptr, nullptr, nullptr, nullptr), E_FAIL);

    BYTE* block = nullptr;
    ASSERT_EQ(LoadVersionBlock(&block), S_OK);
    ASSERT_NE(block, nullptr);
    delete[] block;

    ZelkTest::TempFolder folder;
    folder.write("notes.txt", "text");
    // A dummy pointer that is never dereferenced: it shows that a failed load sets the block to
    // null instead of leaving the old value for the caller to free.
    block = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(LoadVersionBlock(&block, platform::toAnsi(folder.windows("notes.txt")).c_str()), E_FAIL);
    EXPECT_EQ(block, nullptr);
    // A path with no file behind it gives the same E_FAIL as a file that is not a module.
    EXPECT_EQ(LoadVersionBlock(&block, platform::toAnsi(folder.windows("missing")).c_str()), E_FAIL);
}

} // namespace VersionInfoTest_test
