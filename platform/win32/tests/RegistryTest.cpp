/*
 * Tests the registry calls, wide and ANSI, on top of the SQLite database that stores the keys and
 * values in the state root. The first group writes through one handle and reads back through
 * another or by enumeration, covering data, buffer sizes, names, access rights and deletion. The
 * next covers threads, processes, transactions, state roots and virtual keys. Databases written
 * directly with SQLite then show how older and newer files are treated on opening, and child
 * processes capture the messages about a failing database. The fixture gives a test a state root,
 * and so a registry, of its own.
 */
#include "win32/registry/Registry.h"

#include "win32/process/DebugOutput.h"
#include "win32/process/Root.h"
#include "win32/text/Utf8.h"

#include <sqlite3.h>

#include "testing/Child.h"
#include "testing/TempFolder.h"

#include "win32/registry/RegistryStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace RegistryTest_test {

namespace fs = std::filesystem;

// Copies the units as they are and adds no NUL; a caller that wants one includes it in the length.
// The view of u"a\0bc\0\0" with length 6 gives 12 bytes.
std::vector<BYTE> bytes(std::u16string_view text)
{
    std::vector<BYTE> out(text.size() * 2);
    std::memcpy(out.data(), text.data(), out.size());
    return out;
}

// A database as the registry's first version wrote it: no version mark, and every name folded
// by the first rule (upper case of ASCII, Latin-1, the Latin Extended-A pairs, Greek and the
// basic Cyrillic letters; everything else as it is).
class FirstVersionDatabase {
public:
    // Writes the tables without going through the registry code, so a test can hold names that the
    // present rules would not let stand side by side. The version is 0 for a file without a mark;
    // a test passes 2 to get a file from a later version.
    FirstVersionDatabase(const std::string& path, int version = 0)
    {
        // The registry has not been used in this state root yet, so its folder may not exist.
        fs::create_directories(fs::path(path).parent_path());
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        run(R"sql(
CREATE TABLE keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
    name BLOB NOT NULL,
    fold BLOB NOT NULL,
    written INTEGER NOT NULL DEFAULT 0,
    UNIQUE(parent, fold));
CREATE TABLE vals(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
    name BLOB NOT NULL,
    fold BLOB NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, fold));
INSERT INTO keys(id, parent, name, fold) VALUES(0, 0, x'', x'');
)sql");
        run("PRAGMA user_version = " + std::to_string(version));
    }
    // The tests keep the object in a block of its own, so that this connection is closed before
    // the registry opens the same file.
    ~FirstVersionDatabase() { sqlite3_close(db); }

    // A new key below parent (0: the top); its row id.
    int64_t key(int64_t parent, std::u16string_view name)
    {
        // The row id returned serves as the parent of the next level. Two names with the same
        // first fold below one parent break the UNIQUE rule and fail in finish().
        sqlite3_stmt* q = prepare("INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)");
        sqlite3_bind_int64(q, 1, parent);
        bindName(q, 2, name);
        finish(q);
        return sqlite3_last_insert_rowid(db);
    }
    void value(int64_t key, std::u16string_view name, DWORD data)
    {
        // The 4 in the statement is REG_DWORD, and the data is the four bytes of the number in the
        // machine's order.
        sqlite3_stmt* q = prepare("INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, 4, ?)");
        sqlite3_bind_int64(q, 1, key);
        bindName(q, 2, name);
        sqlite3_bind_blob(q, 4, &data, sizeof data, SQLITE_TRANSIENT);
        finish(q);
    }

private:
    // Must stay as it is, even where the registry's own folding changes: the databases built here
    // are faithful only as long as they use the old rule.
    static char16_t firstFold(char16_t c)
    {
        if (c < 0x80) {
            return c >= u'a' && c <= u'z' ? char16_t(c - 0x20) : c;
        }
        // F7 is the division sign among the Latin-1 letters, and 3C2 is the final sigma, whose
        // capital is not 20 lower; the switch deals with the latter. For example, E9 becomes C9.
        if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
            (c >= 0x430 && c <= 0x44F)) {
            return char16_t(c - 0x20);
        }
        // In these ranges the capital is the even code and its small letter the odd one after it,
        // so clearing the lowest bit folds both: 101 becomes 100. The gaps leave out 130, 131, 138
        // and 149, which form no such pair.
        if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
            return char16_t(c & ~1u);
        }
        // Here the capital is the odd code, so an even one goes down by one: 13A becomes 139.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
            return (c & 1u) ? c : char16_t(c - 1);
        }
        if (c >= 0x450 && c <= 0x45F) {
            return char16_t(c - 0x50);
        }
        // Letters whose capitals are at no common distance. What reaches the default stays
        // unchanged, among it U+00B5, U+017F, U+0131 and U+0463, which the tests of old databases
        // rely on.
        switch (c) {
        case 0xFF: return 0x178;
        case 0x3AC: return 0x386;
        case 0x3AD: return 0x388;
        case 0x3AE: return 0x389;
        case 0x3AF: return 0x38A;
        case 0x3C2: return 0x3A3;
        case 0x3CC: return 0x38C;
        case 0x3CD: return 0x38E;
        case 0x3CE: return 0x38F;
        default: return c;
        }
    }
    // Fills two neighbouring placeholders, the name at index and its fold at index + 1, so the
    // statements must list them in that order.
    void bindName(sqlite3_stmt* q, int index, std::u16string_view name)
    {
        std::vector<BYTE> fold;
        for (char16_t c : name) {
            // The fold is stored with the high byte first, so that comparing the blobs byte by
            // byte gives the order of the code units. The name keeps the machine's order: "a" has
            // the name bytes 61 00 and the fold 00 41.
            fold.push_back(static_cast<BYTE>(firstFold(c) >> 8));
            fold.push_back(static_cast<BYTE>(firstFold(c) & 0xFF));
        }
        // SQLITE_TRANSIENT makes SQLite take a copy. It is needed for the fold, whose vector is
        // gone before finish() runs the statement.
        sqlite3_bind_blob(q, index, name.data(), static_cast<int>(name.size() * 2), SQLITE_TRANSIENT);
        sqlite3_bind_blob(q, index + 1, fold.data(), static_cast<int>(fold.size()), SQLITE_TRANSIENT);
    }
    void run(const std::string& sql) { EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK); }
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* q = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &q, nullptr), SQLITE_OK);
        return q;
    }
    // Ends what prepare() began: runs the statement once and frees it. A statement left
    // unfinalized would keep sqlite3_close from closing the database.
    void finish(sqlite3_stmt* q)
    {
        EXPECT_EQ(sqlite3_step(q), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(q);
    }

    sqlite3* db = nullptr;
};

