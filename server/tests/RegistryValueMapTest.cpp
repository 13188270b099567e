// The registry's serial-port map (RegistryValueMap.h): the values it takes and leaves, and
// membership during reloads.
#include "RegistryValueMap.h"

#include "com/Bstr.h"
#include "devices/SerialCommKey.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace RegistryValueMapTest_test {

// A BSTR for the scope.
struct Text {
    BSTR b;
    // The length is passed on, so a NUL inside the text stays part of the BSTR instead of ending
    // it.
    explicit Text(std::u16string_view s) : b(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    ~Text() { SysFreeString(b); }
};

bool contains(const CRegistryValueMap& map, std::u16string_view name)
{
    // The temporary Text lives to the end of this statement, so its BSTR is valid throughout
    // Contains and is freed afterwards.
    return map.Contains(Text(name).b);
}

// A key of the test's own root, with values written as given.
struct TestKey {
    // Declared before the key, so the root exists when the constructor's body creates the key and
    // goes only after the destructor has closed it.
    ZelkTest::StateRoot root;
    HKEY key = nullptr;
    TestKey()
    {
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\ZelkTest\\SerialComm", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
    }
    ~TestKey() { RegCloseKey(key); }
    void set(const char* name, DWORD type, std::string_view data)
    {
        // The data is stored at exactly the size given; whether a NUL ends it is the caller's
        // choice, which the unended and empty cases rely on.
        EXPECT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS)
            << name;
    }
    // Stores the terminating NUL too: "COM1" becomes 5 bytes.
    void text(const char* name, const std::string& data)
    {
        set(name, REG_SZ, std::string_view(data.c_str(), data.size() + 1));
    }
};

