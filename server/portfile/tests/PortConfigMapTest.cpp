// The port store and its text file (PortConfigMap.h): what a load of a file gives, the exact
// bytes a save writes after it, round trips, the store's operations and failed saves.
#include "PortConfigMap.h"
#include "ServerValues.h"

#include "testing/TempFolder.h"
#include "testing/Unprivileged.h"

#include "win32/text/SystemText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace PortConfigMapTest_test {

namespace fs = std::filesystem;

using Ports = CPortConfigMap::Ports;

// The narrow Windows path of a name in the folder, as the persistence hands it on.
std::string pathOf(const ZelkTest::TempFolder& folder, const std::string& name)
{
    return platform::toAnsi(folder.windows(name));
}

// The expected line is put together here by hand instead of with formatPortRecord, so that the
// writer is not compared with itself. The label goes in unchanged: a row whose label would be
// altered by a save must pass the altered text, as the row with a CR in its label passes "a b" for
// "a\rb".
std::string portLine(const std::string& name, bool enabled, const std::string& label)
{
    return "rectype=port, port=" + name + ", state=" + (enabled ? "1" : "0") + ", label=\"" + label + "\"\r\n";
}

// The address is passed as text, so that each row spells out the digits it expects: upper case
// without leading zeros, "AB" for 0xAB and "0" for zero. The other numbers are printed as given,
// so a row that loads a large tcpipenab has to pass the 1 it is stored as.
std::string serverLine(bool autoshut, int32_t enab, uint32_t port, const std::string& address, uint32_t mode)
{
    return "rectype=server, autoshut=" + std::to_string(autoshut ? 1 : 0) + ", tcpipenab=" + std::to_string(enab) +
           ", tcpipport=" + std::to_string(port) + ", tcpipaddr=" + address + ", tcpipmapmode=" + std::to_string(mode) +
           "\r\n";
}

// The server record of a store whose server values nobody has set: autoshut on and the rest zero,
// as the members of CPortConfigMap are initialised. Changing one of those defaults changes the
// expected bytes of every row that uses this text.
const std::string initialServer = serverLine(true, 0, 0, "0", 0);

using PortFileTest::ServerValues;
using PortFileTest::serverValuesOf;

// Flattens the ports to one text, so that a failed comparison shows both stores in full. COM5,
// enabled and labelled "five", gives "COM5=1:five;", and a store without ports gives an empty
// text. The map iterates in the byte order of the names, so equal stores give equal texts whatever
// order the ports were added in.
std::string describe(const Ports& ports)
{
    std::string text;
    for (const auto& [name, data] : ports) {
        text += name + "=" + (data.getEnabled() ? "1" : "0") + ":" + data.getLabel() + ";";
    }
    return text;
}

