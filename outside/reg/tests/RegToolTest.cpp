// ZelkReg (reg/RegTool.h) on a state root of the test's own: a round trip through every
// operation that gives back every value byte for byte, the refusals of what it cannot or must
// not do (as a table), and the refusal of a change that a running server would undo.
#include "reg/RegTool.h"
#include "reg/RegText.h"

#include "testing/Program.h"
#include "testing/TempFolder.h"

#include "win32/registry/Registry.h"
#include "win32/sync/Handle.h"
#include "win32/sync/Mutex.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace RegToolTest_test {

using Zelk::Reg::Outcome;
using Zelk::Reg::run;

// Written with the short root HKLM, while the expected messages spell HKEY_LOCAL_MACHINE, so the
// commands that use it also check that the root's name is expanded. The helpers below open paths
// under HKEY_LOCAL_MACHINE themselves and take them without a root.
const std::string serverKey = "HKLM\\SOFTWARE\\ZELK\\2.0\\Server";
const std::string settingsKey = "HKLM\\SOFTWARE\\Brevanta\\ZELK\\Settings";

std::string fileText(const std::string& path)
{
    // Binary mode keeps the bytes as they are on disk, which the byte for byte comparisons need. A
    // file that cannot be opened gives an empty text rather than a failure of its own.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every value of a key and the keys below it, as the registry holds them.
std::vector<Zelk::Reg::Value> valuesOf(const std::u16string& subKey)
{
    std::vector<Zelk::Reg::Value> values;
    HKEY key = nullptr;
    // A key that cannot be opened gives an empty list, the same as a key without values, so an
    // empty result alone does not prove that the key is there. Only the named key is read; the
    // keys below it are not entered.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return values;
    }
    // The index runs until the call returns something other than success, normally the end of the
    // values. A name or data too large for the buffers would also end the list early, so test
    // values stay within 255 characters and 1024 bytes.
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        BYTE data[1024];
        // Both sizes go in as the room in the buffers and come back as the lengths found, so they
        // are set anew in each round. The name's size counts UTF-16 units, with its NUL going in
        // and without it coming back; the data's size counts bytes.
        DWORD nameSize = 256;
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        if (RegEnumValueW(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) {
            break;
        }
        // Type and raw bytes are kept without interpretation, so a text without its NUL or a DWORD
        // of 3 bytes compares exactly as it is stored.
        values.push_back({std::u16string(name, nameSize), type, std::vector<BYTE>(data, data + dataSize)});
    }
    RegCloseKey(key);
    return values;
}

// Writes a value past ZelkReg, with whatever type and bytes the caller gives, and creates the key
// if needed. A failed ASSERT_EQ leaves only this helper; the test that called it runs on.
void setValue(const std::u16string& subKey, const std::u16string& name, DWORD type, const std::vector<BYTE>& data)
{
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    RegCloseKey(key);
}

// A plain success is status 0, exactly this output and an empty standard error, so a command that
// succeeds but adds a note fails here. The error text is printed along with a wrong status to show
// the reason.
void expectDone(const Outcome& outcome, const std::string& out)
{
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, out);
    EXPECT_EQ(outcome.err, "");
}

