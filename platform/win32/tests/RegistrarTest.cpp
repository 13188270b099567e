/*
 * Runs registration scripts through platform::Registrar and compares the registry that results
 * with the expected keys and values. A script goes in as text or as a resource; the fixture then
 * reads HKEY_CLASSES_ROOT back with the plain registry calls, so the outcome is checked without
 * the registrar's help. The state root held by the fixture gives a test its own empty registry,
 * which the whole-tree comparisons depend on. Two shared scripts serve the tests of registering
 * and removing, while the tests of value types, parse errors and rollback bring short ones of
 * their own.
 */
#include "win32/registry/Registrar.h"

#include "win32/modules/Resources.h"
#include "win32/registry/Registry.h"
#include "win32/text/Utf8.h"

#include "testing/Child.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace RegistrarTest_test {

// NoRemove lets the AppID key outlive unregisterScript, because other programs keep their entries
// there; the two keys inside it go. Text after "= s" becomes a key's default value, and "val"
// introduces a named value.
const char appIdScript[] = "HKCR\r\n"
                           "{\r\n"
                           "\tNoRemove AppID\r\n"
                           "\t{\r\n"
                           "\t\t'{AAAA3000-AAAA-11D1-9B21-70244CC15901}' = s 'Brevanta.TovikServer'\r\n"
                           "\t\t'TovikServer.exe'\r\n"
                           "\t\t{\r\n"
                           "\t\t\tval AppID = s '{AAAA3000-AAAA-11D1-9B21-70244CC15901}'\r\n"
                           "\t\t}\r\n"
                           "\t}\r\n"
                           "}\r\n";

// Covers the three ways a key can be marked: plain keys are merged on registration and removed
// again, CLSID is kept on removal through NoRemove, and the class key is rebuilt from nothing
// through ForceRemove. %MODULE% is filled in by the registrar with the path of the running
// program, in double quotes, without the test adding a replacement.
const char classScript[] = "HKCR\r\n"
                           "{\r\n"
                           "\tBrevanta.TovikServer.1 = s 'Brevanta.TovikServer Class'\r\n"
                           "\t{\r\n"
                           "\t\tCLSID = s '{73E70492-EED3-11d3-A096-00805F9B0C38}'\r\n"
                           "\t}\r\n"
                           "\tBrevanta.TovikServer = s 'Brevanta.TovikServer Class'\r\n"
                           "\t{\r\n"
                           "\t\tCurVer = s 'Brevanta.TovikServer.1'\r\n"
                           "\t}\r\n"
                           "\tNoRemove CLSID\r\n"
                           "\t{\r\n"
                           "\t\tForceRemove {73E70492-EED3-11d3-A096-00805F9B0C38} = s 'Brevanta.TovikServer Class'\r\n"
                           "\t\t{\r\n"
                           "\t\t\tProgID = s 'Brevanta.TovikServer.1'\r\n"
                           "\t\t\tVersionIndependentProgID = s 'Brevanta.TovikServer'\r\n"
                           "\t\t\tForceRemove 'Programmable'\r\n"
                           "\t\t\tLocalServer32 = s '%MODULE%'\r\n"
                           "\t\t\t{\r\n"
                           "\t\t\t\tval ThreadingModel = s 'Free'\r\n"
                           "\t\t\t}\r\n"
                           "\t\t\tval AppID = s '{AAAA3000-AAAA-11D1-9B21-70244CC15901}'\r\n"
                           "\t\t}\r\n"
                           "\t}\r\n"
                           "}\r\n";

// Puts classScript where registerResource(101) looks for it, so the first test covers the way
// through a resource while the others pass the same text directly. The id 999 used further down
// must stay free.
const platform::resources::DataResource classResource{u"REGISTRY", 101, classScript};

// A stored string as the dump shows it: with its NUL.
std::string z(std::string text)
{
    // The dump converts the stored bytes in full, terminator included, so an expected line without
    // this NUL would differ in its last character.
    text.push_back('\0');
    return text;
}

// Fixture with readers for HKEY_CLASSES_ROOT that do not use the class under test. Inside the
// tests the plain name Registrar means this fixture, which is why they write platform::Registrar
// for the real one.
class Registrar : public ::testing::Test {
protected:
    // Every key and value below HKEY_CLASSES_ROOT, one line each, in enumeration order.
    std::vector<std::string> tree()
    {
        std::vector<std::string> lines;
        dump(HKEY_CLASSES_ROOT, "", lines);
        return lines;
    }

