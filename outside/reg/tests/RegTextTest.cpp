// The export file of ZelkReg (reg/RegText.h): every name, type and data read back as exported and
// exported again to the same bytes (over generated keys), the escapes that keep each name on its
// line, and the refusals of escapes an export never writes.
#include "reg/RegText.h"

#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace RegTextTest_test {

using Zelk::Reg::ExportedKey;
using Zelk::Reg::KeyPath;
using Zelk::Reg::Value;

void expectSameKeys(const std::vector<ExportedKey>& got, const std::vector<ExportedKey>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].path.root, want[i].path.root) << i;
        EXPECT_EQ(got[i].path.fullName(), want[i].path.fullName()) << i;
        EXPECT_EQ(got[i].values, want[i].values) << i;
    }
}

// Keys, names and data made up at random from the characters that ask most of the file: line
// breaks and other control characters, quotes, backslashes (in value names; a key name has
// none), brackets, '=', '@', ';', non-ASCII text and characters beyond 16 bits.
class Generator {
public:
    explicit Generator(uint32_t seed) : random(seed) {}

    std::u16string name(bool keyName)
    {
        static const std::u16string pieces[] = {
            u"a", u"Z", u" ", u"\n", u"\r", u"\t", u"\x01", u"\x1f",       u"\x7f", u"\"",    u"\\",
            u"[", u"]", u"=", u"@",  u";",  u"é",  u"中",   u"\U0001F600", u"x0a",  u"\\x0a",
        };
        std::u16string text;
        const size_t length = pick(keyName ? 1 : 0, 8);
        while (text.size() < length) {
            const std::u16string& piece = pieces[pick(0, std::size(pieces) - 1)];
            if (!(keyName && piece.find(u'\\') != std::u16string::npos)) {
                text += piece;
            }
        }
        return text;
    }

    Value value()
    {
        Value value;
        value.name = pick(0, 5) == 0 ? u"" : name(false);
        static const DWORD types[] = {REG_SZ,    REG_SZ,     REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD,
                                      REG_QWORD, REG_BINARY, REG_NONE,      0x1234,       0xFFFFFFFF};
        value.type = types[pick(0, std::size(types) - 1)];
        if (value.type == REG_SZ && pick(0, 1) == 0) {
            // A text with its NUL, as most are.
            for (const char16_t unit : name(false)) {
                value.data.push_back(static_cast<BYTE>(unit & 0xFF));
                value.data.push_back(static_cast<BYTE>(unit >> 8));
            }
            value.data.insert(value.data.end(), {0, 0});
        } else {
            const size_t size = value.type == REG_DWORD ? 4 : value.type == REG_QWORD ? 8 : pick(0, 12);
            for (size_t i = 0; i < size; ++i) {
                value.data.push_back(static_cast<BYTE>(pick(0, 255)));
            }
        }
        return value;
    }

    std::vector<ExportedKey> keys()
    {
        std::vector<ExportedKey> keys;
        const size_t count = pick(1, 4);
        KeyPath path{HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE", u"SOFTWARE"};
        for (size_t k = 0; k < count; ++k) {
            path = path.below(name(true));
            ExportedKey key{path, {}};
            const size_t values = pick(0, 5);
            for (size_t v = 0; v < values; ++v) {
                key.values.push_back(value());
            }
            keys.push_back(std::move(key));
        }
        return keys;
    }

private:
    size_t pick(size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(random); }

    std::mt19937 random;
};

TEST(RegText, GeneratedKeysReadBackAsExportedAndExportToTheSameBytes)
{
    constexpr uint32_t seed = 20261215;
    Generator generate(seed);
    for (int round = 0; round < 2000; ++round) {
        const std::vector<ExportedKey> keys = generate.keys();
        const std::string text = Zelk::Reg::exportText(keys);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ":\n" + text);
        std::vector<ExportedKey> read;
        try {
            read = Zelk::Reg::parseExport(text);
        } catch (const Zelk::Reg::DataError& e) {
            FAIL() << e.what();
        }
        expectSameKeys(read, keys);
        EXPECT_EQ(Zelk::Reg::exportText(read), text);
        if (HasFailure()) {
            break;
        }
    }
}

// Each name on its own line, whatever it holds, and a file an editor saved with a byte order
// mark and CR LF line ends read as the same keys.
TEST(RegText, NamesAndKeysWithLineBreaksAreEscapedOnTheirLine)
{
    const KeyPath key{HKEY_CURRENT_USER, u"HKEY_CURRENT_USER", u"S\\k\ney\t"};
    const std::vector<ExportedKey> keys = {
        {key,
         {{u"line\nbreak\r", REG_DWORD, {1, 0, 0, 0}},
          {u"tab\t \"q\" \\ é\x7f", REG_SZ, {'x', 0, 0, 0}},
          {u"", REG_BINARY, {}}}},
    };
    const std::string text = Zelk::Reg::exportText(keys);
    EXPECT_EQ(text, "ZelkReg export 1\n"
                    "\n"
                    "[\"HKEY_CURRENT_USER\\\\S\\\\k\\x0aey\\x09\"]\n"
                    "\"line\\x0abreak\\x0d\"=dword:00000001\n"
                    "\"tab\\x09 \\\"q\\\" \\\\ é\\x7f\"=\"x\"\n"
                    "@=hex:\n");
    std::string edited = "\xEF\xBB\xBF";
    for (const char c : text) {
        edited += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    for (const std::string& file : {text, edited}) {
        expectSameKeys(Zelk::Reg::parseExport(file), keys);
    }
}

TEST(RegText, EscapesAnExportNeverWritesAreRefusedWithTheirLine)
{
    const std::string head = "ZelkReg export 1\n[HKLM\\S]\n";
    const std::string escapes = ": a backslash inside quotes comes before \", \\ or x and the two hexadecimal digits "
                                "of a control character (01 to 1f, 7f)";
    const struct {
        std::string file;
        std::string said;
    } rows[] = {
        {head + "\"a\\x41\"=\"x\"\n", "line 3" + escapes},
        {head + "\"a\\x0\"=\"x\"\n", "line 3" + escapes},
        {head + "\"a\\x00\"=\"x\"\n", "line 3" + escapes},
        {head + "\"a\\n\"=\"x\"\n", "line 3" + escapes},
        {head + "\"a\"=\"x\\\"\n", "line 3: the data is \"text\", dword:, qword:, hex: or hex(N):"},
        {"ZelkReg export 1\n[\"HKLM\\\\S\\x0g\"]\n", "line 2" + escapes},
        {"ZelkReg export 1\n[\"HKLM\\\\S\"x]\n", "line 2: a key line is [key path] or [\"key path\"]"},
        {head + std::string("\"a\0b\"=\"x\"\n", 10), "line 3: a value's name holds a NUL character, which no name can"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        try {
            Zelk::Reg::parseExport(row.file);
            ADD_FAILURE() << "read";
        } catch (const Zelk::Reg::DataError& e) {
            EXPECT_EQ(std::string(e.what()), row.said);
        }
    }
}

} // namespace RegTextTest_test