// Reads the mark over a connection of its own, without the registry code. sqlite3_open would
// create a missing file, so the tests call it for a database that already exists; -1 means that no
// row came back.
int64_t userVersion(const std::string& path)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &q, nullptr), SQLITE_OK);
    const int64_t version = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : -1;
    sqlite3_finalize(q);
    sqlite3_close(db);
    return version;
}

// Fixture whose helpers wrap the calls with their checks. They use EXPECT and not ASSERT because
// they return values, which a fatal assertion does not allow.
class Registry : public ::testing::Test {
protected:
    // The caller owns the handle and has to close it. A failure is recorded and the null handle
    // returned, so the calls that follow fail too.
    HKEY create(HKEY base, const char16_t* path, REGSAM access = KEY_ALL_ACCESS)
    {
        HKEY key = nullptr;
        DWORD disposition = 0;
        EXPECT_EQ(RegCreateKeyExW(base, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, &disposition),
                  ERROR_SUCCESS);
        return key;
    }

    // The value as RegQueryValueExW reports it, after checking the size query agrees.
    LSTATUS query(HKEY key, const char16_t* name, DWORD& type, std::vector<BYTE>& data)
    {
        DWORD size = 0;
        LSTATUS e = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
        if (e != ERROR_SUCCESS) {
            return e;
        }
        // The buffer has exactly the size reported, so a second answer that needs more would fail.
        // The fill makes bytes that were not written differ from the data a test expects.
        data.assign(size, 0xCC);
        DWORD got = size;
        e = RegQueryValueExW(key, name, nullptr, &type, data.data(), &got);
        EXPECT_EQ(got, size);
        return e;
    }

    std::vector<std::u16string> subkeys(HKEY key)
    {
        std::vector<std::u16string> names;
        char16_t name[256];
        for (DWORD i = 0;; ++i) {
            // Goes in as the capacity with the NUL and comes back as the length without it, so it
            // is set anew for the next name.
            DWORD size = 256;
            LSTATUS e = RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (e == ERROR_NO_MORE_ITEMS) {
                return names;
            }
            EXPECT_EQ(e, ERROR_SUCCESS);
            names.emplace_back(name, size);
        }
    }

    // Names come in the order the enumeration gives them, unsorted, so that tests can check the
    // order itself.
    std::vector<std::u16string> valueNames(HKEY key)
    {
        std::vector<std::u16string> names;
        char16_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD size = 256;
            LSTATUS e = RegEnumValueW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (e == ERROR_NO_MORE_ITEMS) {
                return names;
            }
            EXPECT_EQ(e, ERROR_SUCCESS);
            names.emplace_back(name, size);
        }
    }

    ZelkTest::StateRoot root;
};

TEST_F(Registry, EveryValueTypeRoundTripsExactly)
{
    const DWORD zero = 0;
    const uint64_t big = 0x0123456789ABCDEFull;
    // The registry must keep the bytes it is given and not correct them to fit the type: a string
    // without its NUL stays so, and a REG_DWORD may have 3 bytes. The last row, with the empty
    // name, is the key's default value.
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    } cases[] = {
        {u"sz", REG_SZ, bytes(std::u16string_view(u"C:\\Data\\\0", 9))},
        {u"sz without NUL", REG_SZ, bytes(u"abc")},
        {u"expand", REG_EXPAND_SZ, bytes(std::u16string_view(u"%TEMP%\\x\0", 9))},
        {u"binary", REG_BINARY, {0x00, 0xFF, 0x00, 0x10, 0x20, 0x30, 0x40, 0x00}},
        {u"dword zero", REG_DWORD,
         std::vector<BYTE>(reinterpret_cast<const BYTE*>(&zero), reinterpret_cast<const BYTE*>(&zero) + 4)},
        {u"multi", REG_MULTI_SZ, bytes(std::u16string_view(u"a\0bc\0\0", 6))},
        {u"qword", REG_QWORD,
         std::vector<BYTE>(reinterpret_cast<const BYTE*>(&big), reinterpret_cast<const BYTE*>(&big) + 8)},
        {u"empty binary", REG_BINARY, {}},
        {u"dword of 3 bytes", REG_DWORD, {1, 2, 3}},
        {u"", REG_SZ, bytes(std::u16string_view(u"default\0", 8))},
    };
    HKEY key = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZELK\\2.0\\Server");
    for (const auto& c : cases) {
        ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
    }
    // Read back through a second handle, so nothing comes from the first one.
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZELK\\2.0\\Server", 0, KEY_READ, &again), ERROR_SUCCESS);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        // A number that none of the rows uses, so a type the call failed to write would be
        // noticed.
        DWORD type = 99;
        std::vector<BYTE> data;
        ASSERT_EQ(query(again, c.name, type, data), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
    }
    // Enumeration sees the same values, in the order they were set.
    std::vector<std::u16string> expected;
    for (const auto& c : cases) {
        expected.emplace_back(c.name);
    }
    EXPECT_EQ(valueNames(again), expected);
    RegCloseKey(again);
    RegCloseKey(key);
}