    // Lists the values of a key first and then its subkeys, going down into one subkey before it
    // turns to the next. It returns nothing and appends to lines because a fatal gtest assertion
    // can stand only in a function returning void; tree() wraps it for the callers.
    static void dump(HKEY key, const std::string& path, std::vector<std::string>& lines)
    {
        // Bounds for what a test may store: 255 characters of name plus the NUL, and 1024 bytes of
        // data. A status other than success ends the loop, so larger entries would cut the listing
        // short.
        char16_t name[256];
        BYTE data[1024];
        for (DWORD i = 0;; ++i) {
            // The call overwrites both sizes with the lengths it found, so they must be set to the
            // full capacity again in every round.
            DWORD nameSize = 256, dataSize = sizeof data, type = 0;
            if (RegEnumValueW(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) {
                break;
            }
            std::string text;
            if (type == REG_SZ || type == REG_EXPAND_SZ) {
                // The size is in bytes and the view counts 16-bit units: a stored "Free" with its
                // NUL is 10 bytes and gives 5 units.
                text = platform::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(data), dataSize / 2));
            } else {
                // Other types are written as decimal bytes, so a REG_DWORD of 7 reads "7,0,0,0,".
                for (DWORD b = 0; b < dataSize; ++b) {
                    text += std::to_string(data[b]) + ",";
                }
            }
            // A default value has an empty name and shows as "[]"; the number after it is the
            // value type, 1 for REG_SZ.
            lines.push_back(path + " [" + platform::toUtf8(std::u16string_view(name, nameSize)) + "] " +
                            std::to_string(type) + ":" + text);
        }
        for (DWORD i = 0;; ++i) {
            DWORD nameSize = 256;
            if (RegEnumKeyExW(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                break;
            }
            std::string child = path + "\\" + platform::toUtf8(std::u16string_view(name, nameSize));
            lines.push_back(child);
            HKEY sub = nullptr;
            // The view into the name buffer is copied to a string of its own to get a terminated
            // name. The deeper call has buffers of its own, so this level's enumeration is not
            // disturbed.
            ASSERT_EQ(RegOpenKeyExW(key, std::u16string(name, nameSize).c_str(), 0, KEY_READ, &sub), ERROR_SUCCESS);
            dump(sub, child, lines);
            RegCloseKey(sub);
        }
    }

    // Gives the default value of a key as text, or a marker in angle brackets that no expected
    // value equals. A missing key therefore fails the comparison with a readable reason instead of
    // ending the test.
    std::u16string defaultOf(const char16_t* path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return u"<no key>";
        }
        char16_t text[512];
        DWORD size = sizeof text, type = 0;
        LSTATUS e = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        RegCloseKey(key);
        // The size is checked before it is used as an index, since a size of 0 would wrap around.
        // For a class id in braces, 38 characters, the size is 78, the NUL is at index 38, and the
        // text returned has length 38.
        if (e != ERROR_SUCCESS || type != REG_SZ || size < 2 || text[size / 2 - 1] != u'\0') {
            return u"<no text>";
        }
        return std::u16string(text, size / 2 - 1);
    }

    bool exists(const char16_t* path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }

    // Constructed before the test body and destroyed after it, so the registry calls of a test run
    // inside its own state root.
    ZelkTest::StateRoot root;
};