// The values are built up by commands and by direct writes, then exported, deleted and imported.
// The result is compared in three ways: the raw registry values, the output of query /s, and the
// bytes of a second export.
TEST(RegTool, EveryOperationOnAStateRootAndARoundTripByteForByte)
{
    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    // The decimal 128 comes back as 0x80 in messages and queries, and as dword:00000080 in the
    // export file further down.
    expectDone(run({"add", serverKey, "/v", "MaxIncomingTcpPorts", "/t", "REG_DWORD", "/d", "128"}),
               "added \"MaxIncomingTcpPorts\" (REG_DWORD 0x80) to HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\n");
    // The operation and the switch are in the other case, and the switch starts with -. Without /t
    // the type is REG_SZ. The data begins with a slash and is still taken as the data of /d, not
    // as a switch.
    expectDone(run({"ADD", serverKey, "-V", "Server_INI_Files", "/d", "/data/ports \"x\" \\ é"}),
               "added \"Server_INI_Files\" (REG_SZ /data/ports \"x\" \\ é) to "
               "HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\n");
    // The type's name is accepted in lower case, /ve is reported as (Default), and %HOME% is
    // stored as typed, without being expanded.
    expectDone(run({"add", serverKey + "\\More", "/ve", "/t", "reg_expand_sz", "/d", "%HOME%"}),
               "added (Default) (REG_EXPAND_SZ %HOME%) to HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\\More\n");
    // For add, /s gives the separator, while for query it means the keys below. "a;b;;c" splits
    // into a, b, an empty text and c, and the empty one is kept: a\0b\0\0c.
    expectDone(run({"add", serverKey + "\\More", "/v", "List", "/t", "REG_MULTI_SZ", "/s", ";", "/d", "a;b;;c"}),
               "added \"List\" (REG_MULTI_SZ a\\0b\\0\\0c) to HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\\More\n");
    // The largest 64-bit number, which would show a sign or a range narrower than the type.
    expectDone(
        run({"add", serverKey + "\\More", "/v", "Big", "/t", "REG_QWORD", "/d", "0xFFFFFFFFFFFFFFFF"}),
        "added \"Big\" (REG_QWORD 0xffffffffffffffff) to HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\\More\n");
    // Digits of either case are read in pairs and printed in upper case: 00, ff and 7F become
    // 00FF7F.
    expectDone(run({"add", serverKey + "\\More", "/v", "Bytes", "/t", "REG_BINARY", "/d", "00ff7F"}),
               "added \"Bytes\" (REG_BINARY 00FF7F) to HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\\More\n");
    // The long name of the root is accepted too, and the backslash at the end is dropped. With no
    // value switch only the key is made.
    expectDone(run({"add", "HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\\Empty\\"}),
               "added HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\\Empty\n");
    // What no command line gives, written directly: a text without its NUL, a control
    // character, a type without a name, empty data, a DWORD of 3 bytes.
    setValue(u"SOFTWARE\\ZELK\\2.0\\Server\\More", u"Odd", REG_SZ, {'a', 0});
    // The bytes are UTF-16 with the low byte first: a, a tab, then the closing NUL.
    setValue(u"SOFTWARE\\ZELK\\2.0\\Server\\More", u"Tab", REG_SZ, {'a', 0, '\t', 0, 0, 0});
    setValue(u"SOFTWARE\\ZELK\\2.0\\Server\\More", u"Own \"type\"", 0x1234, {1, 2, 3});
    setValue(u"SOFTWARE\\ZELK\\2.0\\Server\\More", u"Nothing", REG_BINARY, {});
    // The file's dword: form takes exactly 8 digits, that is 4 bytes, so these 3 bytes must be
    // exported in another form to come back unchanged.
    setValue(u"SOFTWARE\\ZELK\\2.0\\Server\\More", u"Short", REG_DWORD, {1, 2, 3});

    // Without /s the key's own values are listed, then a blank line and only the names of the keys
    // directly below. Empty comes before More although More was made first.
    expectDone(run({"query", serverKey}), "HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\n"
                                          "    MaxIncomingTcpPorts    REG_DWORD    0x80\n"
                                          "    Server_INI_Files    REG_SZ    /data/ports \"x\" \\ é\n"
                                          "\n"
                                          "HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\\Empty\n"
                                          "HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\\More\n");
    // The name is found in any case and printed as the registry spells it.
    expectDone(run({"query", serverKey, "/v", "maxincomingtcpports"}),
               "HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\n    MaxIncomingTcpPorts    REG_DWORD    0x80\n");
    const Outcome all = run({"query", serverKey, "/s"});
    EXPECT_EQ(all.status, 0);
    // Only the part made by commands is spelled out here; the leading line break ties the match to
    // the start of a line. The whole output is compared later, after the import.
    EXPECT_NE(all.out.find("\nHKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\\More\n"
                           "    (Default)    REG_EXPAND_SZ    %HOME%\n"
                           "    List    REG_MULTI_SZ    a\\0b\\0\\0c\n"
                           "    Big    REG_QWORD    0xffffffffffffffff\n"
                           "    Bytes    REG_BINARY    00FF7F\n"),
              std::string::npos)
        << all.out;

    // Exported, deleted, imported: every value as it was.
    const auto before = valuesOf(u"SOFTWARE\\ZELK\\2.0\\Server\\More");
    // Taken directly from the registry and before the deletion, so the comparison after the import
    // does not depend on what ZelkReg prints.
    const auto beforeTop = valuesOf(u"SOFTWARE\\ZELK\\2.0\\Server");
    const std::string file = folder.native("server.txt");
    expectDone(run({"export", serverKey, file}),
               "exported HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server to " + file + "\n");
    const std::string exported = fileText(file);
    // The text is cut where the section of More begins. If that section were missing, find would
    // give npos, substr would return the whole text and the comparison would fail. Empty has a
    // section without values, which is what lets the import make the key again.
    EXPECT_EQ(exported.substr(0, exported.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\\More]")),
              "ZelkReg export 1\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server]\n"
              "\"MaxIncomingTcpPorts\"=dword:00000080\n"
              "\"Server_INI_Files\"=\"/data/ports \\\"x\\\" \\\\ é\"\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\\Empty]\n"
              "\n");
    expectDone(run({"delete", serverKey, "/f"}),
               "deleted HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server with everything below it\n");
    // Shows that the key is really gone, so whatever is found after the import came from the file
    // and is not a remainder.
    EXPECT_EQ(run({"query", serverKey}).err,
              "ZelkReg: there is no key HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\n");
    // The 11 values are 2 in Server, none in Empty and 9 in More: 4 added by commands and 5
    // written directly.
    expectDone(run({"import", file}), "imported " + file + ": 3 keys, 11 values\n");
    // The lists compare in the order the registry enumerates them, so the import has to restore
    // the order of the values as well as their names, types and data.
    EXPECT_EQ(valuesOf(u"SOFTWARE\\ZELK\\2.0\\Server\\More"), before);
    EXPECT_EQ(valuesOf(u"SOFTWARE\\ZELK\\2.0\\Server"), beforeTop);
    // This also covers the key Empty, which a list of values could not tell from a missing key.
    expectDone(run({"query", serverKey, "/s"}), all.out);
    // The file is there from the first export, so /y is needed to write over it.
    expectDone(run({"export", serverKey, file, "/y"}),
               "exported HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server to " + file + "\n");
    EXPECT_EQ(fileText(file), exported);

    // The deletions of one value and of every value.
    expectDone(run({"delete", serverKey, "/v", "Server_INI_Files", "/f"}),
               "deleted \"Server_INI_Files\" from HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\n");
    expectDone(run({"delete", serverKey + "\\More", "/va", "/f"}),
               "deleted every value of HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\\More\n");
    EXPECT_TRUE(valuesOf(u"SOFTWARE\\ZELK\\2.0\\Server\\More").empty());
    // Of the two values of Server, only MaxIncomingTcpPorts is left; /va on More did not touch the
    // key above it.
    EXPECT_EQ(valuesOf(u"SOFTWARE\\ZELK\\2.0\\Server").size(), 1u);
    // A value overwritten with /f.
    expectDone(run({"add", serverKey, "/v", "MaxIncomingTcpPorts", "/t", "REG_DWORD", "/d", "0x10", "/f"}),
               "added \"MaxIncomingTcpPorts\" (REG_DWORD 0x10) to HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\n");
}