// Each row: a file (none: no file), the store after the load, and the exact bytes a save of
// that store writes.
TEST(PortConfigMap, LoadAndSaveOfTheFile)
{
    const std::string label300(300, 'L');
    // 70000 characters of label alone exceed maxLineBytes, which is 65536. The text has no line
    // end, so that its row can use it both as a line in the middle of the file and as an
    // unfinished last line. Were a tail of it taken for a new line or its start for a record, COM7
    // or a changed store would show.
    const std::string tooLong = "rectype=port, port=COM7, state=1, label=\"" + std::string(70000, 'x') + "\"";
    const struct {
        const char* what;
        // nullopt and an empty text are different cases: without a file the load gives the default
        // port COM1, while a file of no bytes gives no ports at all.
        std::optional<std::string> file;
        Ports ports;
        // Values left out of a row keep their defaults, so {} means an untouched server record and
        // {false} changes autoshut alone. Port 70000 is expected as 4464, its low 16 bits (70000 -
        // 65536). 4294967296 is expected as 65535 because it is clamped first; its own low 16 bits
        // would give 0.
        ServerValues server;
        // Not always the bytes that were loaded: comments, skipped lines and unknown records are
        // dropped, ports are sorted, missing labels are filled in, and a server record is written
        // even when the file had none.
        std::string saved;
    } cases[] = {
        {"a missing file",
         std::nullopt,
         {{"COM1", {true, "COM1"}}},
         {},
         portLine("COM1", true, "COM1") + initialServer},
        {"an empty file", "", {}, {}, initialServer},
        {"a lower-case port",
         "rectype=port, port=com3, state=1, label=\"x\"\r\n",
         {{"COM3", {true, "x"}}},
         {},
         portLine("COM3", true, "x") + initialServer},
        {"invalid port names",
         "rectype=port, port=COMX, state=1\r\nrectype=port, port=LPT1, state=1\r\nrectype=port, port=COM, state=1\r\n"
         "rectype=port, port=COM010, state=0\r\nrectype=port, port=COMA1, state=1\r\n",
         {{"COM010", {false, "COM010"}}},
         {},
         portLine("COM010", false, "COM010") + initialServer},
        {"no label, an empty quoted label, an unquoted label",
         "rectype=port, port=COM1, state=1\r\nrectype=port, port=COM2, state=0, label=\"\"\r\n"
         "rectype=port, port=COM3, state=1, label=phone\r\n",
         {{"COM1", {true, "COM1"}}, {"COM2", {false, "COM2"}}, {"COM3", {true, "COM3"}}},
         {},
         portLine("COM1", true, "COM1") + portLine("COM2", false, "COM2") + portLine("COM3", true, "COM3") +
             initialServer},
        {"a quoted state", "rectype=port, port=COM1, state=\"1\", label=\"x\"\r\n", {}, {}, initialServer},
        {"no state", "rectype=port, port=COM1, label=\"x\"\r\n", {}, {}, initialServer},
        {"a state of zeros, a long one",
         "rectype=port, port=COM1, state=000\r\nrectype=port, port=COM2, state=99999999999\r\n",
         {{"COM1", {false, "COM1"}}, {"COM2", {true, "COM2"}}},
         {},
         portLine("COM1", false, "COM1") + portLine("COM2", true, "COM2") + initialServer},
        {"two records of one port",
         "rectype=port, port=COM2, state=1, label=\"first\"\r\nrectype=port, port=com2, state=0, label=\"second\"\r\n",
         {{"COM2", {false, "second"}}},
         {},
         portLine("COM2", false, "second") + initialServer},
        {"ports in byte order",
         "rectype=port, port=COM9, state=1\r\nrectype=port, port=COM10, state=1\r\nrectype=port, port=COM1, "
         "state=1\r\n",
         {{"COM1", {true, "COM1"}}, {"COM10", {true, "COM10"}}, {"COM9", {true, "COM9"}}},
         {},
         portLine("COM1", true, "COM1") + portLine("COM10", true, "COM10") + portLine("COM9", true, "COM9") +
             initialServer},
        {"a server record holding only autoshut=0",
         "rectype=server, autoshut=0\r\n",
         {},
         {false},
         serverLine(false, 0, 0, "0", 0)},
        {"a later server record changes only what it holds",
         "rectype=server, autoshut=1, tcpipenab=1, tcpipport=2500, tcpipaddr=C0A8010A, tcpipmapmode=1\r\n"
         "rectype=server, autoshut=0\r\n",
         {},
         {false, 1, 2500, 0xC0A8010A, 1},
         serverLine(false, 1, 2500, "C0A8010A", 1)},
        {"tcpipport 70000",
         "rectype=server, tcpipport=70000\r\n",
         {},
         {true, 0, 4464},
         serverLine(true, 0, 4464, "0", 0)},
        {"numbers beyond 32 bits clamp before the low 16 bits are taken",
         "rectype=server, tcpipport=99999999999, tcpipmapmode=4294967296, tcpipenab=4294967296\r\n",
         {},
         {true, 1, 65535, 0, 65535},
         serverLine(true, 1, 65535, "0", 65535)},
        {"values of the wrong kind are left out",
         "rectype=server, autoshut=\"0\", tcpipenab=yes, tcpipport=\"80\", tcpipmapmode=one\r\n",
         {},
         {},
         initialServer},
        {"tcpipaddr as the writer gives it",
         "rectype=server, tcpipaddr=7F000001\r\n",
         {},
         {true, 0, 0, 0x7F000001},
         serverLine(true, 0, 0, "7F000001", 0)},
        {"tcpipaddr above 7FFFFFFF, in lower case, with blanks around '='",
         "rectype=server, TCPIPADDR = c0a8010a , autoshut=0\r\n",
         {},
         {false, 0, 0, 0xC0A8010A},
         serverLine(false, 0, 0, "C0A8010A", 0)},
        {"tcpipaddr FFFFFFFF",
         "rectype=server, tcpipaddr=FFFFFFFF\r\n",
         {},
         {true, 0, 0, 0xFFFFFFFF},
         serverLine(true, 0, 0, "FFFFFFFF", 0)},
        {"the last tcpipaddr counts",
         "rectype=server, tcpipaddr=1, tcpipaddr=AB\r\n",
         {},
         {true, 0, 0, 0xAB},
         serverLine(true, 0, 0, "AB", 0)},
        {"tcpipaddr of nine digits, or not hexadecimal, leaves the field",
         "rectype=server, tcpipaddr=A, autoshut=0\r\nrectype=server, tcpipaddr=123456789\r\n"
         "rectype=server, tcpipaddr=xyz\r\nrectype=server, tcpipaddr=\"B\"\r\n",
         {},
         {false, 0, 0, 0xA},
         serverLine(false, 0, 0, "A", 0)},
        {"tcpipaddr digits then a letter out of range spoil their line",
         "rectype=server, tcpipaddr=7F00000G, autoshut=0\r\n",
         {},
         {},
         initialServer},
        {"tcpipaddr in a port record, or inside a label, is no server value",
         "rectype=port, port=COM1, state=1, tcpipaddr=7F000001\r\n"
         "rectype=port, port=COM2, state=1, label=\"x, tcpipaddr=AB\"\r\n",
         {{"COM1", {true, "COM1"}}, {"COM2", {true, "x, tcpipaddr=AB"}}},
         {},
         portLine("COM1", true, "COM1") + portLine("COM2", true, "x, tcpipaddr=AB") + initialServer},
        {"rectype PORT is ignored, RECTYPE port is read",
         "rectype=PORT, port=COM1, state=1\r\nRECTYPE=port, PORT=COM2, State=1\r\n",
         {{"COM2", {true, "COM2"}}},
         {},
         portLine("COM2", true, "COM2") + initialServer},
        {"comments, unparsable lines and unknown kinds are gone",
         "rectype=comment, comment=\"hello\"\r\nthis is not, a record\r\nrectype=modem, port=COM4, state=1\r\n"
         "rectype=port, port=COM5, state=1, label=\"five\"\r\n   \r\nport=COM6, state=1\r\nrectype=\"port\", "
         "port=COM7, state=1\r\n",
         {{"COM5", {true, "five"}}},
         {},
         portLine("COM5", true, "five") + initialServer},
        {"lines ending in LF only, a last line without an end",
         "rectype=port, port=COM2, state=0, label=\"two\"\nrectype=server, autoshut=0, tcpipenab=1, tcpipport=80\n"
         "rectype=port, port=COM1, state=1",
         {{"COM1", {true, "COM1"}}, {"COM2", {false, "two"}}},
         {false, 1, 80},
         portLine("COM1", true, "COM1") + portLine("COM2", false, "two") + serverLine(false, 1, 80, "0", 0)},
        {"a CR inside a line stays in its label",
         "rectype=port, port=COM2, state=1, label=\"a\rb\"\r\n",
         {{"COM2", {true, "a\rb"}}},
         {},
         portLine("COM2", true, "a b") + initialServer},
        {"a long label keeps its record",
         "rectype=port, port=COM3, state=1, label=\"" + label300 + "\"\r\n",
         {{"COM3", {true, label300}}},
         {},
         portLine("COM3", true, label300) + initialServer},
        {"a line over 64 KiB is skipped whole",
         tooLong + "\r\nrectype=port, port=COM8, state=1\r\n" + tooLong,
         {{"COM8", {true, "COM8"}}},
         {},
         portLine("COM8", true, "COM8") + initialServer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row, so that the list of names checked at the end holds nothing
        // left by an earlier row.
        ZelkTest::TempFolder folder;
        if (c.file) {
            folder.write("ZELK_Server.ini", *c.file);
        }
        // A load keeps server values the file does not give, so a store shared between rows would
        // carry the values of one row into the next.
        CPortConfigMap map;
        map.load(pathOf(folder, "ZELK_Server.ini"));
        EXPECT_EQ(describe(map.getPorts()), describe(c.ports));
        EXPECT_TRUE(serverValuesOf(map) == c.server);
        // The save goes to the path that was just loaded, so it replaces an existing file in each
        // row but the one without a file, where it has to create it.
        EXPECT_EQ(map.save(pathOf(folder, "ZELK_Server.ini")), "");
        EXPECT_EQ(folder.read("ZELK_Server.ini"), c.saved);
        // The whole list is compared, so a temporary file left beside the saved one fails the row.
        EXPECT_EQ(folder.names(), std::vector<std::string>{"ZELK_Server.ini"});
    }
}

TEST(PortConfigMap, ALoadReplacesThePortsAndKeepsTheServerValues)
{
    ZelkTest::TempFolder folder;
    CPortConfigMap map;
    // COM4 is not in the file loaded below and has to be gone after it, whereas the TCP/IP values,
    // which the file does not mention either, have to stay.
    map.setPortState("COM4", true);
    map.setTcpIpSettings(1, 2500, 0x0A000001, 1);
    folder.write("ZELK_Server.ini", "rectype=port, port=COM5, state=0\r\nrectype=server, autoshut=0\r\n");
    map.load(pathOf(folder, "ZELK_Server.ini"));
    EXPECT_EQ(describe(map.getPorts()), "COM5=0:COM5;");
    // autoshut comes from the file; the other four values are those set before the load.
    EXPECT_TRUE(serverValuesOf(map) == (ServerValues{false, 1, 2500, 0x0A000001, 1}));

    // A folder in the file's place cannot be opened: the default port.
    fs::create_directory(folder.native("folder.ini"));
    // The same store is used again, so COM5 from the load before must give way to the default
    // port: a failed open replaces the ports too instead of leaving them.
    map.load(pathOf(folder, "folder.ini"));
    EXPECT_EQ(describe(map.getPorts()), "COM1=1:COM1;");

    // So does a file that may not be read (by a user who is not root).
    folder.write("secret.ini", "rectype=port, port=COM5, state=1\r\n");
    // The child that gave up root needs search permission on the folder to reach the file. Without
    // it the open would fail at the folder, and the file's own permissions would not be tested.
    fs::permissions(folder.native(), fs::perms(0755));
    fs::permissions(folder.native("secret.ini"), fs::perms::none);
    // The lambda answers a bool instead of using EXPECT, because a failure that googletest records
    // in a child process does not reach the parent's results.
    EXPECT_TRUE(ZelkTest::runUnprivileged([&] {
        CPortConfigMap unreadable;
        unreadable.load(pathOf(folder, "secret.ini"));
        return describe(unreadable.getPorts()) == "COM1=1:COM1;";
    }));
}

TEST(PortConfigMap, RoundTripsGiveTheSameBytes)
{
    // In the label with quotes, CR and LF each become a blank, which gives the two blanks before
    // "now". In the last row the text around the label takes 42 bytes, so 65536 - 42 = 65494 of
    // the 70000 characters are kept and the line is exactly maxLineBytes long without its CR LF.
    const struct {
        const char* what;
        // The addresses differ in how their digits look to the parser: 0 is a number, C0A8010A an
        // identifier, and 7F000001 is digits followed by a letter, which the parser by itself
        // refuses. Two of them have the top bit set, so a signed conversion on the way would show.
        uint32_t address;
        std::string label;
        std::string readLabel; // what the label reads back as
    } cases[] = {
        {"address 0", 0, "x", "x"},
        {"address 7F000001", 0x7F000001, "x", "x"},
        {"address C0A8010A", 0xC0A8010A, "x", "x"},
        {"address FFFFFFFF", 0xFFFFFFFF, "x", "x"},
        {"a 300-character label", 1, std::string(300, 'a'), std::string(300, 'a')},
        {"a label with a double quote and a CR LF", 2, "say \"hi\"\r\nnow", "say 'hi'  now"},
        {"a label with a byte above 127 and a comma", 3, "caf\xE9, =x", "caf\xE9, =x"},
        {"a label too long for a line", 4, std::string(70000, 'z'),
         std::string(CPortConfigMap::maxLineBytes - std::string("rectype=port, port=COM1, state=1, label=\"\"").size(),
                     'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZelkTest::TempFolder folder;
        const std::string path = pathOf(folder, "ZELK_Server.ini");
        CPortConfigMap first;
        // The port is absent, so this one call adds it enabled and gives it the label; no
        // setPortState is needed.
        first.setPortLabel("COM1", c.label);
        first.setTcpIpSettings(1, 1234, c.address, 1);
        ASSERT_EQ(first.save(path), "");
        const std::string bytes = folder.read("ZELK_Server.ini");

        // A second, empty store, so that what it answers below can have come from the file alone.
        CPortConfigMap second;
        second.load(path);
        EXPECT_EQ(second.getPortLabel("COM1"), c.readLabel);
        EXPECT_TRUE(serverValuesOf(second) == (ServerValues{true, 1, 1234, c.address, 1}));
        ASSERT_EQ(second.save(path), "");
        // The first save may change a label, by replacing characters or cutting it. Equal bytes
        // after the second save show that the changed label is stable and does not shrink or
        // change again with each load and save.
        EXPECT_EQ(folder.read("ZELK_Server.ini"), bytes);
    }
}

// Each step runs one operation on the store; the store and the names in each state are
// checked after it.
TEST(PortConfigMap, StoreOperations)
{
    // The steps work on this one store through references, so each expected text builds on the
    // steps before it. A step that is moved, removed or added changes what the later ones must
    // expect.
    CPortConfigMap map;
    const struct {
        const char* what;
        std::function<void()> run;
        std::string ports;
    } steps[] = {
        {"set adds with the upper-case name as label", [&] { map.setPortState("com5", false); }, "COM5=0:COM5;"},
        {"set keeps the label",
         [&] {
             // COM5 was added disabled by the step before. The label goes in first and the flag is
             // switched afterwards, so "COM5=1:five;" shows that a change of state does not put
             // the name back as label.
             map.setPortLabel("COM5", "five");
             map.setPortState("COM5", true);
         },
         "COM5=1:five;"},
        {"enable adds", [&] { map.enablePort("Com2"); }, "COM2=1:COM2;COM5=1:five;"},
        {"disable", [&] { map.disablePort("com2"); }, "COM2=0:COM2;COM5=1:five;"},
        {"reenable of a disabled port", [&] { map.reenablePort("COM2"); }, "COM2=1:COM2;COM5=1:five;"},
        {"reenable of an absent port does nothing", [&] { map.reenablePort("COM7"); }, "COM2=1:COM2;COM5=1:five;"},
        {"removal in the other state does nothing", [&] { map.removePortInState("COM2", false); },
         "COM2=1:COM2;COM5=1:five;"},
        {"removal in its state", [&] { map.removePortInState("com2", true); }, "COM5=1:five;"},
        {"a label of an absent port adds it enabled", [&] { map.setPortLabel("com10", "ten"); },
         "COM10=1:ten;COM5=1:five;"},
        {"a label keeps the flag",
         [&] {
             map.disablePort("COM10");
             map.setPortLabel("COM10", "TEN");
         },
         "COM10=0:TEN;COM5=1:five;"},
        {"remove",
         [&] {
             map.removePort("com5");
             // Removing an absent port does nothing and reports nothing.
             map.removePort("COM99");
         },
         "COM10=0:TEN;"},
        {"more ports",
         [&] {
             // Names sort as bytes and not by their number, so COM20 comes before COM3 in the
             // expected text and in the lists of names below.
             map.enablePort("COM3");
             map.disablePort("COM1");
             map.enablePort("COM20");
         },
         "COM1=0:COM1;COM10=0:TEN;COM20=1:COM20;COM3=1:COM3;"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        EXPECT_EQ(describe(map.getPorts()), step.ports);
    }
    EXPECT_EQ(map.getPortLabel("com10"), "TEN");
    EXPECT_EQ(map.getPortLabel("COM4"), "");
    EXPECT_TRUE(map.isPortEnabled("com3"));
    // A disabled port and an absent one both answer false here; hasPort tells them apart, as the
    // checks on COM1 and COM4 show.
    EXPECT_FALSE(map.isPortEnabled("COM1"));
    EXPECT_FALSE(map.isPortEnabled("COM4"));
    EXPECT_TRUE(map.hasPort("com1"));
    EXPECT_FALSE(map.hasPort("COM4"));

    // Copies the names and frees each BSTR, since the caller owns what these methods return. A
    // returned list may be passed here once; the comparison of two lists below therefore asks the
    // store anew for each side.
    auto texts = [](std::vector<BSTR> names) {
        std::vector<std::u16string> result;
        for (BSTR name : names) {
            result.emplace_back(name, SysStringLen(name));
            SysFreeString(name);
        }
        return result;
    };
    EXPECT_EQ(texts(map.getEnabledPortNames()), (std::vector<std::u16string>{u"COM20", u"COM3"}));
    EXPECT_EQ(texts(map.getDisabledPortNames()), (std::vector<std::u16string>{u"COM1", u"COM10"}));
    EXPECT_EQ(texts(map.getPortNamesInState(true)), texts(map.getEnabledPortNames()));
    std::vector<std::u16string> all;
    // These elements are CComBSTR, which free their own strings when the vector goes, so they are
    // read in place and must not be passed to SysFreeString as well.
    for (const CComBSTR& name : map.getAllPortNames()) {
        all.emplace_back(name.m_str, SysStringLen(name.m_str));
    }
    EXPECT_EQ(all, (std::vector<std::u16string>{u"COM1", u"COM10", u"COM20", u"COM3"}));

    // 7 must come back as 1, while the mode 2 is kept as it is. autoshut is still true because
    // setTcpIpSettings does not touch it.
    map.setTcpIpSettings(7, 80, 0xC0A8010A, 2);
    EXPECT_TRUE(serverValuesOf(map) == (ServerValues{true, 1, 80, 0xC0A8010A, 2})) << "tcpipenab is 0 or 1";
}

TEST(PortConfigMap, HelpersOfTheFormat)
{
    EXPECT_EQ(CPortConfigMap::formatPortRecord("COM1", CPortConfigData(true, "a\"b")),
              "rectype=port, port=COM1, state=1, label=\"a'b\"\r\n");
    EXPECT_EQ(CPortConfigMap::formatServerRecord(false, 5, 65535, 0xABCDEF01, 3),
              "rectype=server, autoshut=0, tcpipenab=1, tcpipport=65535, tcpipaddr=ABCDEF01, tcpipmapmode=3\r\n");
    // Leading zeros and a run of digits too long for a 32-bit number are valid, so the digits are
    // judged as characters and their value is not limited.
    for (const char* valid : {"COM1", "com1", "COM010", "cOm99999999999999999999"}) {
        EXPECT_TRUE(CPortConfigMap::isValidPortName(valid)) << valid;
    }
    // The last name ends in a byte above 127, the superscript one of Windows-1252. It must not
    // pass for a digit, whatever a locale or the sign of char makes of it.
    for (const char* invalid : {"", "COM", "COMA1", "LPT1", "COM1A", "COM 1", "XCOM1", "COM\xB9"}) {
        EXPECT_FALSE(CPortConfigMap::isValidPortName(invalid)) << invalid;
    }
    // One pair of each kind of token. An empty answer from getValue can mean an absent name ("d")
    // or a pair of another kind ("a" asked for as a number), and the caller cannot tell which.
    const CParseNameValue::Pairs pairs = CParseNameValue().parse("a=x, b=1, c=\"q\"");
    EXPECT_EQ(CPortConfigMap::getValue(pairs, "a", CNameValuePair::typeIdentifier), "x");
    EXPECT_EQ(CPortConfigMap::getValue(pairs, "a", CNameValuePair::typeNumber), "");
    EXPECT_EQ(CPortConfigMap::getValue(pairs, "b", CNameValuePair::typeNumber), "1");
    EXPECT_EQ(CPortConfigMap::getValue(pairs, "c", CNameValuePair::typeQuoted), "q");
    EXPECT_EQ(CPortConfigMap::getValue(pairs, "d", CNameValuePair::typeQuoted), "");

    CPortConfigMap map;
    EXPECT_EQ(map.readRecord(CParseNameValue().parse("rectype=comment, comment=\"c\"")), CPortConfigMap::recordComment);
    EXPECT_EQ(map.readRecord(CParseNameValue().parse("rectype=other")), CPortConfigMap::recordNone);
    // A record with all the fields of a port but no rectype is not applied. The port record that
    // follows has the same fields, so the rectype alone makes the difference.
    EXPECT_EQ(map.readRecord(CParseNameValue().parse("port=COM1, state=1")), CPortConfigMap::recordNone);
    EXPECT_EQ(map.readRecord(CParseNameValue().parse("rectype=port, port=COM1, state=1")), CPortConfigMap::recordPort);
    // Read directly, a tcpipaddr that lexed as an identifier or a number is hexadecimal.
    EXPECT_EQ(map.readRecord(CParseNameValue().parse("rectype=server, tcpipaddr=C0A8010A")),
              CPortConfigMap::recordServer);
    EXPECT_EQ(serverValuesOf(map).address, 0xC0A8010Au);
    // readServerRecord does not look at rectype, so pairs without one can be given to it directly.
    // "10" is a number to the parser but is read as hexadecimal, giving 16 and not ten.
    map.readServerRecord(CParseNameValue().parse("tcpipaddr=10"));
    EXPECT_EQ(serverValuesOf(map).address, 0x10u);
    // The comment, unknown and server records read above have added no ports.
    EXPECT_EQ(describe(map.getPorts()), "COM1=1:COM1;");
}

// A save that fails leaves the old file byte for byte and no temporary file.
TEST(PortConfigMap, AFailedSaveLeavesTheOldFile)
{
    // The comment record is what a save would drop, so a file that was rewritten, even from a
    // store holding the same port, could not equal this text.
    const std::string old = "rectype=comment, comment=\"kept as it was\"\r\nrectype=port, port=COM4, state=1\r\n";

    // A write that fails part way through.
    {
        ZelkTest::TempFolder folder;
        folder.write("ZELK_Server.ini", old);
        CPortConfigMap map;
        // 39 ports make a text far longer than the limit below. The record of COM1 takes 48 bytes
        // and that of COM10, next in byte order, 50, so a limit of 100 ends the writing two bytes
        // into the third record.
        for (int32_t i = 1; i < 40; ++i) {
            map.enablePort("COM" + std::to_string(i));
        }
        PortTextFileSeam::setWriteLimit(100);
        const std::string failure = map.save(pathOf(folder, "ZELK_Server.ini"));
        // The limit holds for all saves until it is lifted. It is taken off right after the save
        // under test, since the last save of this block and the saves of later tests have to write
        // in full.
        PortTextFileSeam::setWriteLimit(std::nullopt);
        EXPECT_NE(failure.find("writing the temporary file"), std::string::npos) << failure;
        EXPECT_EQ(folder.read("ZELK_Server.ini"), old);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"ZELK_Server.ini"});
        // The same store saves again to the same path: the failure has changed nothing that a
        // later attempt needs.
        EXPECT_EQ(map.save(pathOf(folder, "ZELK_Server.ini")), "") << "the next save writes all";
    }

    // A folder that is not writable. The superuser writes anywhere, so when the tests run as
    // root the save runs in a child that gave up root.
    {
        ZelkTest::TempFolder folder;
        folder.write("data/ZELK_Server.ini", old);
        fs::permissions(folder.native(), fs::perms(0755));
        // Read and search permission without write permission: the old file can still be opened,
        // but no temporary file can be created beside it and nothing can be renamed over it. The
        // permissions of the file itself are left alone.
        fs::permissions(folder.native("data"), fs::perms(0555));
        const std::string path = pathOf(folder, "data/ZELK_Server.ini");
        // The store is built inside the lambda, so it belongs to the process that saves. The
        // outcome goes back as a bool: a text that is not empty means the save failed.
        auto saveFails = [&] {
            CPortConfigMap map;
            map.enablePort("COM2");
            return !map.save(path).empty();
        };
        EXPECT_TRUE(ZelkTest::runUnprivileged(saveFails));
        EXPECT_EQ(folder.read("data/ZELK_Server.ini"), old);
        // Write permission is given back before the block ends, because a user who is not root
        // could not delete the file inside the folder without it.
        fs::permissions(folder.native("data"), fs::perms(0755));
        EXPECT_EQ(folder.names(), std::vector<std::string>{"data"});
        std::vector<std::string> inside;
        // The list of names above shows just "data", so the folder inside is listed separately to
        // find a temporary file left there. One entry is expected, so the unspecified order of
        // directory_iterator does not matter.
        for (const auto& entry : fs::directory_iterator(folder.native("data"))) {
            inside.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(inside, std::vector<std::string>{"ZELK_Server.ini"});
    }
}

} // namespace PortConfigMapTest_test
