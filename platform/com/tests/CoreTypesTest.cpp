/*
 * Checks the basic COM types against fixed expectations: HRESULT conversion and its fields, GUID
 * text in both directions, BSTR lengths and ordering, and task memory that runs out. The tests
 * share no state and can run in any order. What can be evaluated at compile time is held in
 * static_asserts, so a mistake there stops the build instead of failing a test. Strings and blocks
 * that the calls allocate are freed by the test that asked for them.
 */
#include "com/Bstr.h"
#include "com/Guid.h"
#include "com/HResult.h"
#include "com/TaskMem.h"
#include "win32/Errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace CoreTypesTest_test {

// A Win32 code lands in the low 16 bits under 0x8007: code 2 becomes 0x80070002. Zero stays zero,
// so success is not turned into a failure.
TEST(ComHResult, FromWin32AndSeverity)
{
    struct Case {
        DWORD code;
        uint32_t expected;
    } cases[] = {
        {ERROR_SUCCESS, 0},
        {ERROR_FILE_NOT_FOUND, 0x80070002},
        {ERROR_INVALID_PARAMETER, 0x80070057},
        {RPC_S_SERVER_UNAVAILABLE, 0x800706BA},
        {0x80004005, 0x80004005}, // already an HRESULT
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(c.code)), c.expected) << c.code;
    }
    static_assert(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER) == E_INVALIDARG);
    // Severity is the top bit alone, so S_FALSE, which is 1, still counts as success.
    static_assert(SUCCEEDED(S_FALSE) && FAILED(E_FAIL) && !FAILED(S_OK));
    static_assert(HRESULT_FACILITY(E_INVALIDARG) == FACILITY_WIN32 && HRESULT_CODE(E_INVALIDARG) == 87);
}

// Text forms: braced upper case out, either case and braced or bare in.
TEST(ComGuid, TextRoundTripAndRejects)
{
    // Data4 holds the last two groups byte by byte, so a99b starts it with 0xA9 and the final 14
    // is its eighth byte.
    constexpr GUID g = Com::guidFromText("{3f7ab888-8b55-46b7-a99b-e61be0ba6214}");
    static_assert(g.Data1 == 0x3F7AB888 && g.Data2 == 0x8B55 && g.Data3 == 0x46B7 && g.Data4[0] == 0xA9 &&
                  g.Data4[7] == 0x14);
    EXPECT_EQ(Com::guidToString8(g), "{3F7AB888-8B55-46B7-A99B-E61BE0BA6214}");
    EXPECT_EQ(Com::guidToString(g), u"{3F7AB888-8B55-46B7-A99B-E61BE0BA6214}");
    EXPECT_EQ(Com::guidFromString(u"3F7AB888-8B55-46B7-A99B-E61BE0BA6214"), g);

    // The misplaced dash leaves the text at its proper 38 characters, so a length check alone
    // would let it through.
    const char* bad[] = {
        "",
        "{3F7AB888-8B55-46B7-A99B-E61BE0BA6214",   // no closing brace
        "{3F7AB888-8B55-46B7-A99B-E61BE0BA621G}",  // not hexadecimal
        "{3F7AB8888B55-46B7-A99B-E61BE0BA6214-}",  // dash misplaced
        "{3F7AB888-8B55-46B7-A99B-E61BE0BA62145}", // one digit too many
        "(3F7AB888-8B55-46B7-A99B-E61BE0BA6214)",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(Com::guidFromString(std::string_view(text)).has_value()) << text;
    }
    // These are Arabic-Indic digits. A parser that cut each unit to its low byte would see 0x61
    // and 0x64, the letters "ad", and wrongly accept them.
    EXPECT_FALSE(Com::guidFromString(u"{3F7AB888-8B55-46B7-A99B-E61BE0BA62\u0661\u0664}").has_value());

    IID iid{};
    EXPECT_EQ(IIDFromString(u"{3f7ab888-8b55-46b7-a99b-e61be0ba6214}", &iid), S_OK);
    EXPECT_EQ(iid, g);
    // Unlike guidFromString, IIDFromString insists on braces. The iid still holds g from the call
    // before, so the next check shows that a failure clears it.
    EXPECT_EQ(IIDFromString(u"3F7AB888-8B55-46B7-A99B-E61BE0BA6214", &iid), CO_E_IIDSTRING);
    EXPECT_EQ(iid, IID_NULL);

    // The braced text has 38 characters and its NUL makes 39; the returned count includes the NUL,
    // and a buffer that is too small gives 0.
    OLECHAR small[38];
    EXPECT_EQ(StringFromGUID2(g, small, 38), 0);
    OLECHAR exact[39];
    EXPECT_EQ(StringFromGUID2(g, exact, 39), 39);
    EXPECT_EQ(std::u16string(exact), u"{3F7AB888-8B55-46B7-A99B-E61BE0BA6214}");

    LPOLESTR allocated = nullptr;
    ASSERT_EQ(StringFromCLSID(g, &allocated), S_OK);
    EXPECT_EQ(std::u16string(allocated), u"{3F7AB888-8B55-46B7-A99B-E61BE0BA6214}");
    CoTaskMemFree(allocated);
}

