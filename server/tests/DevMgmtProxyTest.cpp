// The device-management proxy (DevMgmtProxy.h) over the library, its stand-ins and no library.
#include "DevMgmtProxy.h"

#include "devices/DeviceEvents.h"
#include "devices/SerialPorts.h"
#include "testing/TempFolder.h"
#include "win32/files/NativePath.h"
#include "win32/modules/Library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace DevMgmtProxyTest_test {

// A folder holding one file as "ZELKDevMgmt.dll".
struct LibraryFolder {
    ZelkTest::TempFolder folder;
    // With no library given, nothing is copied: path() then names a file that does not exist yet,
    // and a test may put its own content there before making a proxy.
    explicit LibraryFolder(const std::string& library = {})
    {
        if (!library.empty()) {
            std::filesystem::copy_file(library, path());
        }
    }
    std::string path() const { return folder.native("ZELKDevMgmt.dll"); }
    // The proxy's constructor takes the folder, not the file, so the file name in path() has to be
    // the one the proxy looks for.
    std::u16string windows() const { return folder.windows(); }
};

// A copy of one list entry with a member-wise ==, so that whole lists compare in one EXPECT_EQ,
// order included.
struct Port {
    std::u16string portName;
    std::u16string description;
    int32_t fast;
    bool operator==(const Port&) const = default;
};

// Dereferences the list unchecked, so a test asserts that the pointer is not null before it calls
// this.
std::vector<Port> ports(const std::unique_ptr<std::vector<CPortDescription>>& list)
{
    std::vector<Port> out;
    for (const CPortDescription& p : *list) {
        out.push_back({p.portName, p.description, p.fast});
    }
    return out;
}

TEST(DevMgmtProxy, TheLibraryBesideTheProgramListsTheDirectorySource)
{
    (void)&platform::devices::serialPorts; // the library takes it from this program
    // The state root comes before serialDirectory() is asked, so the device is put into the test's
    // own folder.
    ZelkTest::StateRoot root;
    std::string folder = platform::devices::serialDirectory();
    std::filesystem::create_directories(folder);
    // The master stays open until the end of the test: the slave that the link names exists only
    // as long as its master does.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_TRUE(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything lists the folder.
    std::ofstream(folder + "/COM7.device") << "description=Brevanta USB Diag Port\nfast=1\n";
    std::filesystem::create_symlink(::ptsname(master), folder + "/COM7");

    CDevMgmtProxy proxy; // the program's own folder
    EXPECT_EQ(proxy.isAvailable(), 0u);
    ASSERT_EQ(proxy.load(), 0u);
    const std::vector<Port> expected{{u"COM7", u"Brevanta USB Diag Port", 1}};
    // Both kinds give the same one port here, whereas kind 3 below gives a null pointer instead of
    // an empty list.
    for (unsigned int kind : {4u, 8u}) {
        auto list = proxy.getPortListCom(kind);
        ASSERT_TRUE(list);
        EXPECT_EQ(ports(list), expected);
        auto byClass = proxy.getPortList(GUID_DEVINTERFACE_COMPORT, kind);
        ASSERT_TRUE(byClass);
        EXPECT_EQ(ports(byClass), expected);
        // No modems is an empty list, not a null one: null is kept for a call that gave no list.
        auto modems = proxy.getPortListModem(kind);
        ASSERT_TRUE(modems);
        EXPECT_TRUE(modems->empty());
    }
    EXPECT_FALSE(proxy.getPortListCom(3));
    // The pattern is in small letters and the description is not, so the match depends on the true
    // that ignores case.
    EXPECT_EQ(proxy.deviceParse(u"Brevanta USB Diag Port", u"brevanta.*diag", true, RegexMatchSearch), RegexParseMatch);
    // The first pattern does not compile and the second does not match, so the bad pattern decides
    // the answer. Once a third one matches, the match wins over the bad pattern before it.
    std::vector<CRegexOnDevice> patterns{{u"(bad"}, {u"Tamrivex"}};
    EXPECT_EQ(proxy.deviceParseVec(u"Brevanta USB Diag Port", patterns, true, RegexMatchSearch), RegexParseBadPattern);
    patterns.push_back({u"Diag"});
    EXPECT_EQ(proxy.deviceParseVec(u"Brevanta USB Diag Port", patterns, true, RegexMatchSearch), RegexParseMatch);
    ::close(master);
}

