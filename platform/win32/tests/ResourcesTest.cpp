/*
 * Checks the string tables and data resources that code registers by constructing StringTable and
 * DataResource objects, and the calls that read them back. Objects at namespace scope serve the
 * null module for the whole run, while the tests make tables for invented module handles that last
 * until their scope ends. Lookups use the handle as their key, through LoadStringW, LoadStringA,
 * findString and findData. The last test also turns addresses into module handles and handles into
 * file paths.
 */
#include "win32/modules/Resources.h"

#include "win32/Errors.h"
#include "win32/LastError.h"

#include "testing/Child.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace ResourcesTest_test {

using platform::resources::DataResource;
using platform::resources::StringTable;

// The program's own table, found through a null module as the program's instance handle.
const StringTable programStrings{{100, u"OLE initialization failed."}};
// Takes no module argument; the tests find it under the null module by type name and number.
const DataResource programScript{u"REGISTRY", 100, "HKCR\r\n{\r\n}\r\n"};

// The handle serves only as a key for the tables, so a number that is no load address will do.
// Tests that register tables use different numbers, which keeps their ids apart.
HINSTANCE fakeModule(uintptr_t n)
{
    return reinterpret_cast<HINSTANCE>(n);
}

TEST(Resources, LoadStringTruncatesAndReportsAbsence)
{
    const StringTable table(fakeModule(0x1000), {
                                                    {213, u"SOFTWARE\\ZELK\\2.0\\Server"},
                                                    {244, u"Server_INI_Files"},
                                                    {5, u""},
                                                    {7, u"\u20ACuro \u4E2D"},
                                                });
    // The answer is the smaller of the text's length and size - 1, without the terminating null.
    // "Server_INI_Files" has 16 characters: size 17 takes it whole, 16 cuts it to 15, and 1 leaves
    // room for the null alone. A 0 does not tell an empty text from a missing one; the last error
    // does, staying 0 for id 5 and being set for id 1328.
    struct Case {
        UINT id;
        int size;
        int answer;
        std::u16string text;
        DWORD error; // the last error after a 0 answer
    } cases[] = {
        {213, 260, 24, u"SOFTWARE\\ZELK\\2.0\\Server", 0},
        {244, 17, 16, u"Server_INI_Files", 0},
        {244, 16, 15, u"Server_INI_File", 0},
        {244, 7, 6, u"Server", 0},
        {244, 1, 0, u"", 0},
        {5, 10, 0, u"", 0},
        {1328, 10, 0, u"", ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + "/" + std::to_string(c.size));
        char16_t wide[300];
        // The fill makes every write visible: the text comparison relies on a null that the call
        // itself wrote, and the character at index size must still be '#'. With 300 characters
        // that index stays inside the array even for size 260.
        std::fill(std::begin(wide), std::end(wide), u'#');
        SetLastError(0);
        EXPECT_EQ(LoadStringW(fakeModule(0x1000), c.id, wide, c.size), c.answer);
        EXPECT_EQ(std::u16string(wide), c.text);
        EXPECT_EQ(wide[c.size], u'#') << "nothing is written past the buffer";
        EXPECT_EQ(GetLastError(), c.error);

        char narrow[300];
        std::fill(std::begin(narrow), std::end(narrow), '#');
        EXPECT_EQ(LoadStringA(fakeModule(0x1000), c.id, narrow, c.size), c.answer);
        // Copying character by character into a narrow string works because the texts in the cases
        // are ASCII; id 7, which is not, is checked separately.
        EXPECT_EQ(std::string(narrow), std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(narrow[c.size], '#');
    }

    char narrow[16];
    // Six characters give six bytes: the euro sign is 0x80 in Windows-1252, and the last
    // character, which that code page lacks, becomes '?'.
    EXPECT_EQ(LoadStringA(fakeModule(0x1000), 7, narrow, sizeof narrow), 6);
    EXPECT_STREQ(narrow, "\x80uro ?") << "converted through Windows-1252";

    const char16_t* direct = nullptr;
    // With size 0 the buffer argument is the address of a pointer, which receives the place of the
    // stored text. The text is read by the returned length, so no null is needed after it.
    EXPECT_EQ(LoadStringW(fakeModule(0x1000), 244, reinterpret_cast<LPWSTR>(&direct), 0), 16);
    EXPECT_EQ(std::u16string(direct, 16), u"Server_INI_Files");

    char16_t wide[8];
    SetLastError(0);
    EXPECT_EQ(LoadStringW(fakeModule(0x2000), 213, wide, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND) << "a module without string tables";
}

TEST(Resources, TablesOfAModuleMergeAndEndWithTheirObjects)
{
    HINSTANCE module = fakeModule(0x3000);
    const StringTable texts(module, {{1, u"one"}});
    char16_t buffer[8];
    {
        // A second table for the same handle. Both ids answer while it lives; its destructor takes
        // out only its own entries, so after the block 1001 is gone and 1 remains.
        const StringTable models(module, {{1001, u"model"}});
        EXPECT_EQ(LoadStringW(module, 1001, buffer, 8), 5);
        EXPECT_EQ(LoadStringW(module, 1, buffer, 8), 3);
        // An id must be unique within its module, across tables as well as inside one, and must
        // fit in 16 bits, which 70000 does not. A refused table must not disturb the others: id 1
        // still answers "one" at the end.
        EXPECT_THROW(StringTable(module, {{1, u"again"}}), std::logic_error);
        EXPECT_THROW(StringTable(module, {{70000, u"too big"}}), std::logic_error);
        EXPECT_THROW(StringTable(module, {{2, u"a"}, {2, u"b"}}), std::logic_error);
    }
    EXPECT_EQ(LoadStringW(module, 1001, buffer, 8), 0);
    EXPECT_EQ(platform::resources::findString(module, 1), u"one");
}

TEST(Resources, ProgramModuleAndDataResources)
{
    char narrow[64];
    EXPECT_EQ(LoadStringA(nullptr, 100, narrow, sizeof narrow), 26);
    // moduleOf answers the module an address lies in, and programStrings is a static object of the
    // test program itself.
    HINSTANCE program = platform::resources::moduleOf(&programStrings);
    EXPECT_EQ(program, nullptr) << "the program is the null module";
    EXPECT_EQ(LoadStringA(program, 100, narrow, sizeof narrow), 26);

    // Type names match without regard to case, so "registry" finds the resource and "Registry"
    // with number 100 is refused as a duplicate. A lookup with another number or type gives an
    // empty optional.
    EXPECT_EQ(platform::resources::findData(nullptr, u"registry", 100), "HKCR\r\n{\r\n}\r\n");
    EXPECT_EQ(platform::resources::findData(nullptr, u"REGISTRY", 4242), std::nullopt);
    EXPECT_EQ(platform::resources::findData(nullptr, u"TYPELIB", 100), std::nullopt);
    EXPECT_THROW(DataResource(u"Registry", 100, "x"), std::logic_error);

    EXPECT_EQ(platform::resources::modulePath(nullptr), ZelkTest::programPath());

    // A shared library is a module of its own, named by its file.
    HINSTANCE sqlite = platform::resources::moduleOf(reinterpret_cast<const void*>(&::sqlite3_libversion));
    ASSERT_NE(sqlite, nullptr);
    std::string path = platform::resources::modulePath(sqlite);
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.find("libsqlite3"), std::string::npos) << path;
}

} // namespace ResourcesTest_test