// The rows share one prepared state and each is refused without changing it, so none depends on
// those before it. Status 2 is for a command line that is wrong in itself, status 1 for a
// well-formed one that the registry or a file does not allow.
TEST(RegTool, RefusalsAsATable)
{
    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    // The row that adds this value again without /f needs it to be there, and the check after the
    // loop expects it still to be 64.
    ASSERT_EQ(run({"add", serverKey, "/v", "MaxIncomingTcpPorts", "/t", "REG_DWORD", "/d", "64"}).status, 0);
    folder.write("exists.txt", "as it was");
    folder.write("notexported.txt", "[HKLM\\SOFTWARE\\X]\n");
    // An ordinary open of a FIFO for reading waits until someone opens it for writing. An import
    // that did so would hang the test here instead of failing it.
    ASSERT_EQ(::mkfifo(folder.native("unwritten.fifo").c_str(), 0600), 0); // nobody ever writes it
    folder.write("baddata.txt", "ZelkReg export 1\n\n[HKLM\\SOFTWARE\\X]\n\"A\"=dword:1\n");
    folder.write("badkey.txt", "ZelkReg export 1\n[HKXX\\SOFTWARE\\X]\n");
    folder.write("loose.txt", "ZelkReg export 1\n\"A\"=\"x\"\n");
    // The first three lines are good and only hex:0, with half a byte, is wrong. An import that
    // wrote while it read would leave the key Y behind, which is looked for at the end.
    folder.write("halfway.txt", "ZelkReg export 1\n[HKLM\\SOFTWARE\\Y]\n\"A\"=\"x\"\n\"B\"=hex:0\n");
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string err; // what standard error begins with
    };
    // Ends the messages about the shape of the command line. Some others with status 2, such as
    // those about a bad type or number, come without it.
    const std::string usageHint = " (ZelkReg /? shows the usage)\n";
    // Values are chosen just past a limit where there is one: 4294967296 is one more than a DWORD
    // holds, and abc is one and a half bytes. Rows with a file name the test's folder, so the
    // folder and its files have to exist before the table is built.
    const std::vector<Row> rows = {
        {"no operation", {}, 2, "ZelkReg: no operation given" + usageHint},
        {"an unknown operation",
         {"change", serverKey},
         2,
         "ZelkReg: \"change\" is not an operation (query, add, delete, export or import)" + usageHint},
        {"an unknown switch", {"query", serverKey, "-x"}, 2, "ZelkReg: unknown switch \"-x\"" + usageHint},
        {"an unknown switch with a slash", {"query", serverKey, "/X"}, 2, "ZelkReg: unknown switch \"/X\"" + usageHint},
        {"a switch the operation does not take",
         {"query", serverKey, "/f"},
         2,
         "ZelkReg: query takes no /f" + usageHint},
        {"a switch without its value", {"add", serverKey, "/v"}, 2, "ZelkReg: /v takes a value" + usageHint},
        {"two value switches",
         {"delete", serverKey, "/v", "A", "/va", "/f"},
         2,
         "ZelkReg: give one of /v, /ve and /va" + usageHint},
        {"no key", {"query"}, 2, "ZelkReg: query needs a key" + usageHint},
        {"a key without its root", {"query", "SOFTWARE\\ZELK"}, 2, "ZelkReg: \"SOFTWARE\\ZELK\" is not a key: "},
        {"a key as a shell leaves it unquoted",
         {"query", "HKLMSOFTWAREZELK"},
         2,
         "ZelkReg: \"HKLMSOFTWAREZELK\" is not a key: it begins with HKLM\\, HKCU\\, HKCR\\ or HKU\\ and names keys "
         "between single backslashes (quote it in a shell, whose own backslashes these are otherwise)\n"},
        {"an empty key name", {"add", "HKLM\\SOFTWARE\\\\X"}, 2, "ZelkReg: \"HKLM\\SOFTWARE\\\\X\" is not a key: "},
        {"a bad type",
         {"add", serverKey, "/v", "A", "/t", "REG_WORD", "/d", "1"},
         2,
         "ZelkReg: \"REG_WORD\" is not a value type (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, "
         "REG_BINARY or REG_NONE)\n"},
        {"a DWORD too large",
         {"add", serverKey, "/v", "A", "/t", "REG_DWORD", "/d", "4294967296"},
         2,
         "ZelkReg: \"4294967296\" is not a REG_DWORD number (0 to 4294967295, or 0x and hexadecimal digits)\n"},
        {"a DWORD that is no number",
         {"add", serverKey, "/v", "A", "/t", "REG_DWORD", "/d", "12x"},
         2,
         "ZelkReg: \"12x\" is not a REG_DWORD number"},
        {"binary data of an odd length",
         {"add", serverKey, "/v", "A", "/t", "REG_BINARY", "/d", "abc"},
         2,
         "ZelkReg: \"abc\" is not REG_BINARY data (hexadecimal digits, two for each byte)\n"},
        {"data without a value",
         {"add", serverKey, "/d", "1"},
         2,
         "ZelkReg: /t, /d and /s set a value: name it with /v (or /ve for the default value)" + usageHint},
        {"a value there without /f",
         {"add", serverKey, "/v", "MaxIncomingTcpPorts", "/t", "REG_DWORD", "/d", "1"},
         1,
         "ZelkReg: the value \"MaxIncomingTcpPorts\" of HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server is there "
         "already; give /f to overwrite it\n"},
        {"a deletion without /f",
         {"delete", serverKey},
         2,
         "ZelkReg: a deletion cannot be undone: give /f to delete\n"},
        {"a root key",
         {"delete", "HKLM", "/f"},
         1,
         "ZelkReg: HKEY_LOCAL_MACHINE is a root key, which cannot be deleted\n"},
        {"a value that is not there",
         {"delete", serverKey, "/v", "Missing", "/f"},
         1,
         "ZelkReg: there is no value \"Missing\" in HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\n"},
        {"a value in no key from there down",
         {"query", serverKey, "/s", "/v", "Missing"},
         1,
         "ZelkReg: there is no value \"Missing\" in HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server or a key below "
         "it\n"},
        {"a key that is not there",
         {"query", serverKey + "\\Missing"},
         1,
         "ZelkReg: there is no key HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\2.0\\Server\\Missing\n"},
        {"an export over a file without /y",
         {"export", serverKey, folder.native("exists.txt")},
         1,
         "ZelkReg: " + folder.native("exists.txt") + " is there already; give /y to overwrite it\n"},
        {"an import of a missing file",
         {"import", folder.native("missing.txt")},
         1,
         "ZelkReg: " + folder.native("missing.txt") + " cannot be read: No such file or directory\n"},
        {"an import of a folder",
         {"import", folder.native()},
         1,
         "ZelkReg: " + folder.native() + " is a folder, not a file that ZelkReg export wrote\n"},
        {"an import of a device",
         {"import", "/dev/null"},
         1,
         "ZelkReg: /dev/null is a device or a socket, not a file that ZelkReg export wrote\n"},
        {"an import of a FIFO nobody writes (read as empty, never waited for)",
         {"import", folder.native("unwritten.fifo")},
         1,
         "ZelkReg: " + folder.native("unwritten.fifo") + ": line 1: "},
        {"an import of another file",
         {"import", folder.native("notexported.txt")},
         1,
         "ZelkReg: " + folder.native("notexported.txt") +
             ": line 1: this is not a file that ZelkReg export wrote (its first line is \"ZelkReg export 1\"); "
             "nothing was imported\n"},
        {"an import with bad data",
         {"import", folder.native("baddata.txt")},
         1,
         "ZelkReg: " + folder.native("baddata.txt") +
             ": line 4: dword: takes 8 hexadecimal digits; nothing was "
             "imported\n"},
        {"an import with a bad key",
         {"import", folder.native("badkey.txt")},
         1,
         "ZelkReg: " + folder.native("badkey.txt") + ": line 2: \"HKXX\\SOFTWARE\\X\" is not a key path"},
        {"an import with a value before its key",
         {"import", folder.native("loose.txt")},
         1,
         "ZelkReg: " + folder.native("loose.txt") +
             ": line 2: a value comes before any [key path]; nothing was "
             "imported\n"},
        {"an import that fails on its last line",
         {"import", folder.native("halfway.txt")},
         1,
         "ZelkReg: " + folder.native("halfway.txt") +
             ": line 4: hex data is bytes of two hexadecimal digits separated by commas; nothing was imported\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = run(row.arguments);
        EXPECT_EQ(outcome.status, row.status);
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix and a row may leave out the end of a long message.
        EXPECT_EQ(outcome.err.rfind(row.err, 0), 0u) << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
    // Nothing was changed by any of them.
    EXPECT_EQ(folder.read("exists.txt"), "as it was");
    // The single value is still 64, low byte first. The refused adds of A left nothing, and the
    // add without /f did not put 1 in its place.
    EXPECT_EQ(valuesOf(u"SOFTWARE\\ZELK\\2.0\\Server"),
              (std::vector<Zelk::Reg::Value>{{u"MaxIncomingTcpPorts", REG_DWORD, {64, 0, 0, 0}}}));
    EXPECT_EQ(run({"query", "HKLM\\SOFTWARE\\Y"}).status, 1) << "an import is all or nothing";
    // X is the key named in notexported.txt and baddata.txt, so neither file left a trace.
    EXPECT_EQ(run({"query", "HKLM\\SOFTWARE\\X"}).status, 1);
}

// Names with line breaks, tabs, quotes, backslashes and non-ASCII text, and a key with a line
// break: exported, deleted and imported, every one is back as it was.
TEST(RegTool, NamesThatHoldAnyCharacterComeBackFromAnExport)
{
    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    const std::string top = "HKLM\\SOFTWARE\\Names";
    // One key whose name holds a line break, a tab and quotes. It has no backslash, since in a key
    // path that separates names.
    const std::string odd = top + "\\k\ney\t\"é\"";
    // Each name could be mistaken for something in a file made of lines. "\\x0a" is a backslash
    // followed by x0a, the same characters as the file's escape for a line break, and must come
    // back as those four characters. The last one is made of the file's own punctuation.
    const std::vector<std::string> names = {"line\nbreak", "cr\r\nlf", "tab\there", "quote \"q\"", "back\\slash",
                                            "\\x0a",       "é 中 😀",  "end\n",     "[bracket]=@;"};
    for (const std::string& key : {top, odd}) {
        for (const std::string& name : names) {
            ASSERT_EQ(run({"add", key, "/v", name, "/d", "data of " + name}).status, 0) << name;
        }
        // A name of nothing but control characters, on a value that is not text.
        ASSERT_EQ(run({"add", key, "/v", "\n\t", "/t", "REG_DWORD", "/d", "7"}).status, 0);
    }
    const Outcome before = run({"query", top, "/s"});
    ASSERT_EQ(before.status, 0) << before.err;
    const auto valuesBefore = valuesOf(u"SOFTWARE\\Names\\k\ney\t\"é\"");
    // Nine names and the DWORD make 10 values. The check keeps the later comparison from passing
    // on two empty lists, which valuesOf would give if the key could not be opened.
    ASSERT_EQ(valuesBefore.size(), names.size() + 1);

    const std::string file = folder.native("names.txt");
    expectDone(run({"export", top, file}), "exported HKEY_LOCAL_MACHINE\\SOFTWARE\\Names to " + file + "\n");
    const std::string exported = fileText(file);
    expectDone(run({"delete", top, "/f"}), "deleted HKEY_LOCAL_MACHINE\\SOFTWARE\\Names with everything below it\n");
    // Two keys with 10 values each.
    expectDone(run({"import", file}), "imported " + file + ": 2 keys, 20 values\n");
    expectDone(run({"query", top, "/s"}), before.out);
    EXPECT_EQ(valuesOf(u"SOFTWARE\\Names\\k\ney\t\"é\""), valuesBefore);
    expectDone(run({"export", top, file, "/y"}), "exported HKEY_LOCAL_MACHINE\\SOFTWARE\\Names to " + file + "\n");
    EXPECT_EQ(fileText(file), exported);

    // As an editor may save it: with a byte order mark.
    folder.write("bom.txt", "\xEF\xBB\xBF" + exported);
    expectDone(run({"delete", top, "/f"}), "deleted HKEY_LOCAL_MACHINE\\SOFTWARE\\Names with everything below it\n");
    expectDone(run({"import", folder.native("bom.txt")}),
               "imported " + folder.native("bom.txt") + ": 2 keys, 20 values\n");
    expectDone(run({"query", top, "/s"}), before.out);
}

// /v (or /ve) with /s: the value in every key from there down that holds it, as the registry
// spells its name.
TEST(RegTool, AValueIsSearchedForInTheKeysBelowWithS)
{
    ZelkTest::StateRoot root;
    const std::string top = "HKLM\\SOFTWARE\\Search";
    // Search itself gets no value, and B gets only values that the search for port must pass over,
    // so the output shows that keys without a match are left out entirely.
    for (const std::string& key : {top, top + "\\A", top + "\\A\\Deep", top + "\\B"}) {
        ASSERT_EQ(run({"add", key}).status, 0);
    }
    ASSERT_EQ(run({"add", top + "\\A", "/v", "Port", "/d", "a"}).status, 0);
    ASSERT_EQ(run({"add", top + "\\A\\Deep", "/v", "PORT", "/d", "deep"}).status, 0);
    ASSERT_EQ(run({"add", top + "\\B", "/v", "Other", "/d", "b"}).status, 0);
    ASSERT_EQ(run({"add", top + "\\B", "/ve", "/d", "default"}).status, 0);
    // The name is matched in any case but printed as each key spells it, Port and PORT. A key
    // comes before those below it, with a blank line between them.
    expectDone(run({"query", top, "/s", "/v", "port"}), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Search\\A\n"
                                                        "    Port    REG_SZ    a\n"
                                                        "\n"
                                                        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Search\\A\\Deep\n"
                                                        "    PORT    REG_SZ    deep\n");
    // Only B has a default value set; the keys without one are not listed.
    expectDone(run({"query", top, "/ve", "-S"}), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Search\\B\n"
                                                 "    (Default)    REG_SZ    default\n");
    EXPECT_EQ(run({"query", top, "/v", "Port"}).err,
              "ZelkReg: there is no value \"Port\" in HKEY_LOCAL_MACHINE\\SOFTWARE\\Search\n")
        << "without /s only the key itself";
}

// The single-instance lock of a server, held by a thread of its own while it lives.
class RunningServerLock {
public:
    // The lock needs a thread of its own because a Windows mutex belongs to the thread that took
    // it, and that thread can take it again without waiting. Held by the test's own thread, it
    // would not stop a command run on that same thread.
    RunningServerLock()
        : m_thread([this] {
              // Created without an owner; the wait below takes it. Asking for ownership here would
              // have no effect if the mutex existed already.
              HANDLE mutex = CreateMutexA(nullptr, FALSE, "ZELK Global Lock");
              // A timeout of 0 reports at once whether the mutex is free, so a lock held elsewhere
              // becomes a failure and not a hang.
              const DWORD wait = mutex ? WaitForSingleObject(mutex, 0) : WAIT_FAILED;
              std::unique_lock guard(m_lock);
              // Either result is different from 0, so the constructor wakes even when the lock
              // could not be taken.
              m_held = wait == WAIT_OBJECT_0 ? 1 : -1;
              m_changed.notify_all();
              // The wait gives up m_lock while it sleeps and checks m_stop first, so a stop set
              // before this point is not missed.
              m_changed.wait(guard, [&] { return m_stop; });
              if (wait == WAIT_OBJECT_0) {
                  // Only the owning thread may release a mutex, so this has to happen here and not
                  // in the destructor.
                  ReleaseMutex(mutex);
              }
              CloseHandle(mutex);
          })
    {
        // The constructor returns only after the thread has reported, so the lock is already held
        // when the test runs its first command.
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_held != 0; });
        EXPECT_EQ(m_held, 1) << "the lock was taken";
    }
    ~RunningServerLock()
    {
        {
            // Setting the flag under the lock keeps it from falling between the thread's check and
            // its sleep, where the notification would be lost.
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        // Once the thread has ended the mutex is released, so a command after the object's life no
        // longer finds a server.
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_held = 0;      // guarded by m_lock
    bool m_stop = false; // guarded by m_lock
    // Has to stay the last member: members are initialized in the order they are declared, and the
    // thread uses the others as soon as it starts.
    std::thread m_thread;
};

// What a running server writes back at its stop (its two switches) cannot be changed meanwhile,
// by any operation that reaches them; every other change is made, with a note where the server
// reads it only at its start. Once the server is gone, the switches may be changed.
TEST(RegTool, ARunningServerRefusesWhatItsStopWouldUndo)
{
    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    // Set before the lock is taken, while the switch may still be changed. The value 1 is what the
    // refused rows must leave in place.
    ASSERT_EQ(run({"add", settingsKey, "/v", "AutoPortAdd", "/t", "REG_DWORD", "/d", "1"}).status, 0);
    // The harmless key comes first and the switch second, spelled in another case. The whole file
    // has to be refused, so Other must not appear either.
    folder.write("switch.txt", "ZelkReg export 1\n[HKLM\\SOFTWARE\\Other]\n\"A\"=\"x\"\n[" + settingsKey +
                                   "]\n\"autoserverSHUTDOWN\"=dword:00000000\n");
    // This key lies below the one with the switches, and writing it does not touch them.
    folder.write("ports.txt", "ZelkReg export 1\n[" + settingsKey + "\\TcpIpServer]\n\"Enabled\"=dword:00000001\n");
    const std::string refusal = "ZelkReg: a ZelkServer runs in the state root " + root.path() +
                                " and writes AutoPortAdd and AutoServerShutdown of "
                                "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevanta\\ZELK\\Settings back when it stops, which "
                                "would undo this change. Stop the server first (the tray's \"Stop ZELK Server\", or "
                                "SIGTERM to its process), then change them.\n";
    const std::string note = "ZelkReg: a ZelkServer runs in this state root; it reads its settings when it starts, "
                             "so the change counts from its next start.\n";
    // Refused means status 1 with the refusal, noted means status 0 with the note, and neither
    // means status 0 with nothing on standard error.
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        bool refused;
        bool noted;
    };
    // AutoServerShutdown was never added here, yet its deletion gets the refusal and not the
    // message about a missing value. Deleting a key above the switches is refused like deleting
    // the switches, while PortNames in the same key may be added.
    const std::vector<Row> rows = {
        {"a switch", {"add", settingsKey, "/v", "autoportadd", "/t", "REG_DWORD", "/d", "0", "/f"}, true, false},
        {"a switch deleted", {"delete", settingsKey, "/v", "AutoServerShutdown", "/f"}, true, false},
        {"every value of their key", {"delete", settingsKey, "/va", "/f"}, true, false},
        {"their key", {"delete", settingsKey, "/f"}, true, false},
        {"a key above it", {"delete", "HKLM\\SOFTWARE\\BREVANTA", "/f"}, true, false},
        {"an import with a switch", {"import", folder.native("switch.txt")}, true, false},
        {"another value of their key", {"add", settingsKey, "/v", "PortNames", "/t", "REG_BINARY"}, false, true},
        {"an import of the listener's settings", {"import", folder.native("ports.txt")}, false, true},
        {"a value the server reads at its start",
         {"add", serverKey, "/v", "MaxIncomingTcpPorts", "/t", "REG_DWORD", "/d", "8"},
         false,
         true},
        {"a key the server does not read", {"add", "HKCU\\SOFTWARE\\Mine", "/v", "A"}, false, false},
    };
    {
        // The block bounds the life of the lock; its end is the moment the server is gone.
        RunningServerLock server;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const Outcome outcome = run(row.arguments);
            EXPECT_EQ(outcome.status, row.refused ? 1 : 0);
            EXPECT_EQ(outcome.err, row.refused ? refusal : row.noted ? note : "");
        }
        EXPECT_EQ(run({"query", "HKLM\\SOFTWARE\\Other"}).status, 1) << "the refused import changed nothing";
        // AutoPortAdd was added first and so is enumerated first, ahead of PortNames, which one of
        // the rows adds.
        EXPECT_EQ(valuesOf(u"SOFTWARE\\Brevanta\\ZELK\\Settings").front(),
                  (Zelk::Reg::Value{u"AutoPortAdd", REG_DWORD, {1, 0, 0, 0}}));
    }
    // The same change as in the first row of the table, now made, and without a note since no
    // server holds the lock.
    expectDone(run({"add", settingsKey, "/v", "AutoPortAdd", "/t", "REG_DWORD", "/d", "0", "/f"}),
               "added \"AutoPortAdd\" (REG_DWORD 0x0) to HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevanta\\ZELK\\Settings\n");
}