// Compares the complete tree and not just selected keys, so a key or value too many fails as well
// as one missing.
TEST_F(Registrar, ApplyWritesTheKeysAndValuesOfTheScript)
{
    platform::Registrar registrar;
    ASSERT_EQ(registrar.registerScript(appIdScript), ERROR_SUCCESS) << registrar.errorText();
    ASSERT_EQ(registrar.registerResource(101), ERROR_SUCCESS) << registrar.errorText();
    EXPECT_TRUE(registrar.errorText().empty());

    // The expected LocalServer32 text is built from the path of this test program, because that is
    // what %MODULE% stands for at run time.
    const std::string self = ZelkTest::programPath();
    const std::string clsid = "\\CLSID\\{73E70492-EED3-11d3-A096-00805F9B0C38}";
    // Subkeys list in the order of their upper-cased names ('T' before '{').
    std::vector<std::string> expected = {
        "\\AppID",
        "\\AppID\\TovikServer.exe",
        z("\\AppID\\TovikServer.exe [AppID] 1:{AAAA3000-AAAA-11D1-9B21-70244CC15901}"),
        "\\AppID\\{AAAA3000-AAAA-11D1-9B21-70244CC15901}",
        z("\\AppID\\{AAAA3000-AAAA-11D1-9B21-70244CC15901} [] 1:Brevanta.TovikServer"),
        "\\Brevanta.TovikServer",
        z("\\Brevanta.TovikServer [] 1:Brevanta.TovikServer Class"),
        "\\Brevanta.TovikServer\\CurVer",
        z("\\Brevanta.TovikServer\\CurVer [] 1:Brevanta.TovikServer.1"),
        "\\Brevanta.TovikServer.1",
        z("\\Brevanta.TovikServer.1 [] 1:Brevanta.TovikServer Class"),
        "\\Brevanta.TovikServer.1\\CLSID",
        z("\\Brevanta.TovikServer.1\\CLSID [] 1:{73E70492-EED3-11d3-A096-00805F9B0C38}"),
        "\\CLSID",
        clsid,
        z(clsid + " [] 1:Brevanta.TovikServer Class"),
        z(clsid + " [AppID] 1:{AAAA3000-AAAA-11D1-9B21-70244CC15901}"),
        clsid + "\\LocalServer32",
        z(clsid + "\\LocalServer32 [] 1:\"" + self + "\""),
        z(clsid + "\\LocalServer32 [ThreadingModel] 1:Free"),
        clsid + "\\ProgID",
        z(clsid + "\\ProgID [] 1:Brevanta.TovikServer.1"),
        clsid + "\\Programmable",
        clsid + "\\VersionIndependentProgID",
        z(clsid + "\\VersionIndependentProgID [] 1:Brevanta.TovikServer"),
    };
    EXPECT_EQ(tree(), expected);

    // A ProgID leads to its class, directly or through CurVer.
    EXPECT_EQ(defaultOf(u"Brevanta.TovikServer.1\\CLSID"), u"{73E70492-EED3-11d3-A096-00805F9B0C38}");
    // Follows the version-independent name in two steps: CurVer gives "Brevanta.TovikServer.1",
    // and "\CLSID" appended to that gives the key whose default value is the class id.
    EXPECT_EQ(defaultOf((defaultOf(u"Brevanta.TovikServer\\CurVer") + u"\\CLSID").c_str()),
              u"{73E70492-EED3-11d3-A096-00805F9B0C38}");
}

TEST_F(Registrar, ApplyingTwiceGivesTheSameTreeAndRebuildsForceRemoveKeys)
{
    platform::Registrar registrar;
    ASSERT_EQ(registrar.registerScript(appIdScript), ERROR_SUCCESS);
    ASSERT_EQ(registrar.registerScript(classScript), ERROR_SUCCESS);
    // Taken after one clean registration; the end of the test compares against it.
    const auto first = tree();

    // Leftovers: under the ForceRemove key they go, under a plain key they stay.
    HKEY key = nullptr;
    // The path spells the class id with "11D3" where the script has "11d3". Names ignore case, so
    // this lands below the script's own key and does not create a second one.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{73E70492-EED3-11D3-A096-00805F9B0C38}\\Stale", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Brevanta.TovikServer.1\\Extra", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // Registering again deletes the ForceRemove key with its contents before writing it anew,
    // which removes Stale. Brevanta.TovikServer.1 is opened as it stands and its Extra survives.
    ASSERT_EQ(registrar.registerScript(appIdScript), ERROR_SUCCESS);
    ASSERT_EQ(registrar.registerScript(classScript), ERROR_SUCCESS);
    auto second = tree();
    EXPECT_FALSE(exists(u"CLSID\\{73E70492-EED3-11D3-A096-00805F9B0C38}\\Stale"));
    EXPECT_TRUE(exists(u"Brevanta.TovikServer.1\\Extra"));
    // Extra is taken away by hand, as it would be the one difference from the first tree.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Brevanta.TovikServer.1\\Extra"), ERROR_SUCCESS);
    EXPECT_EQ(tree(), first);
}

