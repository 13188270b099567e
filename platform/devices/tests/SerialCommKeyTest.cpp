// The registry's map of the serial ports present (devices/SerialCommKey.h).
#include "devices/SerialCommKey.h"

#include "SerialTestSupport.h"
#include "testing/TempFolder.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <time.h>
#include <utility>

namespace SerialCommKeyTest_test {

using namespace platform::devices;
using DevicesTest::Pty;
using Listing = std::vector<std::pair<std::string, std::u16string>>;

// Every value of the key as RegEnumValueW lists it: (name, REG_SZ data without its NUL).
Listing listing(HKEY key)
{
    Listing values;
    for (DWORD index = 0;; ++index) {
        char16_t name[260];
        DWORD nameSize = 260;
        BYTE data[520];
        DWORD type = 0, dataSize = sizeof data;
        LSTATUS status = RegEnumValueW(key, index, name, &nameSize, nullptr, &type, data, &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        EXPECT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        if (status != ERROR_SUCCESS || dataSize < 2 || dataSize % 2) {
            break;
        }
        std::u16string text(reinterpret_cast<const char16_t*>(data), dataSize / 2);
        EXPECT_EQ(text.back(), u'\0') << "ends with its NUL";
        text.pop_back();
        values.emplace_back(platform::toUtf8(std::u16string_view(name, nameSize)), text);
    }
    return values;
}

struct SerialCommKey : ::testing::Test {
    ZelkTest::StateRoot root;
    std::string folder = serialDirectory();
    SerialCommKey()
    {
        std::filesystem::create_directories(folder);
        installSerialCommKey();
    }
    ~SerialCommKey() override { removeSerialCommKey(); }
    void link(const Pty& pty, const std::string& name)
    {
        std::filesystem::create_symlink(pty.slavePath(), folder + "/" + name);
    }
};

TEST_F(SerialCommKey, ListsTheLinksAndFollowsTheirChanges)
{
    Pty first, second, third;
    link(first, "COM7");
    link(second, "COM3");
    link(second, "COM4"); // a second name of one device, older: left by a process that ended
    const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/COM4").c_str(), hourAgo, AT_SYMLINK_NOFOLLOW), 0);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(listing(key), (Listing{{second.slavePath(), u"COM3"}, {first.slavePath(), u"COM7"}}));
    // Of two names the newer one names the device, whatever its number.
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/COM3").c_str(), hourAgo, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/COM4").c_str(), nullptr, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(listing(key), (Listing{{second.slavePath(), u"COM4"}, {first.slavePath(), u"COM7"}}));

    // The value's data by name, as the ANSI reader of the port map asks for it.
    char data[260];
    DWORD type = 0, size = sizeof data;
    ASSERT_EQ(RegQueryValueExA(key, first.slavePath().c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(data, size), std::string("COM7", 5));

    // A port goes, another comes: the open key shows it.
    std::filesystem::remove(folder + "/COM3");
    std::filesystem::remove(folder + "/COM4");
    link(third, "COM12");
    EXPECT_EQ(listing(key), (Listing{{first.slavePath(), u"COM7"}, {third.slavePath(), u"COM12"}}));

    // A pty whose master closed is gone with its slave; its link dangles and lists nothing.
    third.close();
    EXPECT_EQ(listing(key), (Listing{{first.slavePath(), u"COM7"}}));

    DWORD value = 1;
    EXPECT_EQ(RegSetValueExW(key, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
}

TEST_F(SerialCommKey, WithoutPortsTheKeyIsThereAndEmpty)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_TRUE(listing(key).empty());
    RegCloseKey(key);
}

} // namespace SerialCommKeyTest_test