// The program prints its result before the note about a running server, also into one stream.
TEST(RegTool, TheRestartNoteFollowsTheResultLine)
{
    ZelkTest::StateRoot root;
    // Held in the test's process while the command runs in another, so this also shows that the
    // lock is seen across processes.
    RunningServerLock server;
    ZelkTest::ProgramStart start;
    // run returns the two streams as separate texts and cannot show their order, so the program
    // itself is started with both joined by the shell. The argument after the script becomes $0,
    // the program's path, and the single quotes keep the shell from taking the backslashes.
    start.arguments = {"/bin/sh", "-c", "\"$0\" add 'HKLM\\SOFTWARE\\ZELK\\Order' 2>&1", ZELK_REG_PROGRAM};
    // Points the started program at the registry of this test's state root.
    start.environment = {{"ZELK_ROOT", root.path()}};
    const ZelkTest::ProgramResult result = ZelkTest::runToEnd(start);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "added HKEY_LOCAL_MACHINE\\SOFTWARE\\ZELK\\Order\n"
                          "ZelkReg: a ZelkServer runs in this state root; it reads its settings when it starts, so "
                          "the change counts from its next start.\n");
}

// Usage that was asked for goes to standard output with status 0, unlike an empty command line,
// which is an error with status 2.
TEST(RegTool, UsageOnRequest)
{
    for (const char* request : {"/?", "-h", "--help", "/H"}) {
        const Outcome outcome = run({request});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, Zelk::Reg::usage());
        // Checks the real first line, since the comparison with usage() alone would also pass if
        // both were empty.
        EXPECT_EQ(outcome.out.rfind("usage: ZelkReg OPERATION KEY [SWITCHES]\n", 0), 0u);
    }
}

} // namespace RegToolTest_test
