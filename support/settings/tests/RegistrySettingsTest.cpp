// The settings kept in the registry (Zelk/Settings/Server.h, Zelk/Settings/RegistrySettings.h),
// each test on a fresh state root.
#include "Zelk/Settings/RegistrySettings.h"
#include "Zelk/Settings/ConfigApp.h"
#include "Zelk/Settings/Server.h"

#include "App/Property.h"
#include "Win32/Exception.h"

#include "win32/registry/Registry.h"

#include "testing/Child.h"
#include "testing/TempFolder.h"
#include "testing/Thrown.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace RegistrySettingsTest_test {

using Zelk::Settings::NameList;
using Zelk::Settings::Server;

// Returns what getPortNames hands out for a type: 0 lists all ports, 1 the disabled ones, and
// other types give an empty list.
NameList portNames(int32_t type)
{
    // The list starts with a name no test stores, so a getter that appended to its output, or left
    // it alone, would fail every comparison.
    NameList names{"left over"};
    Server::getPortNames(type, names);
    return names;
}

// The same check for getConfiguredPortList, which must also replace the contents of the list it is
// given.
NameList configured()
{
    NameList names{"left over"};
    Server::getConfiguredPortList(names);
    return names;
}

// Writes a value under the settings key (sub: a subkey of it, or none).
void writeValue(const char16_t* sub, const char16_t* name, DWORD type, const void* data, DWORD size)
{
    std::u16string path = Zelk::Settings::RegistrySettings::keyPath;
    // Without a subkey the value goes directly under the settings key.
    if (sub) {
        path += u"\\";
        path += sub;
    }
    HKEY key = nullptr;
    // Opens the key, or creates it along with any missing parent. A failed ASSERT leaves only this
    // helper, so the calling test goes on and fails at its own checks.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Type and size are stored just as given. That lets a test put down values the setters would
    // not write, such as a number of the wrong width.
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

// Stores text as REG_SZ. With withNul false the terminating NUL is left out of the stored data,
// which the registry allows and a reader has to cope with.
void writeText(const char16_t* sub, const char16_t* name, std::u16string_view text, bool withNul = true)
{
    std::u16string data(text);
    if (withNul) {
        data.push_back(u'\0');
    }
    // The registry counts bytes and a char16_t takes two: an empty text with its NUL is stored as
    // 2 bytes.
    writeValue(sub, name, REG_SZ, data.data(), static_cast<DWORD>(data.size() * 2));
}

// Tells whether anything has created the settings key yet. Opening, unlike creating, leaves a
// missing key missing, so asking does not disturb the answer.
bool settingsKeyExists()
{
    HKEY key = nullptr;
    const LSTATUS status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, Zelk::Settings::RegistrySettings::keyPath, 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS) {
        RegCloseKey(key);
    }
    return status == ERROR_SUCCESS;
}

// The folder of the running test program, where a configuration program would be found as the
// default.
std::string programFolder()
{
    return std::filesystem::path(ZelkTest::programPath()).parent_path().string();
}