TEST(ComGuid, CreatedGuidsAreRandomVersion4)
{
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        GUID g{};
        ASSERT_EQ(CoCreateGuid(&g), S_OK);
        // The version sits in the top four bits of Data3, the variant in the top two bits of
        // Data4[0], where binary 10 is expected.
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        seen.insert(Com::guidToString8(g));
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

// Null and empty differ; embedded NULs and odd byte lengths survive.
TEST(ComBstr, RoundTrips)
{
    struct Case {
        const char* name;
        BSTR text;
        UINT bytes;
        std::string content;
    };
    const char16_t withNul[] = {u'a', 0, u'b'};
    Case cases[] = {
        {"null", SysAllocString(nullptr), 0, ""},
        {"empty", SysAllocString(u""), 0, ""},
        {"plain", SysAllocString(u"COM7"), 8,
         std::string("C\0O\0M\0"
                     "7\0",
                     8)},
        {"embedded NUL", SysAllocStringLen(withNul, 3), 6, std::string("a\0\0\0b\0", 6)},
        {"odd bytes", SysAllocStringByteLen("abc", 3), 3, "abc"},
        {"zeroed", SysAllocStringLen(nullptr, 2), 4, std::string(4, '\0')},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text == nullptr, std::string(c.name) == "null");
        EXPECT_EQ(SysStringByteLen(c.text), c.bytes);
        // Halving rounds down, so the three-byte text has a length of one unit.
        EXPECT_EQ(SysStringLen(c.text), c.bytes / 2);
        if (c.text != nullptr) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.text), c.bytes), c.content);
            // Rounding up finds the first whole unit after the data: for three bytes that is index
            // 2, while index 1 would still contain the "c".
            EXPECT_EQ(c.text[(c.bytes + 1) / 2], 0) << "terminating NUL";
        }
        SysFreeString(c.text);
    }
}

// The order is that of the code units, not of a language or of numbers: "COM10" precedes "COM2"
// because '1' is below '2', and U+00E9 follows "f". Null compares equal to empty.
TEST(ComBstr, OrdinalCompare)
{
    struct Case {
        const char16_t* left;
        const char16_t* right;
        HRESULT expected;
    } cases[] = {
        {u"COM1", u"COM1", VARCMP_EQ}, {u"COM1", u"COM2", VARCMP_LT}, {u"COM10", u"COM2", VARCMP_LT},
        {u"com1", u"COM1", VARCMP_GT}, {u"COM", u"COM1", VARCMP_LT},  {nullptr, u"", VARCMP_EQ},
        {nullptr, u"a", VARCMP_LT},    {u"\u00E9", u"f", VARCMP_GT},
    };
    for (const auto& c : cases) {
        BSTR l = SysAllocString(c.left), r = SysAllocString(c.right);
        EXPECT_EQ(VarBstrCmp(l, r, LOCALE_USER_DEFAULT, 0), c.expected);
        SysFreeString(l);
        SysFreeString(r);
    }
}

TEST(ComTaskMem, ExhaustionIsPerThreadAndScoped)
{
    {
        // One allocation succeeds and later ones fail until the scope ends, those made for a BSTR
        // included.
        Com::TaskMemFailureScope failAfterOne(1);
        void* first = CoTaskMemAlloc(8);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
        EXPECT_EQ(SysAllocString(u"x"), nullptr);
        // Since the old block survives, first must still be freed below.
        EXPECT_EQ(CoTaskMemRealloc(first, 64), nullptr) << "failed growth keeps the old block";
        CoTaskMemFree(first);
    }
    // Allocation works again after the scope, and a request for zero bytes returns a real block
    // that needs freeing.
    void* later = CoTaskMemAlloc(0);
    EXPECT_NE(later, nullptr);
    CoTaskMemFree(later);
}

} // namespace CoreTypesTest_test