TEST_F(Registry, BufferContract)
{
    HKEY key = create(HKEY_CURRENT_USER, u"SOFTWARE\\BREVANTA\\ZELK\\PARAMS");
    const char16_t text[] = u"0123456789";
    ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);

    BYTE buffer[64];
    std::memset(buffer, 0xCC, sizeof buffer);
    // The text is 10 characters and a NUL, 22 bytes. With room for 10 the call refuses, reports
    // the type, and sets the size to the 22 bytes needed, so the caller can try again.
    DWORD type = 0, size = 10;
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(buffer[0], 0xCC) << "nothing is written into a buffer that is too small";

    size = sizeof text;
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(buffer, text, sizeof text), 0);

    // A buffer without a size is an error since its capacity is unknown. With both pointers null
    // there is nothing to fill and the call just tells whether the value exists.
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS) << "existence only";

    // A name buffer must hold the NUL too.
    char16_t name[2];
    // One unit would hold the "v" but not its NUL. With two it succeeds and reports a length of 1,
    // the terminator not counted.
    DWORD nameSize = 1;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    nameSize = 2;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(nameSize, 1u);
    EXPECT_EQ(name[0], u'v');
    EXPECT_EQ(name[1], u'\0');
    EXPECT_EQ(RegEnumValueW(key, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // A size above 0 promises data, so a null pointer with a size of 4 is refused before anything
    // is stored.
    EXPECT_EQ(RegSetValueExW(key, u"null data", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
    RegCloseKey(key);
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheirSpelling)
{
    HKEY first = create(HKEY_CURRENT_USER, u"Software\\Brevanta\\ZELK\\Params");
    HKEY second = nullptr;
    DWORD disposition = 0;
    // Differs from the first path in case and ends in a backslash; neither makes it another key,
    // as the disposition shows.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\BREVANTA\\zelk\\PARAMS\\", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &second, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

    // The same value written under two spellings: the second write replaces the data with 2, while
    // the name stays as the first write spelled it.
    DWORD one = 1, two = 2;
    ASSERT_EQ(RegSetValueExW(first, u"ConfirmForceShutdown", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(second, u"CONFIRMFORCESHUTDOWN", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(valueNames(first), std::vector<std::u16string>{u"ConfirmForceShutdown"});
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(query(first, u"confirmforceshutdown", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, (std::vector<BYTE>{2, 0, 0, 0}));

    // Letters beyond ASCII fold too; the names keep their first spelling.
    HKEY k = create(first, u"Ärger Σίσυφος Жук");
    RegCloseKey(k);
    HKEY folded = nullptr;
    // The small final sigma at the end of the created name matches the capital one here, although
    // lower-casing that capital would give the other small form.
    EXPECT_EQ(RegOpenKeyExW(first, u"äRGER ΣΊΣΥΦΟΣ жук", 0, KEY_READ, &folded), ERROR_SUCCESS);
    RegCloseKey(folded);
    EXPECT_EQ(subkeys(second), std::vector<std::u16string>{u"Ärger Σίσυφος Жук"});

    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\brevanta", 0, KEY_READ, &parent), ERROR_SUCCESS);
    EXPECT_EQ(subkeys(parent), std::vector<std::u16string>{u"ZELK"});
    RegCloseKey(parent);
    RegCloseKey(first);
    RegCloseKey(second);
}

TEST_F(Registry, MissingThingsAndBadArguments)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZELK\\2.0\\Server");
    // Starts as a pointer that is not null, so that the check after the table can tell whether a
    // failed call reset it.
    HKEY out = reinterpret_cast<HKEY>(1);
    DWORD size = 4;
    BYTE buffer[4];
    // The calls run while the table is initialized, from top to bottom, and share out and size. A
    // new row must fail too, or it leaves a handle open that the checks below do not expect.
    struct Case {
        const char* what;
        LSTATUS got;
        LSTATUS expected;
    } cases[] = {
        {"open a missing key", RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nothing", 0, KEY_READ, &out),
         ERROR_FILE_NOT_FOUND},
        {"query a missing value", RegQueryValueExW(key, u"Server_INI_Files", nullptr, nullptr, buffer, &size),
         ERROR_FILE_NOT_FOUND},
        {"query the unset default value", RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size),
         ERROR_FILE_NOT_FOUND},
        {"delete a missing value", RegDeleteValueW(key, u"x"), ERROR_FILE_NOT_FOUND},
        {"delete a missing key", RegDeleteKeyW(key, u"x"), ERROR_FILE_NOT_FOUND},
        {"enumerate past the end",
         RegEnumKeyExW(key, 0, reinterpret_cast<LPWSTR>(buffer), &size, nullptr, nullptr, nullptr, nullptr),
         ERROR_NO_MORE_ITEMS},
        {"leading backslash", RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\SOFTWARE", 0, KEY_READ, &out), ERROR_BAD_PATHNAME},
        {"empty name inside", RegCreateKeyExW(key, u"a\\\\b", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr),
         ERROR_BAD_PATHNAME},
        {"name of 256",
         RegCreateKeyExW(key, std::u16string(256, u'x').c_str(), 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr),
         ERROR_INVALID_PARAMETER},
        {"null sub key", RegCreateKeyExW(key, nullptr, 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr),
         ERROR_INVALID_PARAMETER},
        {"volatile", RegCreateKeyExW(key, u"v", 0, nullptr, REG_OPTION_VOLATILE, KEY_READ, nullptr, &out, nullptr),
         ERROR_CALL_NOT_IMPLEMENTED},
        {"made-up handle", RegQueryValueExW(reinterpret_cast<HKEY>(0x1234), u"x", nullptr, nullptr, nullptr, &size),
         ERROR_INVALID_HANDLE},
        {"close a made-up handle", RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE},
        {"delete a predefined key", RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED},
        {"delete the classes root", RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes"), ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what;
    }
    EXPECT_EQ(out, nullptr) << "a failed open leaves a null handle";
    // The name "v" was used by the volatile row alone. Not finding it shows that the option is
    // refused before a key is written.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZELK\\2.0\\Server\\v", 0, KEY_READ, &out),
              ERROR_FILE_NOT_FOUND)
        << "the refused volatile key was not created";
    RegCloseKey(key);
}

TEST_F(Registry, AccessOfTheHandleIsEnforced)
{
    RegCloseKey(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZELK\\2.0\\Server"));
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZELK\\2.0\\Server", 0, KEY_READ, &reader), ERROR_SUCCESS);
    DWORD v = 1;
    EXPECT_EQ(RegSetValueExW(reader, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
    // No value "x" exists at this point, so the answer also shows that rights are checked before
    // the value is looked up.
    EXPECT_EQ(RegDeleteValueW(reader, u"x"), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    // What counts is the right of the parent handle to create subkeys; asking for full access to
    // the new key does not make up for it.
    EXPECT_EQ(RegCreateKeyExW(reader, u"new", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    RegCloseKey(reader);

    HKEY writer = nullptr;
    // Opened with the right to set values and nothing more: the write succeeds, and even the query
    // for mere existence is refused.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZELK\\2.0\\Server", 0, KEY_SET_VALUE, &writer),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(writer, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(writer, u"x", nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    RegCloseKey(writer);
}

TEST_F(Registry, DeletingKeys)
{
    HKEY top = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T");
    RegCloseKey(create(top, u"a\\b\\c"));
    HKEY b = nullptr;
    // This handle stays open while its key is deleted, to see what becomes of it.
    ASSERT_EQ(RegOpenKeyExW(top, u"a\\b", 0, KEY_ALL_ACCESS, &b), ERROR_SUCCESS);
    BYTE one = 1;
    ASSERT_EQ(RegSetValueExW(b, u"v", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKeyW(top, u"a"), ERROR_ACCESS_DENIED) << "a key with subkeys stays";
    // The path goes down two levels in another case and names a key without subkeys, which may be
    // deleted; "a" and "b" remain.
    EXPECT_EQ(RegDeleteKeyW(top, u"A\\B\\C"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(top, u"a"), ERROR_SUCCESS);
    // The handle is still a valid one, so the answer is ERROR_KEY_DELETED and not
    // ERROR_INVALID_HANDLE, for reading as well as for writing.
    EXPECT_EQ(RegQueryValueExW(b, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueExW(b, u"v", 0, REG_BINARY, &one, 1), ERROR_KEY_DELETED);
    RegCloseKey(b);

    // A key created again under the same name is a new key.
    RegCloseKey(create(top, u"a\\b"));
    ASSERT_EQ(RegOpenKeyExW(top, u"a\\b", 0, KEY_ALL_ACCESS, &b), ERROR_SUCCESS);
    // If a key were recognized by its path, the old value would appear again here. The new key is
    // empty, and the handle opened for it is a fresh one.
    EXPECT_EQ(RegQueryValueExW(b, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    RegCloseKey(b);

    // A null subkey empties the key and keeps it.
    ASSERT_EQ(RegSetValueExW(top, u"w", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(top, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(subkeys(top).empty());
    EXPECT_TRUE(valueNames(top).empty());
    // Shows that the emptied key itself is still there to be opened.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", 0, KEY_READ, &b), ERROR_SUCCESS);
    RegCloseKey(b);

    // An empty subkey deletes the key of the handle itself.
    EXPECT_EQ(RegDeleteKeyW(top, u""), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", 0, KEY_READ, &b), ERROR_FILE_NOT_FOUND);
    RegCloseKey(top);
}

TEST_F(Registry, EnumerationOrderAndTimes)
{
    HKEY top = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\E");
    // Created out of order and in mixed case. The listing follows the folded names: ALPHA, ALPHA2,
    // BETA, GAMMA.
    for (const char16_t* name : {u"beta", u"Alpha", u"gamma", u"ALPHA2"}) {
        RegCloseKey(create(top, name));
    }
    EXPECT_EQ(subkeys(top), (std::vector<std::u16string>{u"Alpha", u"ALPHA2", u"beta", u"gamma"}));

    BYTE x = 0;
    // Unlike subkeys, values are listed in the order they were first set, so z stays in front of
    // a.
    for (const char16_t* name : {u"z", u"a", u"m"}) {
        ASSERT_EQ(RegSetValueExW(top, name, 0, REG_BINARY, &x, 1), ERROR_SUCCESS);
    }
    ASSERT_EQ(RegSetValueExW(top, u"A", 0, REG_DWORD, &x, 1), ERROR_SUCCESS); // an update keeps its place
    EXPECT_EQ(valueNames(top), (std::vector<std::u16string>{u"z", u"a", u"m"}));

    FILETIME written{};
    char16_t name[16];
    DWORD size = 16;
    ASSERT_EQ(RegEnumKeyExW(top, 0, name, &size, nullptr, nullptr, nullptr, &written), ERROR_SUCCESS);
    FILETIME now{};
    // A FILETIME counts units of 100 ns from 1601, and the constant added is the distance to 1970.
    // One step of the high half is 2^32 units, about 7 minutes, so the tolerance of 1 also covers
    // a step that falls between the write and this line.
    uint64_t ticks = static_cast<uint64_t>(::time(nullptr)) * 10000000ull + 116444736000000000ull;
    now.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    EXPECT_NEAR(written.dwHighDateTime, now.dwHighDateTime, 1u) << "the last write is a current FILETIME";
    RegCloseKey(top);
}

TEST_F(Registry, AnsiFormsConvertThroughWindows1252)
{
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Caf\xE9", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const char narrow[] = "\x80 5 \xE9\x9D"; // euro sign, e acute, and an undefined byte
    ASSERT_EQ(RegSetValueExA(key, "Na\xEFve", 0, REG_SZ, reinterpret_cast<const BYTE*>(narrow), sizeof narrow),
              ERROR_SUCCESS);

    DWORD type = 0;
    std::vector<BYTE> data;
    // Set through the ANSI call as "Na\xEFve" and found through the wide one in capitals, so the
    // name was converted before it was folded and stored.
    ASSERT_EQ(query(key, u"NA\u00CFVE", type, data), ERROR_SUCCESS);
    // The 7 bytes become 7 units: 80 is the euro sign U+20AC, E9 keeps its number, and the
    // undefined 9D passes as U+009D instead of being lost.
    EXPECT_EQ(data, bytes(std::u16string_view(u"\u20AC 5 \u00E9\u009D\0", 7)));

    // Five units with the NUL: a Chinese character, a surrogate pair and the ligature OE. The
    // first two are not in Windows-1252 and become one "?" apiece, the pair counting as one
    // character; the ligature is 8C. That leaves 4 bytes.
    const char16_t wide[] = u"\u4E2D\U0001F600\u0152";
    ASSERT_EQ(RegSetValueExW(key, u"w", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(wide), sizeof wide),
              ERROR_SUCCESS);
    char buffer[16] = {};
    DWORD size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExA(key, "W", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(std::string(buffer, size), std::string("??\x8C\0", 4));

    size = 2;
    EXPECT_EQ(RegQueryValueExA(key, "w", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size), ERROR_MORE_DATA);
    // Counted after the conversion: 4 bytes, where the stored wide text takes 10.
    EXPECT_EQ(size, 4u) << "the size an ANSI caller needs";

    DWORD dword = 7;
    ASSERT_EQ(RegSetValueExA(key, "d", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dword), 4), ERROR_SUCCESS);
    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExA(key, "d", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u) << "binary data is not converted";

    char name[8];
    DWORD nameSize = sizeof name;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // The buffer of 8 takes the 5 converted bytes and the NUL. The length again leaves the
    // terminator out.
    EXPECT_EQ(std::string(name, nameSize), "Na\xEFve");
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &parent), ERROR_SUCCESS);
    nameSize = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, nameSize), "Caf\xE9");
    RegCloseKey(parent);
    RegCloseKey(key);
}

TEST_F(Registry, ClassesRootIsTheMachineClassesKey)
{
    RegCloseKey(create(HKEY_CLASSES_ROOT, u"Brevanta.TovikServer.1\\CLSID"));
    HKEY key = nullptr;
    // Reaches the same key by its full path in other spelling, so HKEY_CLASSES_ROOT is a second
    // way to one key and not a copy.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\brevanta.tovikserver.1\\clsid", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The classes stay apart from the current user's key: the name is not found there.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Brevanta.TovikServer.1", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

    // The current user's key is the user's own key under HKEY_USERS.
    RegCloseKey(create(HKEY_CURRENT_USER, u"SOFTWARE\\BREVANTA\\ZELK Configuration"));
    // The user's key under HKEY_USERS is named by the numeric user id. Its digits are ASCII, so
    // copying them one by one to wide characters is enough.
    std::string uid = std::to_string(::getuid());
    std::u16string path(uid.begin(), uid.end());
    path += u"\\Software\\Brevanta\\ZELK Configuration";
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(Registry, ThreadsShareTheRegistry)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Threads");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run; the other captures outlive the join below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Builds a distinct name from the digit of the thread and two letters: for i = 27
                // in thread 2 it is "t2-Bb". Names that coincided would overwrite one another and
                // spoil the count at the end.
                std::u16string name = u"t" + std::u16string(1, char16_t(u'0' + t)) + u"-" +
                                      std::u16string(1, char16_t(u'A' + i % 26)) +
                                      std::u16string(1, char16_t(u'a' + i / 26));
                DWORD value = static_cast<DWORD>(i);
                if (t == 0 && i % 10 == 0) {
                    // Transactions of one thread interleave with the plain calls of the others.
                    platform::registry::Transaction tx;
                    // Failures are counted and checked after the join, so the threads make no
                    // assertions of their own.
                    failures +=
                        RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4) != 0;
                    failures += tx.commit() != 0;
                } else {
                    failures +=
                        RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4) != 0;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Four threads with 50 values apiece; a smaller number would mean that a write was lost.
    EXPECT_EQ(valueNames(key).size(), 200u);
    RegCloseKey(key);
}

TEST_F(Registry, TransactionsAreAllOrNothing)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tx");
    BYTE one = 1;
    {
        // Left without a commit at the end of the block, so the destructor must undo the value and
        // the key.
        platform::registry::Transaction tx;
        ASSERT_EQ(tx.status(), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, u"dropped", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
        RegCloseKey(create(key, u"dropped key"));
        EXPECT_EQ(RegQueryValueExW(key, u"dropped", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS)
            << "the transaction sees its own changes";
    }
    EXPECT_EQ(RegQueryValueExW(key, u"dropped", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(subkeys(key).empty());
    {
        platform::registry::Transaction outer;
        ASSERT_EQ(RegSetValueExW(key, u"kept", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
        {
            // Ends without a commit inside an outer transaction that does commit. Just the inner
            // value is undone; "kept", written before it, survives.
            platform::registry::Transaction inner;
            ASSERT_EQ(RegSetValueExW(key, u"inner", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
        }
        EXPECT_EQ(outer.commit(), ERROR_SUCCESS);
    }
    EXPECT_EQ(valueNames(key), std::vector<std::u16string>{u"kept"});
    RegCloseKey(key);
}

TEST_F(Registry, TwoProcessesWritingAtOnceLoseNothing)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared");
    constexpr int perProcess = 150;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        // The processes are made by fork so that both start with the same open handle. The child
        // leaves through _exit, so it neither returns into the test runner nor runs the
        // destructors of objects that belong to the parent.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Both processes use the handle opened before the fork and create the same keys.
            int failures = 0;
            for (int i = 0; i < perProcess; ++i) {
                std::u16string name = u"p" + std::u16string(1, char16_t(u'0' + p)) + u"-";
                for (char ch : std::to_string(i)) {
                    name.push_back(char16_t(ch));
                }
                // Tells the processes apart by the thousands: the last value of process 1 is 1 *
                // 1000 + 149 = 1149, which is checked below.
                DWORD value = static_cast<DWORD>(p * 1000 + i);
                failures += RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4) != 0;
                HKEY sub = nullptr;
                // Both processes create k0 to k9 over and over, so the calls meet on keys the
                // other one may have just made. Opening an existing key counts as success.
                std::u16string path = u"common\\k" + std::u16string(1, char16_t(u'0' + i % 10));
                failures +=
                    RegCreateKeyExW(key, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr) != 0;
                failures += RegCloseKey(sub) != 0;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        // The count is taken after both children have ended, and their exit status carries the
        // number of failures as 0 or 1.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 150 values from either process, 300 in all; the shared keys must come to 10 and not 20.
    EXPECT_EQ(valueNames(key).size(), 2u * perProcess);
    DWORD value = 0, size = 4;
    ASSERT_EQ(RegQueryValueExW(key, u"p1-149", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1149u);
    HKEY common = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key, u"common", 0, KEY_READ, &common), ERROR_SUCCESS);
    EXPECT_EQ(subkeys(common).size(), 10u);
    RegCloseKey(common);
    RegCloseKey(key);
}

TEST_F(Registry, EachStateRootHasItsOwnRegistry)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Here");
    EXPECT_EQ(platform::registry::databasePath(), root.path() + "/registry/registry.db");
    EXPECT_TRUE(fs::exists(root.path() + "/registry/registry.db"));

    std::string other = root.path() + "/other";
    // From here on the registry calls go to another database, in which the key made above does not
    // exist.
    platform::setStateRoot(other);
    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Here", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    // The handle must not be applied to the new database, where its number could mean a different
    // key. It is refused instead.
    EXPECT_EQ(RegQueryValueExW(key, u"x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE)
        << "a handle of the earlier root";
    platform::setStateRoot(root.path());
    HKEY back = nullptr;
    // The first database kept its content while the other root was in use.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Here", 0, KEY_READ, &back), ERROR_SUCCESS);
    RegCloseKey(back);
    RegCloseKey(key);
}

TEST_F(Registry, VirtualKeyServesItsSource)
{
    // Empty means that the key does not exist, a list means that it does. The source reads this
    // variable by reference at the time of a call, so the test changes the key by changing the
    // variable.
    std::optional<std::vector<platform::registry::VirtualValue>> ports;
    platform::registry::setVirtualKey(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", [&] { return ports; });

    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND)
        << "no source root, no key";

    auto text = [](std::u16string_view s) { return bytes(s); };
    ports = std::vector<platform::registry::VirtualValue>{
        {u"\\Device\\Serial0", REG_SZ, text(std::u16string_view(u"COM1\0", 5))},
        {u"/dev/pts/3", REG_SZ, text(std::u16string_view(u"COM5\0", 5))},
    };
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "hardware\\devicemap\\serialcomm", 0, KEY_READ, &key), ERROR_SUCCESS);
    char name[260];
    DWORD nameSize = sizeof name;
    // Index 1 is the second entry of the list. The name found is then used, terminated as it is,
    // to query the value.
    ASSERT_EQ(RegEnumValueA(key, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, nameSize), "/dev/pts/3");
    char data[260];
    DWORD type = 0, size = sizeof data;
    ASSERT_EQ(RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(data, size), std::string("COM5\0", 5));

    // The listing is live.
    ports->pop_back();
    nameSize = sizeof name;
    // The handle was opened while there were two entries and now sees one, so it holds no copy of
    // the list.
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    DWORD v = 0;
    EXPECT_EQ(RegSetValueExW(key, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
    HKEY all = nullptr;
    // Full access is granted on opening, so the refusal of the write that follows comes from the
    // key and not from the rights of the handle, as it could for the reader above.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_ALL_ACCESS, &all),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(all, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM"), ERROR_ACCESS_DENIED);
    RegCloseKey(all);
    RegCloseKey(key);
    // The source refers to a local variable and has to be removed before the test returns.
    platform::registry::setVirtualKey(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", {});
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, DatabaseOfTheFirstFoldIsFoldedAgainOnOpening)
{
    const std::string path = root.path() + "/registry/registry.db";
    {
        // Built and closed before the first registry call, so that the registry finds a finished
        // old file when it opens its database.
        FirstVersionDatabase old(path);
        const int64_t machine = old.key(0, u"HKEY_LOCAL_MACHINE");
        const int64_t top = old.key(machine, u"Old");
        // Mostly letters that the first rule left as they were though they have a capital or
        // another form: U+00B5, U+017F, U+0463, U+0491. The Cyrillic word and the final sigma were
        // folded before already and must go on working.
        for (const char16_t* name :
             {u"\u0131", u"\u00B5", u"\u017Fet", u"\u0462\u0463", u"\u0434\u043E\u043C", u"\u0491", u"\u03C2"}) {
            old.key(top, name);
        }
        const int64_t valuesKey = old.key(top, u"Values");
        // A name that folds differently below another such name, so the refolding has to reach
        // deeper levels as well.
        old.key(old.key(top, u"\u00B5\u00B5"), u"\u017Fub");
        DWORD n = 1;
        for (const char16_t* name : {u"\u0131", u"\u00B5", u"\u017F", u"\u0463", u"\u0436"}) {
            old.value(valuesKey, name, n++);
        }
    }

    HKEY top = nullptr;
    // The first call that opens the database, and so the one that folds its names again; the mark
    // is 1 afterwards.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"OLD", 0, KEY_ALL_ACCESS, &top), ERROR_SUCCESS);
    EXPECT_EQ(userVersion(path), 1);
    // Every key is found by its own spelling and by any other that differs only in case.
    const struct {
        const char16_t* written;
        const char16_t* other;
    } names[] = {
        {u"\u0131", u"\u0131"},
        {u"\u00B5", u"\u039C"},
        {u"\u017Fet", u"SET"},
        {u"\u0462\u0463", u"\u0462\u0462"},
        {u"\u0434\u043E\u043C", u"\u0414\u041E\u041C"},
        {u"\u0491", u"\u0490"},
        {u"\u03C2", u"\u03C3"},
        {u"\u00B5\u00B5\\\u017Fub", u"\u03BC\u039C\\SUB"},
    };
    for (const auto& n : names) {
        for (const char16_t* spelling : {n.written, n.other}) {
            HKEY key = nullptr;
            EXPECT_EQ(RegOpenKeyExW(top, spelling, 0, KEY_READ, &key), ERROR_SUCCESS) << platform::toUtf8(spelling);
            RegCloseKey(key);
        }
    }
    // Seven keys from the loop, Values, and the key with two micro signs. Refolding neither
    // dropped nor added one.
    EXPECT_EQ(subkeys(top).size(), 9u);

    HKEY values = nullptr;
    ASSERT_EQ(RegOpenKeyExW(top, u"values", 0, KEY_READ, &values), ERROR_SUCCESS);
    const struct {
        const char16_t* name;
        DWORD data;
    } wanted[] = {{u"\u0131", 1}, {u"\u039C", 2}, {u"s", 3}, {u"\u0462", 4}, {u"\u0416", 5}};
    for (const auto& w : wanted) {
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_EQ(query(values, w.name, type, data), ERROR_SUCCESS) << platform::toUtf8(w.name);
        // The number is viewed as two 16-bit units to get its four bytes from bytes().
        EXPECT_EQ(data, bytes(std::u16string_view(reinterpret_cast<const char16_t*>(&w.data), 2)));
    }
    EXPECT_EQ(valueNames(values), (std::vector<std::u16string>{u"\u0131", u"\u00B5", u"\u017F", u"\u0463", u"\u0436"}))
        << "names keep their spelling and order";
    RegCloseKey(values);
    RegCloseKey(top);
}

TEST_F(Registry, NamesThatBecameOneAreRenamedNotLost)
{
    const std::string path = root.path() + "/registry/registry.db";
    {
        FirstVersionDatabase old(path);
        // Under the first rule "s" and the long s had different folds and could both exist. Now
        // both fold to S, as the letter K and the Kelvin sign both fold to K. The order of
        // creation matters: the older name is the one that stays.
        const int64_t clash = old.key(old.key(0, u"HKEY_LOCAL_MACHINE"), u"Clash");
        const int64_t plain = old.key(clash, u"s");
        const int64_t longS = old.key(clash, u"\u017F");
        old.key(clash, u"\u017F (2)"); // the first numbered name is taken already
        old.value(plain, u"v", 1);
        old.value(longS, u"v", 2);
        old.key(longS, u"below");
        old.value(clash, u"K", 3);
        old.value(clash, u"\u212A", 4); // the Kelvin sign
    }
    std::vector<std::u16string> reports;
    // The hook collects the lines written while the database is opened. The previous hook is put
    // back right after, since this one refers to a local variable.
    auto previous = platform::setDebugOutputHookW([&](std::u16string_view line) { reports.emplace_back(line); });

    HKEY clash = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Clash", 0, KEY_ALL_ACCESS, &clash), ERROR_SUCCESS);
    platform::setDebugOutputHookW(previous);
    // The long s cannot become "(2)", as a key of that name exists, so it gets the next free
    // number, 3. For the value, "(2)" was free.
    EXPECT_EQ(subkeys(clash), (std::vector<std::u16string>{u"s", u"\u017F (2)", u"\u017F (3)"}));
    EXPECT_EQ(valueNames(clash), (std::vector<std::u16string>{u"K", u"\u212A (2)"}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], u"Registry: the key \"\u017F\" is now named \"\u017F (3)\": its name is the same as an older "
                          u"one's without regard to case\n");
    EXPECT_EQ(reports[1], u"Registry: the value \"\u212A\" is now named \"\u212A (2)\": its name is the same as an "
                          u"older one's without regard to case\n");

    // Each key keeps what it held.
    const struct {
        const char16_t* key;
        DWORD value;
        size_t subkeys;
    } held[] = {{u"S", 1, 0}, {u"\u017F (3)", 2, 1}, {u"\u017F (2)", 0, 0}};
    for (const auto& h : held) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(clash, h.key, 0, KEY_READ, &key), ERROR_SUCCESS) << platform::toUtf8(h.key);
        DWORD type = 0;
        std::vector<BYTE> data;
        EXPECT_EQ(query(key, u"v", type, data), h.value ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        if (h.value) {
            EXPECT_EQ(data, bytes(std::u16string_view(reinterpret_cast<const char16_t*>(&h.value), 2)));
        }
        EXPECT_EQ(subkeys(key).size(), h.subkeys);
        RegCloseKey(key);
    }
    RegCloseKey(clash);

    // Opening again changes nothing more.
    platform::setStateRoot(root.path() + "/elsewhere");
    // Using the registry under another root makes it leave the first database, so that the call
    // after the switch back has to open the file again.
    HKEY other = create(HKEY_LOCAL_MACHINE, u"Elsewhere");
    RegCloseKey(other);
    platform::setStateRoot(root.path());
    reports.clear();
    previous = platform::setDebugOutputHookW([&](std::u16string_view line) { reports.emplace_back(line); });
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Clash", 0, KEY_READ, &clash), ERROR_SUCCESS);
    platform::setDebugOutputHookW(previous);
    // Still three keys and no report: a database that has been folded again is not gone through a
    // second time, which would otherwise rename anew.
    EXPECT_EQ(subkeys(clash).size(), 3u);
    EXPECT_TRUE(reports.empty());
    RegCloseKey(clash);
}

TEST_F(Registry, DatabaseOfALaterFoldIsNotOpened)
{
    const std::string path = root.path() + "/registry/registry.db";
    {
        // Version 2 is one more than the registry writes. Its folds follow rules unknown to this
        // code, so a lookup could miss names and a write could create doubles.
        FirstVersionDatabase later(path, 2);
        later.key(later.key(0, u"HKEY_LOCAL_MACHINE"), u"Later");
    }
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Later", 0, KEY_READ, &key), ERROR_CANTOPEN);
    // Creating is refused like opening, and the mark read afterwards is still 2, so the file was
    // not taken back to the older version.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_CANTOPEN);
    EXPECT_EQ(userVersion(path), 2);
}

// ---- Failures of the database put into words ----

// A child's own error stream (each row of the words is said once a process, so every case runs
// in a fresh one): it goes to "err" in the state root, and the statuses to "statuses".
// "table": each code below, twice, through the status of a write; "query-only": two writes
// refused by SQLite's own read-only switch on the registry's connection.
int databaseProblemsRole(const std::string& mode)
{
    const int err = ::open((platform::stateRoot() + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Puts the file in the place of descriptor 2, so that whatever the process writes to its error
    // stream ends up there. The exit code 3 makes runProblems fail when this does not work.
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) {
        return 3;
    }
    std::ofstream statuses(platform::stateRoot() + "/statuses");
    if (mode == "table") {
        for (int code : {SQLITE_BUSY, SQLITE_CANTOPEN, SQLITE_PERM, SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_READONLY,
                         SQLITE_FULL, SQLITE_IOERR_WRITE}) {
            // The status is returned both times while the words are expected once, which is why
            // the same code comes twice in a row.
            for (int twice = 0; twice < 2; ++twice) {
                statuses << platform::registry::statusOf(code, true) << "\n";
            }
        }
    } else {
        {
            // The session is given up at the end of the block, before the registry calls take
            // their own. The switch belongs to the connection and not to the session, so it is
            // still on for them.
            platform::registry::Session session;
            platform::registry::exec(session.db(), "PRAGMA query_only = 1");
        }
        for (const char16_t* name : {u"Refused", u"Again"}) {
            HKEY key = nullptr;
            statuses << RegCreateKeyExW(HKEY_LOCAL_MACHINE, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
                     << "\n";
        }
    }
    return 0;
}
// The name must be the one runProblems passes to Child, as it is what connects the child process
// with the function above.
const ZelkTest::ChildRole databaseProblemsEntry("registry-database-problems", databaseProblemsRole);

struct ProblemRun {
    std::string err;
    std::string statuses;
};

ProblemRun runProblems(const std::string& root, const std::string& mode)
{
    // The child works in the state root of the test, where it leaves its two files; they are
    // complete once finish() has returned.
    ZelkTest::Child child("registry-database-problems", mode);
    EXPECT_EQ(child.finish(), 0u);
    // A file that is not there reads as empty text, which then fails the comparison in the test.
    auto read = [&](const char* name) {
        std::ostringstream text;
        text << std::ifstream(root + "/" + name).rdbuf();
        return text.str();
    };
    return {read("err"), read("statuses")};
}

// Builds a full expected line: the name of the child program, the path of the database, the given
// rest and the line end.
std::string databaseLine(const std::string& root, const std::string& rest)
{
    return "zelk-test-child: the registry database " + root + "/registry/registry.db " + rest + "\n";
}

// Every failure that says something about the file itself (it cannot be opened, is damaged,
// read-only, on a full file system, on a failing disk, or not this user's to write) is said in
// words once a process, with the file and what to do; a busy database is the call's own.
TEST_F(Registry, EachKindOfDatabaseFailureIsSaidOnceInWords)
{
    const ProblemRun run = runProblems(root.path(), "table");
    std::string statuses;
    // One status for one code, in the order in which databaseProblemsRole goes through them. Two
    // codes give ERROR_REGISTRY_CORRUPT and two give ERROR_ACCESS_DENIED, so this list must be
    // changed together with the other.
    for (DWORD status : {ERROR_BUSY, ERROR_CANTOPEN, ERROR_ACCESS_DENIED, ERROR_REGISTRY_CORRUPT,
                         ERROR_REGISTRY_CORRUPT, ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_CANTWRITE}) {
        statuses += std::to_string(status) + "\n" + std::to_string(status) + "\n";
    }
    EXPECT_EQ(run.statuses, statuses);
    const std::string checkRights = ". Check that this user may read and write it and its folder, then try again.";
    const std::string path = root.path() + "/registry/registry.db";
    // Eight codes lead to six lines. SQLITE_BUSY says nothing, and SQLITE_NOTADB shares its words
    // with SQLITE_CORRUPT, which had them said already. A file without write permission and a
    // read-only one give the same status but have lines of their own.
    EXPECT_EQ(run.err,
              databaseLine(root.path(), "cannot be opened (unable to open database file)" + checkRights) +
                  databaseLine(root.path(), "cannot be written (access permission denied)" + checkRights) +
                  databaseLine(root.path(), "cannot be read (database disk image is malformed); it was left as it "
                                            "is. Move it aside (mv \"" +
                                                path + "\" \"" + path +
                                                ".damaged\") and register again (bash " ZELK_SOURCE_DIR
                                                "/scripts/run.sh registers everything; what it held is lost), or "
                                                "put back a copy of it.") +
                  databaseLine(root.path(),
                               "cannot be written (attempt to write a readonly database): it, its folder or the file "
                               "system they are on is read-only, so nothing can be registered or saved. Make them "
                               "writable for this user (a file system mounted read-only: mount -o remount,rw), then "
                               "try again.") +
                  databaseLine(root.path(), "cannot be written (database or disk is full): the file system it is on "
                                            "is full, so nothing can be registered or saved. Free some space on it, "
                                            "then try again.") +
                  databaseLine(root.path(), "cannot be read or written (disk I/O error). The disk or its file system "
                                            "failed: check it (the kernel's log, dmesg, says more), then try again."));
}

// The road of a real refusal: SQLite's own read-only switch on the registry's connection makes
// every write fail with ERROR_ACCESS_DENIED, and the reason is said once.
TEST_F(Registry, AReadOnlyDatabaseRefusesWritesWithItsReasonSaidOnce)
{
    const ProblemRun run = runProblems(root.path(), "query-only");
    // The number 5 is ERROR_ACCESS_DENIED, once for either key the child tried to create. The
    // second attempt is refused like the first but adds no line to the error stream.
    EXPECT_EQ(run.statuses, "5\n5\n");
    EXPECT_EQ(run.err, databaseLine(root.path(),
                                    "cannot be written (attempt to write a readonly database): it, its folder or "
                                    "the file system they are on is read-only, so nothing can be registered or "
                                    "saved. Make them writable for this user (a file system mounted read-only: mount "
                                    "-o remount,rw), then try again."));
}

} // namespace RegistryTest_test