TEST(Settings, NeverWrittenValuesReadAsTheirDefaultsAndReadingWritesNothing)
{
    ZelkTest::StateRoot root;
    // A precondition: with such a file beside the test program, the configuration path below could
    // be non-empty without anything having been stored.
    ASSERT_FALSE(std::filesystem::exists(programFolder() + "/ZelkConfigApp")) << "no configuration program here";

    EXPECT_NE(Server::getInstance(), nullptr);
    // Repeated calls hand out the same instance.
    EXPECT_EQ(Server::getInstance(), Server::getInstance());
    EXPECT_NO_THROW(Server::initializeSettings());
    EXPECT_TRUE(Server::getAutoPortAdd());
    EXPECT_TRUE(Server::getAutoServerShutdown());
    EXPECT_EQ(configured(), NameList{});
    // 0 and 1 are the two lists; 2 and -1 name none and must give an empty list rather than an
    // exception.
    for (int32_t type : {0, 1, 2, -1}) {
        EXPECT_EQ(portNames(type), NameList{}) << "type " << type;
    }
    EXPECT_FALSE(Server::isPresentInDisabledPorts("COM1", nullptr));
    EXPECT_EQ(Server::getPortlabelByPortName("COM1"), "");

    bool enabled = true;
    // All four variables start away from the defaults, so the getter has to write each output even
    // when nothing is stored.
    uint64_t port = 1, address = 2, mode = 3;
    Server::getTcpIpServerParameters(enabled, port, address, mode);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(port, 0u);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(mode, 0u);

    for (const System::Path& path :
         {Server::getOstrelPath(), Server::getZelkConfigurationPath(), Server::getKessoryPath(),
          Server::getAlmirePath(), Server::getTamselPath(), Server::getYorritPath(),
          Zelk::Settings::ConfigApp::getOstrelPath(), Zelk::Settings::ConfigApp::getTamselPath(),
          Zelk::Settings::ConfigApp::getAlmirePath(), Zelk::Settings::ConfigApp::getKessoryPath(),
          Zelk::Settings::ConfigApp::getYorritPath()}) {
        EXPECT_TRUE(path.isEmpty()) << path;
    }

    // Deleting what is not there changes nothing either.
    Server::deleteFromPortNames("COM1");
    Server::deleteFromDisabledPorts("COM1");
    // None of the reads above, nor the two deletions, may have created the key as a side effect.
    // This has to stay the last check, after every call it covers.
    EXPECT_FALSE(settingsKeyExists());
}