TEST_F(Registrar, RemovalKeepsNoRemoveKeysAndWhatTheScriptDoesNotList)
{
    platform::Registrar registrar;
    ASSERT_EQ(registrar.registerScript(appIdScript), ERROR_SUCCESS);
    ASSERT_EQ(registrar.registerScript(classScript), ERROR_SUCCESS);
    // The values come back in the key names below: 1 and 0 become "1.0", and the language 1033
    // becomes "409", its hexadecimal form. The last 0 is stored as the text under FLAGS.
    platform::TypeLibraryRegistration library{u"{73E70491-EED3-11D3-A096-00805F9B0C38}",
                                              1,
                                              0,
                                              1033,
                                              u"Tovik Server Type Library",
                                              u"/opt/zelk/ZelkServer",
                                              u"/opt/zelk",
                                              0};
    ASSERT_EQ(platform::registerTypeLibrary(library), ERROR_SUCCESS);
    HKEY other = nullptr;
    // Stands for another program's class. It shares the CLSID key with the script and would be
    // lost if removal took the whole of CLSID.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-1111-2222-3333-444444444444}", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &other, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(other);

    // AppID is left empty, CLSID keeps the foreign class, and both ProgID keys go with their
    // contents. TypeLib is in neither script and stays as registerTypeLibrary wrote it.
    ASSERT_EQ(registrar.unregisterScript(appIdScript), ERROR_SUCCESS);
    ASSERT_EQ(registrar.unregisterScript(classScript), ERROR_SUCCESS);
    EXPECT_EQ(tree(),
              (std::vector<std::string>{
                  "\\AppID",
                  "\\CLSID",
                  "\\CLSID\\{00000000-1111-2222-3333-444444444444}",
                  "\\TypeLib",
                  "\\TypeLib\\{73E70491-EED3-11D3-A096-00805F9B0C38}",
                  "\\TypeLib\\{73E70491-EED3-11D3-A096-00805F9B0C38}\\1.0",
                  z("\\TypeLib\\{73E70491-EED3-11D3-A096-00805F9B0C38}\\1.0 [] 1:Tovik Server Type Library"),
                  "\\TypeLib\\{73E70491-EED3-11D3-A096-00805F9B0C38}\\1.0\\409",
                  "\\TypeLib\\{73E70491-EED3-11D3-A096-00805F9B0C38}\\1.0\\409\\win32",
                  z("\\TypeLib\\{73E70491-EED3-11D3-A096-00805F9B0C38}\\1.0\\409\\win32 [] 1:/opt/zelk/ZelkServer"),
                  "\\TypeLib\\{73E70491-EED3-11D3-A096-00805F9B0C38}\\1.0\\FLAGS",
                  z("\\TypeLib\\{73E70491-EED3-11D3-A096-00805F9B0C38}\\1.0\\FLAGS [] 1:0"),
                  "\\TypeLib\\{73E70491-EED3-11D3-A096-00805F9B0C38}\\1.0\\HELPDIR",
                  z("\\TypeLib\\{73E70491-EED3-11D3-A096-00805F9B0C38}\\1.0\\HELPDIR [] 1:/opt/zelk"),
              }));

    // Removing again finds nothing to remove and still succeeds.
    EXPECT_EQ(registrar.unregisterScript(classScript), ERROR_SUCCESS);
    // Registering the library again leaves the same keys.
    const auto before = tree();
    ASSERT_EQ(platform::registerTypeLibrary(library), ERROR_SUCCESS);
    EXPECT_EQ(tree(), before);
}

TEST_F(Registrar, ValueTypesQuotingAndReplacements)
{
    platform::Registrar registrar;
    // The script asks for %owner% in lower case, so replacement names ignore case. The text holds
    // an apostrophe and a percent sign on purpose: it must arrive unchanged, not be read again as
    // script syntax.
    registrar.addReplacement(u"Owner", u"O'Brien's 100%");
    // One script for the finer rules: root names ignore case, a quoted key name may be a path,
    // '%%' stands for one percent sign and a doubled apostrophe for one. 4294967295 is the largest
    // number that fits 32 bits. The bytes C9 and E9 in the last name are Windows-1252 letters and
    // are expected as U+00C9 and U+00E9.
    const char script[] = "hkey_local_machine { 'SOFTWARE\\Test' = e '%%SystemRoot%%\\x'\n"
                          "  { val Number = d 4294967295 val Hex = d '0x1F' val Bytes = b '00ff10'\n"
                          "    val 'It''s' = s '%owner%' val Name = s \xC9t\xE9 } }";
    ASSERT_EQ(registrar.registerScript(script), ERROR_SUCCESS) << registrar.errorText();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", 0, KEY_READ, &key), ERROR_SUCCESS);
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    } cases[] = {
        {nullptr, REG_EXPAND_SZ, {}},
        {u"Number", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
        {u"Hex", REG_DWORD, {0x1F, 0, 0, 0}},
        {u"Bytes", REG_BINARY, {0x00, 0xFF, 0x10}},
        {u"It's", REG_SZ, {}},
        {u"Name", REG_SZ, {}},
    };
    // The buffer starts as zeros and has room for one unit more than the text, so the terminator
    // is already there after the copy. Three characters give 8 bytes.
    auto text = [](std::u16string_view s) {
        std::vector<BYTE> out((s.size() + 1) * 2, 0);
        std::memcpy(out.data(), s.data(), s.size() * 2);
        return out;
    };
    // The text rows are filled in by position, so a row inserted into the table above shifts these
    // indexes.
    cases[0].data = text(u"%SystemRoot%\\x");
    cases[4].data = text(u"O'Brien's 100%");
    cases[5].data = text(u"\u00C9t\u00E9");
    for (const auto& c : cases) {
        BYTE data[256];
        DWORD type = 0, size = sizeof data;
        ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, data, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(std::vector<BYTE>(data, data + size), c.data);
    }
    RegCloseKey(key);
}