TEST(RegistryValueMap, TakesTextValuesByTheirData)
{
    TestKey t;
    t.text("\\Device\\Serial0", "COM1");
    // The explicit 4 is needed because the data holds NULs; a view made from the literal alone
    // would end after its first byte.
    t.set("\\Device\\Number", REG_DWORD, std::string_view("\x05\0\0\0", 4)); // skipped; the next still read
    t.text("\\Device\\Serial1", "COM5");
    t.text("\\Device\\Again", "COM1"); // the first of two equal data stays
    t.set("\\Device\\Expand", REG_EXPAND_SZ, std::string_view("COM9\0", 5));
    t.set("\\Device\\Binary", REG_BINARY, std::string_view("COM8\0", 5));
    t.set("\\Device\\Unended", REG_SZ, "COM6"); // no NUL inside the data
    t.set("\\Device\\Empty", REG_SZ, "");
    t.text("\\Device\\Long", "COM" + std::string(300, '4')); // longer than 260 bytes
    t.text("\\Device\\Ansi", "COM\xe9");                     // the ANSI code page: U+00E9

    CRegistryValueMap map;
    map.Load(t.key);
    struct Case {
        std::u16string name;
        bool present;
    };
    // The names com1 and Com5 show that case counts, and "COM1 " that a trailing space is not
    // trimmed away.
    const Case cases[] = {
        {u"COM1", true},  {u"COM5", true},   {u"COM9", true},      {u"com1", false},
        {u"Com5", false}, {u"COM8", false},  {u"COM6", false},     {u"COM2", false},
        {u"", false},     {u"COM1 ", false}, {u"COM\u00e9", true}, {u"COM" + std::u16string(300, u'4'), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(contains(map, c.name), c.present) << std::string(c.name.begin(), c.name.end());
    }
    EXPECT_FALSE(map.Contains(nullptr));
    // Six units: COM1, a NUL and x. A comparison that stopped at the NUL would wrongly find COM1.
    EXPECT_FALSE(contains(map, std::u16string_view(u"COM1\0x", 6))) << "a BSTR's whole length counts";

    map.Clear();
    EXPECT_FALSE(contains(map, u"COM1"));
    map.Load(t.key);
    EXPECT_TRUE(contains(map, u"COM1"));
    // The map is full at this point, so the checks below also show that a null key drops what an
    // earlier Load had stored.
    map.Load(nullptr); // a key that did not open: no port counts as present
    EXPECT_FALSE(contains(map, u"COM1"));
    EXPECT_FALSE(contains(map, u"COM5"));
}

// One thread asks for COM8 without pause while this one loads the same eight ports 1000 times. A
// Load that emptied the map in view of readers before refilling it could show up as a miss.
TEST(RegistryValueMap, AReloadNeverHidesAPresentPort)
{
    // A key served from memory, so that reloads come fast.
    ZelkTest::StateRoot root;
    platform::registry::setVirtualKey(HKEY_LOCAL_MACHINE, u"HARDWARE\\ZelkTest\\Ports", [] {
        std::vector<platform::registry::VirtualValue> values;
        for (int i = 1; i <= 8; ++i) {
            // The digit is a single character, '0' + i, so i = 8 gives COM8; the scheme would
            // break past 9.
            std::u16string port = u"COM" + std::u16string(1, static_cast<char16_t>(u'0' + i));
            // Registry text is handed over as raw UTF-16 bytes with its terminator: COM1 is 5
            // units, so 10 bytes.
            std::vector<BYTE> data(reinterpret_cast<const BYTE*>(port.c_str()),
                                   reinterpret_cast<const BYTE*>(port.c_str() + port.size() + 1));
            values.push_back({u"\\Device\\Serial" + port.substr(3), REG_SZ, data});
        }
        return std::optional(values);
    });
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\ZelkTest\\Ports", 0, KEY_READ, &key), ERROR_SUCCESS);
    CRegistryValueMap map;
    map.Load(key);
    // COM8 must be there before the reader starts, or its first checks would count as misses that
    // no reload caused.
    ASSERT_TRUE(contains(map, u"COM8"));
    std::atomic<bool> done{false};
    std::atomic<int> missed{0};
    std::atomic<int> checks{0};
    std::thread reader([&] {
        // Made once outside the loop, so no allocation slows the checks.
        Text com8(u"COM8");
        while (!done) {
            if (!map.Contains(com8.b)) {
                ++missed;
            }
            ++checks;
        }
    });
    for (int i = 0; i < 1000; ++i) {
        map.Load(key);
    }
    // Set before the join, since the reader's loop ends only on this flag.
    done = true;
    reader.join();
    EXPECT_EQ(missed.load(), 0) << "of " << checks.load() << " checks";
    // Without a single check, zero misses would prove nothing.
    EXPECT_GT(checks.load(), 0);
    RegCloseKey(key);
    platform::registry::setVirtualKey(HKEY_LOCAL_MACHINE, u"HARDWARE\\ZelkTest\\Ports", {});
}

TEST(RegistryValueMap, ReadsTheSerialPortsPresent)
{
    ZelkTest::StateRoot root;
    std::string folder = platform::devices::serialDirectory();
    std::filesystem::create_directories(folder);
    // A pseudo-terminal stands in for the serial device, and O_NOCTTY keeps it from becoming the
    // process's controlling terminal. The master stays open to the end, so that the link's target
    // continues to exist while the key is read.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_TRUE(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    std::filesystem::create_symlink(::ptsname(master), folder + "/COM7");
    platform::devices::installSerialCommKey();

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key), ERROR_SUCCESS);
    CRegistryValueMap map;
    map.Load(key);
    EXPECT_TRUE(contains(map, u"COM7"));
    // Only the link goes, while the terminal stays open. The second Load uses the same key handle,
    // so it must read the ports afresh to notice that COM7 has left.
    std::filesystem::remove(folder + "/COM7");
    map.Load(key);
    EXPECT_FALSE(contains(map, u"COM7"));
    RegCloseKey(key);
    platform::devices::removeSerialCommKey();
    ::close(master);
}

} // namespace RegistryValueMapTest_test