TEST(Settings, SwitchesAndTcpServerParametersReadBackAsWritten)
{
    ZelkTest::StateRoot root;
    // All four combinations, beginning with the two in which the switches differ, so that a getter
    // reading the other switch's value is caught at once. The loop ends with both on, which the
    // last check of this test relies on.
    for (const auto& [portAdd, shutdown] : {std::pair{false, true}, {true, false}, {false, false}, {true, true}}) {
        Server::setAutoPortAdd(portAdd);
        Server::setAutoServerShutdown(shutdown);
        EXPECT_EQ(Server::getAutoPortAdd(), portAdd);
        EXPECT_EQ(Server::getAutoServerShutdown(), shutdown);
    }

    struct Row {
        bool enabled;
        uint64_t port, address, mode;
    };
    // The rows look for lost bits and mixed-up fields. Cut to 32 bits, 0x1'0000'0001 would read
    // back as 1 and 0xFFFF'FFFF'0000'0000 as 0. Rows with zeros follow rows with values, so an old
    // number left in place would show too.
    const Row rows[] = {
        {true, 2500, 0xC0A8010Au, 1},
        {false, 0, 0, 7},
        {true, 0, 0x7F000001u, 0},
        {true, UINT64_MAX, UINT64_MAX, UINT64_MAX},
        {false, 0x1'0000'0001u, 0xFFFF'FFFF'0000'0000u, 2},
    };
    for (const Row& row : rows) {
        Server::setTcpIpServerParameters(row.enabled, row.port, row.address, row.mode);
        // Each output starts at something other than the expected value. For UINT64_MAX the
        // addition wraps to 0, which is well defined for unsigned numbers and still different.
        bool enabled = !row.enabled;
        uint64_t port = row.port + 1, address = row.address + 1, mode = row.mode + 1;
        Server::getTcpIpServerParameters(enabled, port, address, mode);
        EXPECT_EQ(enabled, row.enabled);
        EXPECT_EQ(port, row.port);
        EXPECT_EQ(address, row.address);
        EXPECT_EQ(mode, row.mode);
    }
    EXPECT_TRUE(Server::getAutoPortAdd()) << "the parameters leave the switches alone";
}

// One change to the port lists and what the lists hold afterwards.
struct ListStep {
    // Shown through SCOPED_TRACE when a check fails, since the checks are shared by all steps.
    const char* what;
    // Steps build on each other: each change applies to the lists the previous steps left, so
    // inserting or moving one alters the expectations of those after it.
    std::function<void()> change;
    NameList ports;    // getPortNames(0), also getConfiguredPortList
    NameList disabled; // getPortNames(1)
};

TEST(Settings, PortListsKeepNamesByteForByteInOrderOfFirstAddition)
{
    ZelkTest::StateRoot root;
    // The length is given because the constructor from a plain literal would stop at the NUL and
    // yield "A", the very name a later step adds as a separate one.
    const std::string withNul("A\0B", 3);
    // Bytes that are not valid UTF-8, so any conversion of names on the way would change them.
    const std::string high = "\x80\xFF\xE9";
    // Looks like a character reference but is an ordinary name: it must come back as these nine
    // characters and not as one symbol.
    const std::string reference = "P&#x263A;";
    // The expected port lists hold the added ports first, in order of addition, and then the
    // disabled names that are not among them. So com3, once removed from the ports, moves from the
    // front to behind COM9, where its place in the disabled list puts it. A port added later, such
    // as the second COM3, goes before those disabled names and not at the very end.
    const ListStep steps[] = {
        {"add COM3", [] { Server::addToPortNames("COM3"); }, {"COM3"}, {}},
        {"add com3, another name", [] { Server::addToPortNames("com3"); }, {"COM3", "com3"}, {}},
        {"add COM3 again", [] { Server::addToPortNames("COM3"); }, {"COM3", "com3"}, {}},
        {"add bytes above 127", [&] { Server::addToPortNames(high); }, {"COM3", "com3", high}, {}},
        {"add a NUL inside", [&] { Server::addToPortNames(withNul); }, {"COM3", "com3", high, withNul}, {}},
        {"add A alone", [] { Server::addToPortNames("A"); }, {"COM3", "com3", high, withNul, "A"}, {}},
        {"disable COM9, not a port",
         [] { Server::addToDisabledPorts("COM9"); },
         {"COM3", "com3", high, withNul, "A", "COM9"},
         {"COM9"}},
        {"disable com3, a port",
         [] { Server::addToDisabledPorts("com3"); },
         {"COM3", "com3", high, withNul, "A", "COM9"},
         {"COM9", "com3"}},
        {"disable a reference",
         [&] { Server::addToDisabledPorts(reference); },
         {"COM3", "com3", high, withNul, "A", "COM9", reference},
         {"COM9", "com3", reference}},
        {"remove COM3 (com3 stays)",
         [] { Server::deleteFromPortNames("COM3"); },
         {"com3", high, withNul, "A", "COM9", reference},
         {"COM9", "com3", reference}},
        {"remove com3 from the ports: still disabled",
         [] { Server::deleteFromPortNames("com3"); },
         {high, withNul, "A", "COM9", "com3", reference},
         {"COM9", "com3", reference}},
        {"enable COM9",
         [] {
             // COM9 was listed among the ports only because it was disabled. Enabling it without
             // adding it as a port would drop it from both lists, so this step does both.
             Server::deleteFromDisabledPorts("COM9");
             Server::addToPortNames("COM9");
         },
         {high, withNul, "A", "COM9", "com3", reference},
         {"com3", reference}},
        {"remove a name never added",
         [] { Server::deleteFromPortNames("COM77"); },
         {high, withNul, "A", "COM9", "com3", reference},
         {"com3", reference}},
        {"add COM3 again: at the end",
         [] { Server::addToPortNames("COM3"); },
         {high, withNul, "A", "COM9", "COM3", "com3", reference},
         {"com3", reference}},
        {"an empty name is a name",
         [] { Server::addToDisabledPorts(""); },
         {high, withNul, "A", "COM9", "COM3", "com3", reference, ""},
         {"com3", reference, ""}},
    };
    for (const ListStep& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(portNames(0), step.ports);
        // getConfiguredPortList must agree with type 0 at every step, disabled names included.
        EXPECT_EQ(configured(), step.ports);
        EXPECT_EQ(portNames(1), step.disabled);
        EXPECT_EQ(portNames(2), NameList{});
        for (const Lang::String& name : step.ports) {
            // The expected answer is worked out from the step's own disabled list, so the
            // single-name query and the list are held to the same comparison of bytes.
            const bool disabled = std::find(step.disabled.begin(), step.disabled.end(), name) != step.disabled.end();
            EXPECT_EQ(Server::isPresentInDisabledPorts(name, nullptr), disabled) << name;
        }
    }
    // At this point com3 is disabled while COM3 is a port in use; a comparison ignoring case would
    // answer true for both this name and the next.
    EXPECT_FALSE(Server::isPresentInDisabledPorts("COM3", nullptr));
    EXPECT_FALSE(Server::isPresentInDisabledPorts("Com3", nullptr)) << "byte for byte";
}

TEST(Settings, LabelsBelongToTheirExactName)
{
    ZelkTest::StateRoot root;
    const std::string long300(300, 'x');
    struct Row {
        const char* what;
        const char* name;
        std::string label;
        // Only the names listed here are checked after a row; a label may be in place without
        // being mentioned.
        std::vector<std::pair<std::string, std::string>> expected; // name -> label afterwards
    };
    // The rows run in order on one state root, so each expects the labels saved by the earlier
    // ones to be still there. An empty label reads the same as one never saved. The last row gives
    // its length explicitly to keep the NUL inside the label.
    const Row rows[] = {
        {"first label", "COM1", "Phone", {{"COM1", "Phone"}, {"com1", ""}}},
        {"a name differing in case", "com1", "other", {{"COM1", "Phone"}, {"com1", "other"}}},
        {"replaced", "COM1", "Modem \"A\"\r\n\x80", {{"COM1", "Modem \"A\"\r\n\x80"}, {"com1", "other"}}},
        {"a long label", "COM2", long300, {{"COM2", long300}, {"COM1", "Modem \"A\"\r\n\x80"}}},
        {"an empty label removes it", "COM1", "", {{"COM1", ""}, {"com1", "other"}, {"COM2", long300}}},
        {"a label holding NUL", "COM1", std::string("a\0b", 3), {{"COM1", std::string("a\0b", 3)}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Server::savePortlabelByPortName(row.name, row.label);
        for (const auto& [name, label] : row.expected) {
            EXPECT_EQ(Server::getPortlabelByPortName(name), label) << name;
        }
    }
    // COM2 has had a label so far but was no port. Adding and removing it makes it a port for a
    // moment, and the label must outlast that.
    Server::addToPortNames("COM2");
    Server::deleteFromPortNames("COM2");
    EXPECT_EQ(Server::getPortlabelByPortName("COM2"), long300) << "removing a port keeps its label";
    // Three names carry labels now, and still none of them is listed as a port.
    EXPECT_EQ(configured(), NameList{}) << "labels make no ports";
}

TEST(Settings, ToolPathsComeFromTheToolsKey)
{
    ZelkTest::StateRoot root;
    // Written directly to the registry, as the settings functions used here have getters for tool
    // paths but no setters.
    writeText(u"Tools", u"Ostrel", u"C:\\Tools\\Ostrel\\Ostrel.exe");
    writeText(u"Tools", u"ZELK Configuration", u"\\opt\\zelk\\ZelkConfigApp");
    writeText(u"Tools", u"Kessory", u"\\opt\\kessory\\kessory", false);
    writeText(u"Tools", u"ALMIRE", u"\\opt\\almire\\almire"); // value names ignore case
    // A stored empty text is a valid value and reads as an empty path, not as an error.
    writeText(u"Tools", u"Tamsel", u"");
    writeText(u"Tools", u"Yorrit", u"\\opt\\yorrit\\yorrit \x00e9");

    EXPECT_EQ(Server::getOstrelPath().toString(), "C:\\Tools\\Ostrel\\Ostrel.exe");
    EXPECT_EQ(Server::getZelkConfigurationPath().toString(), "\\opt\\zelk\\ZelkConfigApp");
    EXPECT_EQ(Server::getKessoryPath().toString(), "\\opt\\kessory\\kessory") << "stored without its NUL";
    EXPECT_EQ(Server::getAlmirePath().toString(), "\\opt\\almire\\almire");
    EXPECT_TRUE(Server::getTamselPath().isEmpty());
    // The stored character U+00E9 comes back as the single byte E9. In UTF-8 it would have been
    // the two bytes C3 A9.
    EXPECT_EQ(Server::getYorritPath().toString(), "\\opt\\yorrit\\yorrit \xE9");

    using Zelk::Settings::ConfigApp;
    // ConfigApp must give the same five paths as Server, from the same stored values.
    EXPECT_EQ(ConfigApp::getOstrelPath(), Server::getOstrelPath());
    EXPECT_EQ(ConfigApp::getKessoryPath(), Server::getKessoryPath());
    EXPECT_EQ(ConfigApp::getAlmirePath(), Server::getAlmirePath());
    EXPECT_EQ(ConfigApp::getTamselPath(), Server::getTamselPath());
    EXPECT_EQ(ConfigApp::getYorritPath(), Server::getYorritPath());
}

TEST(Settings, TheConfigurationProgramBesideTheProgramIsTheDefaultOnlyWhileItIsThere)
{
    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    // An object of its own, given the folder in which to look for the configuration program. It is
    // not installed as the process-wide implementation, so the test does not depend on what lies
    // beside the test program.
    Zelk::Settings::RegistrySettings settings{System::Path(folder.windows())};
    EXPECT_TRUE(settings.getZelkConfigurationPath().isEmpty()) << "no file";

    // A name that exists is not enough: a folder called ZelkConfigApp must not be taken for the
    // program.
    std::filesystem::create_directory(folder.native("ZelkConfigApp"));
    EXPECT_TRUE(settings.getZelkConfigurationPath().isEmpty()) << "a folder of that name";
    // The folder has to go before a file of the same name can be written.
    std::filesystem::remove(folder.native("ZelkConfigApp"));

    folder.write("ZelkConfigApp", "program");
    // The same object now gives a path after giving none, so the file is looked for at each call
    // and not once at construction.
    EXPECT_EQ(settings.getZelkConfigurationPath(), System::Path(folder.windows("ZelkConfigApp")));
    for (const System::Path& other : {settings.getOstrelPath(), settings.getKessoryPath(), settings.getAlmirePath(),
                                      settings.getTamselPath(), settings.getYorritPath()}) {
        EXPECT_TRUE(other.isEmpty()) << "only the configuration program has a default";
    }

    writeText(u"Tools", u"ZELK Configuration", u"\\elsewhere\\config");
    // Nothing in this test creates a file at this path: a stored path is handed back without the
    // file having to be there.
    EXPECT_EQ(settings.getZelkConfigurationPath().toString(), "\\elsewhere\\config") << "a stored path wins";
    writeText(u"Tools", u"ZELK Configuration", u"");
    // The program file is still in the folder, so the default would apply if the value were
    // missing. A value that is present but empty counts as stored and keeps the default out.
    EXPECT_TRUE(settings.getZelkConfigurationPath().isEmpty()) << "a stored empty path too";
}

// ---- Failures -------------------------------------------------------------------------

// Every function of the component, by name, with what it must leave untouched when it fails.
struct Call {
    const char* name;
    // Results are dropped inside the closure; what counts is whether the call throws and what it
    // leaves in the captured variables.
    std::function<void()> call;
};

// The closures keep references to the three arguments, so these must outlive the returned vector.
// The caller fills them with recognisable values and checks after the calls that they were not
// changed.
std::vector<Call> everyCall(NameList& list, bool& enabled, uint64_t& port)
{
    return {
        {"initializeSettings", [] { Server::initializeSettings(); }},
        {"getAutoPortAdd", [] { Server::getAutoPortAdd(); }},
        {"getAutoServerShutdown", [] { Server::getAutoServerShutdown(); }},
        {"setAutoPortAdd", [] { Server::setAutoPortAdd(false); }},
        {"setAutoServerShutdown", [] { Server::setAutoServerShutdown(false); }},
        {"getOstrelPath", [] { Server::getOstrelPath(); }},
        {"getZelkConfigurationPath", [] { Server::getZelkConfigurationPath(); }},
        {"getKessoryPath", [] { Server::getKessoryPath(); }},
        {"getAlmirePath", [] { Server::getAlmirePath(); }},
        {"getTamselPath", [] { Server::getTamselPath(); }},
        {"getYorritPath", [] { Server::getYorritPath(); }},
        {"ConfigApp::getYorritPath", [] { Zelk::Settings::ConfigApp::getYorritPath(); }},
        {"getConfiguredPortList", [&] { Server::getConfiguredPortList(list); }},
        {"isPresentInDisabledPorts", [] { Server::isPresentInDisabledPorts("COM1", nullptr); }},
        {"getPortlabelByPortName", [] { Server::getPortlabelByPortName("COM1"); }},
        {"savePortlabelByPortName", [] { Server::savePortlabelByPortName("COM1", "x"); }},
        {"addToPortNames", [] { Server::addToPortNames("COM1"); }},
        {"addToDisabledPorts", [] { Server::addToDisabledPorts("COM1"); }},
        {"deleteFromPortNames", [] { Server::deleteFromPortNames("COM1"); }},
        {"deleteFromDisabledPorts", [] { Server::deleteFromDisabledPorts("COM1"); }},
        {"getPortNames(0)", [&] { Server::getPortNames(0, list); }},
        {"getPortNames(1)", [&] { Server::getPortNames(1, list); }},
        {"setTcpIpServerParameters", [] { Server::setTcpIpServerParameters(true, 1, 2, 3); }},
        {"getTcpIpServerParameters",
         [&] {
             // The address and mode are local because the caller checks only the enabled flag and
             // the port.
             uint64_t address = 0, mode = 0;
             Server::getTcpIpServerParameters(enabled, port, address, mode);
         }},
    };
}

// Runs a call and gives the code of the Win32::Exception it throws. ERROR_SUCCESS stands for no
// exception and for one of another type alike, so comparing with a real error code fails in both
// cases.
DWORD codeThrownBy(const std::function<void()>& call)
{
    const ZelkTest::Thrown thrown = ZelkTest::thrown(call);
    const auto* e = thrown.as<Win32::Exception>();
    return e ? e->getCode() : ERROR_SUCCESS;
}

TEST(Settings, ARegistryThatCannotBeOpenedFailsEveryCallWithItsCode)
{
    ZelkTest::StateRoot root;
    // The registry's folder is a file: the database cannot be opened.
    {
        // The stream is a temporary and closes at the end of the statement, so the file is on disk
        // before the first settings call tries to use that name as a folder.
        std::ofstream(root.path() + "/registry") << "not a folder";
    }
    // Values unlike any a successful read could give on a fresh state root, where the list would
    // be empty, the flag false and the port 0.
    NameList list{"kept"};
    bool enabled = true;
    uint64_t port = 77;
    // Reads, writes and deletions alike must report the failure; none may fall back to a default
    // or pass silently.
    for (const Call& call : everyCall(list, enabled, port)) {
        EXPECT_EQ(codeThrownBy(call.call), ERROR_CANTOPEN) << call.name;
    }
    EXPECT_EQ(list, NameList{"kept"}) << "a failed read hands back nothing";
    EXPECT_TRUE(enabled);
    EXPECT_EQ(port, 77u);
    // Type 5 belongs to neither list, so the answer is empty even though the registry still cannot
    // be opened. The list is cleared all the same, which the next check shows.
    EXPECT_NO_THROW(Server::getPortNames(5, list)) << "an unknown type reads nothing";
    EXPECT_EQ(list, NameList{});
}

TEST(Settings, ValuesThatDoNotReadAreFailuresNotDefaults)
{
    const uint32_t one = 1;
    const uint64_t wide = 1;
    // A list is stored as a 4-byte count, low byte first, followed by that many bytes for each
    // name. Here the count says 5 but only the 2 bytes of "CO" follow.
    const BYTE truncated[] = {5, 0, 0, 0, 'C', 'O'};
    // Two bytes where a count needs four.
    const BYTE shortCount[] = {1, 0};
    // One complete text of length 1, "C". It would do as a list of names, but labels are stored as
    // pairs of name and label, and the second half is missing.
    const BYTE oneText[] = {1, 0, 0, 0, 'C'};
    struct Row {
        const char* what;
        const char16_t* sub;
        const char16_t* name;
        DWORD type;
        // Points at the arrays and numbers above or at a literal, all of which live as long as the
        // rows.
        const void* data;
        DWORD size;
        std::function<void()> read;
    };
    NameList list;
    // Sizes are in bytes and include the terminating NULs: u"1" is 2 units and so 4 bytes,
    // u"COM1\0" is 6 units and so 12. Those rows hold proper data of their type, so the type alone
    // must cause the failure. The addToPortNames row shows that a change, too, is refused when the
    // present list cannot be read, rather than starting a new list over it.
    const Row rows[] = {
        {"a switch as text", nullptr, u"AutoPortAdd", REG_SZ, u"1", 4, [] { Server::getAutoPortAdd(); }},
        {"a switch of 8 bytes", nullptr, u"AutoServerShutdown", REG_DWORD, &wide, 8,
         [] { Server::getAutoServerShutdown(); }},
        {"a list cut inside a name", nullptr, u"PortNames", REG_BINARY, truncated, sizeof truncated,
         [&] { Server::getConfiguredPortList(list); }},
        {"a list cut inside a count", nullptr, u"DisabledPorts", REG_BINARY, shortCount, sizeof shortCount,
         [] { Server::isPresentInDisabledPorts("C", nullptr); }},
        {"a list of another type", nullptr, u"PortNames", REG_MULTI_SZ, u"COM1\0", 12,
         [] { Server::addToPortNames("COM2"); }},
        {"labels without the last label", nullptr, u"PortLabels", REG_BINARY, oneText, sizeof oneText,
         [] { Server::getPortlabelByPortName("C"); }},
        {"a tool path of another type", u"Tools", u"Ostrel", REG_EXPAND_SZ, u"\\x", 6, [] { Server::getOstrelPath(); }},
        {"a port number of 4 bytes", u"TcpIpServer", u"Port", REG_DWORD, &one, 4,
         [] {
             // Only the port was stored, as a 4-byte number where the 64-bit form is expected. The
             // absent values would read as their defaults, so the failure has to come from the
             // port.
             bool e = false;
             uint64_t p = 0, a = 0, m = 0;
             Server::getTcpIpServerParameters(e, p, a, m);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new state root for each row: a bad value left by an earlier row, such as the other
        // PortNames one, could otherwise cause the expected error in place of this row's own.
        ZelkTest::StateRoot root;
        writeValue(row.sub, row.name, row.type, row.data, row.size);
        EXPECT_EQ(codeThrownBy(row.read), ERROR_INVALID_DATA);
    }
}

// ---- Threads --------------------------------------------------------------------------

TEST(Settings, ThreadsAddingPortsAtOnceLoseNone)
{
    ZelkTest::StateRoot root;
    constexpr int threads = 4;
    constexpr int each = 40;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value, as the loop goes on changing it while the threads run.
        workers.emplace_back([t] {
            for (int i = 0; i < each; ++i) {
                Server::addToPortNames("T" + std::to_string(t) + "-" + std::to_string(i));
                // The same name 40 times over from each thread. Repeats must not add entries, even
                // while other threads change the same lists.
                Server::addToDisabledPorts("D" + std::to_string(t));
            }
        });
    }
    // All threads must be done before the lists are read, and before the state root goes.
    for (std::thread& worker : workers) {
        worker.join();
    }
    const NameList ports = portNames(0);
    // 4 * 40 added ports plus the 4 disabled names, which are listed as ports too: 164. Each
    // addition reads the list and writes it back longer, so two of them overlapping without a lock
    // would lose a name and lower this count.
    EXPECT_EQ(ports.size(), size_t(threads * each + threads));
    EXPECT_EQ(portNames(1).size(), size_t(threads));
}

} // namespace RegistrySettingsTest_test
