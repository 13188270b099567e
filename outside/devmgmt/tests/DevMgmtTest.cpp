// The device-management library's exports (contract/DevMgmt.h), loaded as the server loads it.
#include "contract/DevMgmt.h"

#include "devices/DeviceEvents.h"
#include "devices/SerialPorts.h"
#include "testing/TempFolder.h"
#include "win32/files/NativePath.h"
#include "win32/modules/Library.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <unistd.h>

namespace DevMgmtTest_test {

// The library, loaded once for the program; it takes platform/devices from this program.
struct Exports {
    // Each pointer stays null if the library did not load or lacks the export, so the tests assert
    // the ones they need before calling them.
    GetPortListFunction getPortList = nullptr;
    GetPortListComFunction getPortListCom = nullptr;
    GetPortListModemFunction getPortListModem = nullptr;
    DeviceParseFunction deviceParse = nullptr;
    DeviceParseVecFunction deviceParseVec = nullptr;
};

// Binding happens on the first call and the result is shared by every test. The module is not
// freed, which keeps the function pointers valid for the rest of the run.
const Exports& exports()
{
    static const Exports bound = [] {
        // The enumeration of this program, which the library binds to.
        (void)&platform::devices::serialPorts;
        Exports e;
        // A failed load does not stop here; it leaves all pointers null, and EveryExportIsThere
        // reports it.
        HMODULE module = LoadLibraryW(platform::fromNative(ZELK_DEVMGMT_LIBRARY).c_str());
        if (module) {
            e.getPortList = reinterpret_cast<GetPortListFunction>(GetProcAddress(module, ZELK_DEVMGMT_GET_PORT_LIST));
            e.getPortListCom =
                reinterpret_cast<GetPortListComFunction>(GetProcAddress(module, ZELK_DEVMGMT_GET_PORT_LIST_COM));
            e.getPortListModem =
                reinterpret_cast<GetPortListModemFunction>(GetProcAddress(module, ZELK_DEVMGMT_GET_PORT_LIST_MODEM));
            e.deviceParse = reinterpret_cast<DeviceParseFunction>(GetProcAddress(module, ZELK_DEVMGMT_DEVICE_PARSE));
            e.deviceParseVec =
                reinterpret_cast<DeviceParseVecFunction>(GetProcAddress(module, ZELK_DEVMGMT_DEVICE_PARSE_VEC));
        }
        return e;
    }();
    return bound;
}

// The list must go back through its own release pointer: the library allocates a larger object
// that also holds the texts and records, so deleting it as a plain DevMgmtPortList would be wrong.
// unique_ptr does not call this for a null list.
struct ListRelease {
    void operator()(DevMgmtPortList* list) const { list->release(list); }
};
using List = std::unique_ptr<DevMgmtPortList, ListRelease>;

// Holds copies of the texts, so the defaulted comparison compares contents, where the library's
// records would compare addresses.
struct Port {
    std::u16string portName;
    std::u16string description;
    int32_t fast;
    bool operator==(const Port&) const = default;
};

// Needs a list that is not null, which the tests assert first. The order of the records is kept,
// and the copies stay valid after the list is released.
std::vector<Port> ports(const List& list)
{
    std::vector<Port> out;
    for (uint32_t i = 0; i < list->count; ++i) {
        out.push_back({list->records[i].portName, list->records[i].description, list->records[i].fast});
    }
    return out;
}

// A pseudo-terminal slave, kept while the object lives.
struct Pty {
    // The slave's device node exists only while this descriptor is open, so a link to it resolves
    // no longer than the object lives.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave can be opened only after grantpt and unlockpt, in that order.
    Pty() { EXPECT_TRUE(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0); }
    ~Pty() { ::close(master); }
    std::string slave() const { return ::ptsname(master); }
};

TEST(DevMgmt, EveryExportIsThere)
{
    const Exports& e = exports();
    EXPECT_TRUE(e.getPortList && e.getPortListCom && e.getPortListModem && e.deviceParse && e.deviceParseVec);
}

TEST(DevMgmt, ListsOfTheDirectorySource)
{
    const Exports& e = exports();
    ASSERT_TRUE(e.getPortListCom && e.getPortList && e.getPortListModem);
    ZelkTest::StateRoot root;
    std::string folder = platform::devices::serialDirectory();
    std::filesystem::create_directories(folder);
    // Declared at test scope so that both slaves outlast the links made to them below.
    Pty diag, slow;
    // The .device file describes the link of the same name. COM3 gets no fast line, which is
    // expected to read as 0.
    std::ofstream(folder + "/COM7.device") << "description=Brevanta USB Diag Port\nfast=1\n";
    std::filesystem::create_symlink(diag.slave(), folder + "/COM7");
    std::ofstream(folder + "/COM3.device") << "description=Plain Port\n";
    std::filesystem::create_symlink(slow.slave(), folder + "/COM3");

    // COM3 comes first although COM7 is created first; the comparison is sensitive to order.
    const std::vector<Port> expected{{u"COM3", u"Plain Port", 0}, {u"COM7", u"Brevanta USB Diag Port", 1}};
    // 4 asks for USB ports and 8 for every port. A pty is not a USB device, so finding both links
    // under 4 shows that the directory source skips the USB test.
    for (uint32_t kind : {4u, 8u}) {
        List list(e.getPortListCom(kind));
        ASSERT_TRUE(list) << kind;
        EXPECT_EQ(ports(list), expected) << "kind " << kind << ": the directory lists every link";
        List byClass(e.getPortList(GUID_DEVINTERFACE_COMPORT, kind));
        ASSERT_TRUE(byClass);
        EXPECT_EQ(ports(byClass), expected);
        // A modem is a port whose last path component begins with ttyACM; a slave such as
        // /dev/pts/5 ends in 5 and is filtered out. The result must still be a list with count 0,
        // since null means a refused request.
        List modems(e.getPortListModem(kind));
        ASSERT_TRUE(modems) << "a list, empty: a pty is no modem";
        EXPECT_EQ(modems->count, 0u);
    }
    // The kind is compared whole, not bit by bit: 12 is 4 and 8 together and is still refused.
    for (uint32_t kind : {0u, 1u, 2u, 12u, 0xFFFFFFFFu}) {
        EXPECT_EQ(e.getPortListCom(kind), nullptr) << kind;
        EXPECT_EQ(e.getPortListModem(kind), nullptr) << kind;
    }
    // Kind 8 is valid, so the interface class alone causes the null.
    EXPECT_EQ(e.getPortList(GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, 8), nullptr) << "another class";

    // A list outlives the ports it names.
    List kept(e.getPortListCom(8));
    // The folder goes before the records are read, which proves that their texts belong to the
    // list and not to the enumeration.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(kept);
    EXPECT_EQ(ports(kept), expected);
}

TEST(DevMgmt, ListsOfThisMachine)
{
    const Exports& e = exports();
    ASSERT_TRUE(e.getPortListCom);
    ZelkTest::StateRoot root; // no directory source: libudev
    List every(e.getPortListCom(8));
    List usb(e.getPortListCom(4));
    // Holds on a machine without serial ports too: an empty list is not null, and the loops below
    // then check nothing.
    ASSERT_TRUE(every && usb);
    std::set<std::u16string> names;
    for (const Port& port : ports(every)) {
        names.insert(port.portName);
    }
    for (const Port& port : ports(usb)) {
        EXPECT_TRUE(names.count(port.portName)) << "the USB ports are serial ports";
        // Ports found through USB are expected to be marked fast, unlike those of the directory
        // source, where the .device file decides.
        EXPECT_EQ(port.fast, 1);
    }
}

TEST(DevMgmt, DeviceParse)
{
    const Exports& e = exports();
    ASSERT_TRUE(e.deviceParse);
    // Each {1,1} binds only to the item before it, the last letter of Brevanta or the group. In
    // "Brevanta USB Diag Port" the first (.)* takes " USB " and the group takes Diag; in "Diag
    // Brevanta" nothing follows Brevanta, so there is no match.
    const char16_t* defaultPattern = u"Brevanta{1,1}(.)*(Diag|Tamrivex){1,1}(.)*";
    struct Case {
        const char16_t* text;
        const char16_t* pattern;
        bool ignoreCase;
        RegexMatchType type;
        RegexParseStatus expected;
    };
    // "Diag" is found within the text by a search but does not cover it, so the whole match fails.
    // A null text counts as empty, hence ".*" matches it. The unclosed group and the reversed
    // range fail to compile, while a null pattern and type 7 are refused before compiling.
    const Case cases[] = {
        {u"Brevanta USB Diag Port", defaultPattern, true, RegexMatchSearch, RegexParseMatch},
        {u"the BREVANTA tamrivex modem", defaultPattern, true, RegexMatchSearch, RegexParseMatch},
        {u"the BREVANTA tamrivex modem", defaultPattern, false, RegexMatchSearch, RegexParseNoMatch},
        {u"Diag Brevanta", defaultPattern, true, RegexMatchSearch, RegexParseNoMatch},
        {u"Brevanta Diag Port", u"Diag", false, RegexMatchSearch, RegexParseMatch},
        {u"Brevanta Diag Port", u"Diag", false, RegexMatchWhole, RegexParseNoMatch},
        {u"Brevanta Diag Port", u"brevanta.*port", true, RegexMatchWhole, RegexParseMatch},
        {u"Gr\u00fcn Cable", u"\u00fc", false, RegexMatchSearch, RegexParseMatch},
        {u"", u"^$", false, RegexMatchWhole, RegexParseMatch},
        {nullptr, u".*", false, RegexMatchWhole, RegexParseMatch},
        {u"text", u"(unclosed", false, RegexMatchSearch, RegexParseBadPattern},
        {u"text", u"[z-a]", false, RegexMatchSearch, RegexParseBadPattern},
        {u"text", nullptr, false, RegexMatchSearch, RegexParseBadPattern},
        {u"text", u"text", false, static_cast<RegexMatchType>(7), RegexParseBadPattern},
    };
    for (const Case& c : cases) {
        // Null texts and patterns are printed as (null), so a failing case can still be named.
        EXPECT_EQ(e.deviceParse(c.text, c.pattern, c.ignoreCase, c.type), c.expected)
            << platform::toUtf8(c.text ? c.text : u"(null)") << " ~ "
            << platform::toUtf8(c.pattern ? c.pattern : u"(null)");
    }
}

TEST(DevMgmt, DeviceParseVec)
{
    const Exports& e = exports();
    ASSERT_TRUE(e.deviceParseVec);
    const char16_t* text = u"Brevanta USB Diag Port";
    struct Case {
        std::vector<const char16_t*> patterns;
        RegexParseStatus expected;
    };
    // A bad pattern does not end the loop: "(bad" followed by "Diag" is still a match. Without a
    // match it outweighs the plain misses, so "(bad" with "Modem" gives bad pattern. No patterns
    // at all is no match, even if data() is null, because the pointer is checked only for a count
    // above zero.
    const Case cases[] = {
        {{u"Modem", u"Diag"}, RegexParseMatch},
        {{u"(bad", u"Diag"}, RegexParseMatch},
        {{u"(bad", u"Modem"}, RegexParseBadPattern},
        {{u"Modem", u"diag"}, RegexParseNoMatch},
        {{}, RegexParseNoMatch},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(e.deviceParseVec(text, c.patterns.data(), static_cast<uint32_t>(c.patterns.size()), false,
                                   RegexMatchSearch),
                  c.expected);
    }
    EXPECT_EQ(e.deviceParseVec(text, nullptr, 1, false, RegexMatchSearch), RegexParseBadPattern);
    const char16_t* whole[] = {u"Diag", u"brevanta usb diag port"};
    // "Diag" does not cover the text, so the match comes from the second pattern, and only because
    // case is ignored.
    EXPECT_EQ(e.deviceParseVec(text, whole, 2, true, RegexMatchWhole), RegexParseMatch);
    // With a count of 1 the second pattern must not be tried.
    EXPECT_EQ(e.deviceParseVec(text, whole, 1, true, RegexMatchWhole), RegexParseNoMatch);
}

} // namespace DevMgmtTest_test