TEST(DevMgmtProxy, AMissingRequiredExportStopsTheBindingThere)
{
    LibraryFolder library(ZELK_DEVMGMT_NO_MODEM);
    CDevMgmtProxy proxy(library.windows());
    // Availability does not cover the exports: it succeeds here, and only load() finds that one is
    // missing.
    EXPECT_EQ(proxy.isAvailable(), 0u);
    EXPECT_EQ(proxy.load(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    EXPECT_EQ(proxy.load(), static_cast<DWORD>(ERROR_INVALID_ADDRESS)) << "again: the same answer";
    // Bound before it: the two lists.
    auto com = proxy.getPortListCom(8);
    ASSERT_TRUE(com);
    // These entries come from the library itself, as this test sets up no devices: two ports for
    // kind 8 and one for kind 4.
    EXPECT_EQ(ports(com), (std::vector<Port>{{u"COM7", u"Brevanta USB Diag Port", 1}, {u"COM1", u"", 0}}));
    auto byClass = proxy.getPortList(GUID_DEVINTERFACE_COMPORT, 4);
    ASSERT_TRUE(byClass);
    EXPECT_EQ(byClass->size(), 1u);
    EXPECT_FALSE(proxy.getPortListCom(1)) << "the library's no list";
    // It and those after it: not bound.
    EXPECT_FALSE(proxy.getPortListModem(8));
    // The text equals the pattern, so a bound function would report a match; the answer can only
    // come from the proxy.
    EXPECT_EQ(proxy.deviceParse(u"a", u"a", false, RegexMatchWhole), RegexParseNotBound);
    std::vector<CRegexOnDevice> patterns{{u"a"}};
    EXPECT_EQ(proxy.deviceParseVec(u"a", patterns, false, RegexMatchWhole), RegexParseNotBound);

    // Every list the proxy took was released through the list's own function.
    HMODULE same = LoadLibraryW(platform::fromNative(library.path()).c_str());
    ASSERT_NE(same, nullptr);
    // Loading the same path again gives the module the proxy already holds, with one more
    // reference, so this counter is the one the proxy's calls changed.
    auto outstanding = reinterpret_cast<int (*)()>(GetProcAddress(same, "FixtureOutstandingLists"));
    ASSERT_NE(outstanding, nullptr);
    EXPECT_EQ(outstanding(), 0);
    // The count is zero even while this result is alive: the proxy hands out its own copy and
    // releases the library's list before it returns.
    auto again = proxy.getPortListCom(4);
    EXPECT_EQ(outstanding(), 0);
    FreeLibrary(same);
}

TEST(DevMgmtProxy, DeviceParseVecMayBeMissing)
{
    LibraryFolder library(ZELK_DEVMGMT_NO_PARSE_VEC);
    CDevMgmtProxy proxy(library.windows());
    // Unlike the modem export, this one is optional: load() succeeds, and only deviceParseVec
    // answers that it is not bound.
    EXPECT_EQ(proxy.load(), 0u);
    EXPECT_EQ(proxy.deviceParse(u"COM7", u"COM7", false, RegexMatchWhole), RegexParseMatch);
    EXPECT_EQ(proxy.deviceParse(u"COM7", u"COM8", false, RegexMatchWhole), RegexParseNoMatch);
    std::vector<CRegexOnDevice> patterns{{u"COM7"}};
    EXPECT_EQ(proxy.deviceParseVec(u"COM7", patterns, false, RegexMatchWhole), RegexParseNotBound);
    EXPECT_TRUE(proxy.getPortListModem(8)) << "bound";
}

TEST(DevMgmtProxy, WithoutALibraryNothingIsBound)
{
    struct Case {
        const char* what;
        std::string content; // empty: no file; "library:<path>": a copy of that library
        // What isAvailable() and load() return; they differ only in the last row, where the file
        // itself is in order and loading it fails on what it depends on.
        DWORD available;
        DWORD load;
    };
    // In the header row the literal is split after \x7f because the E that follows is a hex digit
    // and would join the escape. Its 7 bytes and 57 zeros make 64, the size of a 64-bit ELF header
    // with nothing behind it.
    const Case cases[] = {
        {"no library", "", ERROR_MOD_NOT_FOUND, ERROR_MOD_NOT_FOUND},
        {"a text file", "not a library\n", ERROR_BAD_EXE_FORMAT, ERROR_BAD_EXE_FORMAT},
        {"an ELF header only",
         std::string("\x7f"
                     "ELF\x02\x01\x01",
                     7) +
             std::string(57, '\0'),
         ERROR_BAD_EXE_FORMAT, ERROR_BAD_EXE_FORMAT},
        {"a dependency missing", "library:" ZELK_DEVMGMT_MISSING_DEPENDENCY, ERROR_SUCCESS, ERROR_MOD_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryFolder library;
        // rfind with position 0 tests for a prefix only; substr(8) then drops the 8 characters of
        // "library:".
        if (c.content.rfind("library:", 0) == 0) {
            std::filesystem::copy_file(c.content.substr(8), library.path());
        } else if (!c.content.empty()) {
            std::ofstream(library.path(), std::ios::binary) << c.content;
        }
        CDevMgmtProxy proxy(library.windows());
        EXPECT_EQ(proxy.isAvailable(), c.available);
        EXPECT_EQ(proxy.load(), c.load);
        EXPECT_FALSE(proxy.getPortListCom(4));
        EXPECT_FALSE(proxy.getPortListCom(8));
        EXPECT_FALSE(proxy.getPortList(GUID_DEVINTERFACE_COMPORT, 8));
        EXPECT_FALSE(proxy.getPortListModem(8));
        // Calls after a failed load() do not crash or throw: lists come back null and both parse
        // functions report that they are not bound.
        EXPECT_EQ(proxy.deviceParse(u"a", u"a", false, RegexMatchSearch), RegexParseNotBound);
        std::vector<CRegexOnDevice> patterns;
        EXPECT_EQ(proxy.deviceParseVec(u"a", patterns, false, RegexMatchSearch), RegexParseNotBound);
    }
}

} // namespace DevMgmtProxyTest_test