TEST_F(Registrar, ABadScriptChangesNothing)
{
    // A row fails at one point of the syntax, some of them behind a part that is valid. In the
    // first, A with its value 'x' is complete before the missing brace is noticed, and still must
    // not be written. 4294967296 is one more than 32 bits hold, and '0f1' has an odd number of
    // digits.
    struct Case {
        const char* script;
        const char* message; // a part of the error text
    } cases[] = {
        {"HKCR { A = s 'x' { val V = s 'y' }", "Line 1 of the registration script: a '{' has no closing '}'"},
        {"HKCR { A }\nHKXX { B }", "Line 2 of the registration script: 'HKXX' is not a root key"},
        {"HKCR { A = s 'x }", "no closing quote"},
        {"HKCR { A = x 'y' }", "'x' is not a value type"},
        {"HKCR { A { val N = d 12z } }", "'12z' is not a 32-bit number"},
        {"HKCR { A { val N = d 4294967296 } }", "'4294967296' is not a 32-bit number"},
        {"HKCR { A { val B = b '0f1' } }", "'0f1' is not pairs of hexadecimal digits"},
        {"HKCR { A = s '%UNKNOWN%' }", "%UNKNOWN% has no replacement"},
        {"HKCR { A = s '50%' }", "a '%' has no closing '%'"},
        {"HKCR { '' }", "a key name is empty"},
        {"HKCR { A = }", "expected the data of a value"},
        {"HKCR { val = s 'x' }", "expected a value name"},
        {"HKCR { A { val N s 'x' } }", "expected '=' after the value name"},
        {"HKCR A", "expected '{' after the root key"},
    };
    platform::Registrar registrar;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(registrar.registerScript(c.script), ERROR_INVALID_DATA);
        EXPECT_NE(registrar.errorText().find(c.message), std::string::npos) << registrar.errorText();
        // Removal parses the script by the same rules, so a text that cannot be registered cannot
        // be used for deleting either.
        EXPECT_EQ(registrar.unregisterScript(c.script), ERROR_INVALID_DATA);
    }
    EXPECT_TRUE(tree().empty());
}

TEST_F(Registrar, AFailureInTheRegistryUndoesTheWholeScript)
{
    // An engaged but empty list makes the key exist without values. It can be opened yet refuses
    // writes, which provokes a failure in the middle of a script that parses well.
    platform::registry::setVirtualKey(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", [] {
        return std::optional<std::vector<platform::registry::VirtualValue>>(
            std::vector<platform::registry::VirtualValue>{});
    });
    platform::Registrar registrar;
    // The order matters: SOFTWARE\Written is written before COM9 is refused, so there is something
    // to undo.
    const char script[] = "HKLM { SOFTWARE { Written = s 'x' }\n"
                          "HARDWARE { DEVICEMAP { SERIALCOMM { val COM9 = s 'COM9' } } } }";
    EXPECT_EQ(registrar.registerScript(script), ERROR_ACCESS_DENIED);
    EXPECT_NE(registrar.errorText().find("COM9"), std::string::npos) << registrar.errorText();
    // The source is taken away before the checks, so that HARDWARE could be found below only if
    // the script had left it in the database.
    platform::registry::setVirtualKey(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", {});
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Written", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(registrar.registerResource(999), ERROR_RESOURCE_NAME_NOT_FOUND);
    // A description without content is refused before it can turn into a key with an empty name.
    EXPECT_EQ(platform::registerTypeLibrary({}), ERROR_INVALID_PARAMETER);
}

} // namespace RegistrarTest_test
