/*
 * Converts registry keys and values to text and back, in two separate forms. The export file is
 * written by exportText and read by parseExport; data without a readable form of its own goes
 * there as hex bytes under its type number, so that type and bytes survive the trip. The other
 * form serves single key paths, type names and data texts, and what dataText shows is not always
 * something dataFromText would take. Value data is held as raw bytes, low byte first, with strings
 * as UTF-16 units. Malformed data throws DataError, while an unknown path or type name gives an
 * empty optional.
 */
#include "reg/RegText.h"

#include "win32/text/NameCase.h"
#include "win32/text/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace Zelk::Reg {
namespace {

struct RootName {
    const char* shortName;
    const char16_t* longName;
    HKEY key;
};

// Either name of a root is accepted by parseKeyPath, but the long one is what a KeyPath keeps, so
// exports always show the long form.
const RootName roots[] = {
    {"HKLM", u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKCU", u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCR", u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKU", u"HKEY_USERS", HKEY_USERS},
};

struct TypeName {
    const char* name;
    DWORD type;
};

// Serves both directions, parseTypeName and typeName. A type outside this table can still be
// exported and imported, because the export file writes it by number.
const TypeName types[] = {
    {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_DWORD", REG_DWORD}, {"REG_QWORD", REG_QWORD},         {"REG_BINARY", REG_BINARY},
    {"REG_NONE", REG_NONE},
};

// exportText writes this line and parseExport compares it whole, so changing it makes files with
// the former header unreadable.
constexpr std::string_view exportHeader = "ZelkReg export 1";

bool sameAscii(std::string_view a, std::string_view b)
{
    return platform::sameAsciiName(a, b);
}

// Appends the text as UTF-16 with the low byte first, then one NUL unit: "A" becomes 41 00 00 00,
// and an empty text becomes 00 00. It adds to what is already there, which lets dataFromText build
// a REG_MULTI_SZ by repeated calls.
void appendUnits(std::vector<BYTE>& data, std::u16string_view text)
{
    for (const char16_t unit : text) {
        data.push_back(static_cast<BYTE>(unit & 0xFF));
        data.push_back(static_cast<BYTE>(unit >> 8));
    }
    data.push_back(0);
    data.push_back(0);
}

// The reverse of appendUnits, except that NULs stay in the result for the caller to judge. An odd
// last byte is dropped, so a caller that must keep every byte has to check the size first, as
// plainText does.
std::u16string unitsOf(const std::vector<BYTE>& data)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    }
    return text;
}

// A number of at most `bits` bits, in decimal or after 0x in hexadecimal.
std::optional<uint64_t> parseNumber(std::string_view text, int bits)
{
    int base = 10;
    // The size test keeps a bare "0x" out of the hexadecimal case; it is then read as decimal and
    // refused at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars takes no sign or leading space for an unsigned number and stops at the first
    // foreign character, so the end must be the end of the text. With 32 bits, 4294967296 is
    // refused because shifting it right by 32 leaves 1. The shift is skipped for 64 bits, where it
    // would be undefined.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || (bits < 64 && value >> bits != 0)) {
        return std::nullopt;
    }
    return value;
}

// Reads two hexadecimal digits for each byte, with a comma before every byte but the first when
// commas is set. "01,ff" gives 01 ff; "1,ff" and "01," are refused. An empty text is valid and
// gives no bytes.
std::optional<std::vector<BYTE>> hexBytes(std::string_view text, bool commas)
{
    std::vector<BYTE> bytes;
    size_t at = 0;
    while (at < text.size()) {
        if (commas && !bytes.empty()) {
            if (text[at] != ',') {
                return std::nullopt;
            }
            ++at;
        }
        unsigned value = 0;
        // The length is checked before from_chars so that it never reads past the text. Comparing
        // the end pointer refuses a pair whose second character is no digit, such as "1g".
        if (at + 2 > text.size() ||
            std::from_chars(text.data() + at, text.data() + at + 2, value, 16).ptr != text.data() + at + 2) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<BYTE>(value));
        at += 2;
    }
    return bytes;
}

std::string hexText(const std::vector<BYTE>& data, const char* between)
{
    std::string text;
    for (size_t i = 0; i < data.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(data[i]));
        text += (i == 0 ? "" : between);
        text += byte;
    }
    return text;
}

// Goes from the last byte to the first, so the first ends up lowest: 02 01 00 00 gives 0x102. The
// result holds eight bytes at most, and the callers check for a size of 4 or 8 beforehand.
uint64_t littleEndian(const std::vector<BYTE>& data)
{
    uint64_t value = 0;
    for (size_t i = data.size(); i-- > 0;) {
        value = value << 8 | data[i];
    }
    return value;
}

// The text of a REG_SZ's data when it is a text and one NUL after it, each character one UTF-8
// can carry and none a control character; none otherwise.
std::optional<std::string> plainText(const std::vector<BYTE>& data)
{
    if (data.size() < 2 || data.size() % 2 != 0) {
        return std::nullopt;
    }
    // The size is even and at least 2 here, so there is at least one unit and back() is valid.
    std::u16string units = unitsOf(data);
    if (units.back() != u'\0') {
        return std::nullopt;
    }
    units.pop_back();
    // A further NUL counts as a control character here. Data with two NULs at the end therefore
    // goes out as hex, since the quoted form would bring back only one.
    for (const char16_t unit : units) {
        if (unit < 0x20 || unit == 0x7F) {
            return std::nullopt;
        }
    }
    return platform::toUtf8Strict(units);
}

// Whether a character cannot stand as it is inside quotes of the export file, which an import
// reads a line at a time: the control characters (line breaks among them) and DEL.
bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// The text in double quotes: \" and \\ for a quote and a backslash, \xHH for a control character.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        } else if (isControl(static_cast<unsigned char>(c))) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escaped;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// The empty name is the key's default value and is written as a bare @. A value that is really
// named @ comes out in quotes, so the two stay apart on import.
std::string nameText(const std::u16string& name, const KeyPath& key)
{
    if (name.empty()) {
        return "@";
    }
    // Names have no hex form to fall back on, unlike data. A name that cannot be written exactly
    // therefore ends the whole export instead of being altered.
    const std::optional<std::string> text = platform::toUtf8Strict(name);
    if (!text) {
        throw DataError("a value of " + platform::toUtf8(key.fullName()) +
                        " has a name that UTF-8 cannot carry (an unpaired surrogate); nothing was exported");
    }
    return quoted(*text);
}

// Chooses the readable form only where parseValueLine can rebuild the same type and bytes from it.
// Everything else becomes hex: a REG_DWORD of three bytes 01 02 03 is written as hex(4):01,02,03,
// and a REG_SZ without its closing NUL as hex(1): and its bytes.
std::string valueLine(const Value& value, const KeyPath& key)
{
    std::string line = nameText(value.name, key) + "=";
    if (value.type == REG_SZ) {
        if (const std::optional<std::string> text = plainText(value.data)) {
            return line + quoted(*text);
        }
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x", static_cast<unsigned>(littleEndian(value.data)));
        return line + text;
    }
    if (value.type == REG_QWORD && value.data.size() == 8) {
        char text[32];
        std::snprintf(text, sizeof text, "qword:%016llx", static_cast<unsigned long long>(littleEndian(value.data)));
        return line + text;
    }
    if (value.type == REG_BINARY) {
        return line + "hex:" + hexText(value.data, ",");
    }
    char kind[24];
    std::snprintf(kind, sizeof kind, "hex(%x):", static_cast<unsigned>(value.type));
    return line + kind + hexText(value.data, ",");
}

// A quoted text at the start of `text` (as quoted writes it): its content, and what follows it;
// none when `text` does not start with a quote or the closing quote is missing. Throws DataError
// for an escape that quoted never writes.
std::optional<std::pair<std::string, std::string_view>> takeQuoted(std::string_view text)
{
    if (text.empty() || text.front() != '"') {
        return std::nullopt;
    }
    std::string content;
    for (size_t at = 1; at < text.size(); ++at) {
        if (text[at] == '\\') {
            const char next = at + 1 < text.size() ? text[at + 1] : '\0';
            if (next == '"' || next == '\\') {
                content += next;
                ++at;
                continue;
            }
            unsigned code = 0;
            // The escape takes four characters from the backslash on, so at + 4 may equal the size
            // but not pass it. Only control characters are accepted as \xHH, which leaves one
            // spelling for each character.
            if (next != 'x' || at + 4 > text.size() ||
                std::from_chars(text.data() + at + 2, text.data() + at + 4, code, 16).ptr != text.data() + at + 4 ||
                !isControl(static_cast<unsigned char>(code)) || code == 0) {
                throw DataError("a backslash inside quotes comes before \", \\ or x and the two hexadecimal digits "
                                "of a control character (01 to 1f, 7f)");
            }
            content += static_cast<char>(code);
            // Three steps here and one from the loop pass over the four characters of \xHH.
            at += 3;
        } else if (text[at] == '"') {
            // The second part is a view into the caller's text, not a copy, and is valid only as
            // long as that text is.
            return std::make_pair(content, text.substr(at + 1));
        } else {
            content += text[at];
        }
    }
    return std::nullopt;
}

// The value of a line of the export file; throws DataError with what is wrong.
Value parseValueLine(std::string_view line)
{
    Value value;
    std::string_view rest;
    // A default value starts with a bare @=, whereas other names start with a quote, so the first
    // characters settle which form it is.
    if (line.rfind("@=", 0) == 0) {
        rest = line.substr(2);
    } else {
        const auto name = takeQuoted(line);
        if (!name || name->second.empty() || name->second.front() != '=') {
            throw DataError("a value line is \"name\"=data or @=data");
        }
        if (name->first.empty()) {
            throw DataError("a value's name is empty (the default value is written @)");
        }
        if (!platform::isValidUtf8(name->first)) {
            throw DataError("a value's name is not UTF-8 text");
        }
        if (name->first.find('\0') != std::string::npos) {
            throw DataError("a value's name holds a NUL character, which no name can");
        }
        value.name = platform::fromUtf8(name->first);
        // The view points into line, so rest stays valid after name goes out of scope.
        rest = name->second.substr(1);
    }
    // Quoted data is tried first. When the closing quote is missing, nothing is returned and the
    // line falls through to the last error below, as no prefix matches a quote.
    if (const auto text = takeQuoted(rest)) {
        if (!text->second.empty()) {
            throw DataError("text follows the closing quote");
        }
        if (!platform::isValidUtf8(text->first)) {
            throw DataError("the text is not UTF-8");
        }
        value.type = REG_SZ;
        // appendUnits puts back the closing NUL that plainText took off.
        appendUnits(value.data, platform::fromUtf8(text->first));
        return value;
    }
    // Reads a number of exactly the given count of digits and stores it low byte first:
    // dword:00000102 gives 02 01 00 00. The prefix must already have been matched, because it is
    // cut off by its length alone.
    const auto fixed = [&](std::string_view prefix, DWORD type, size_t digits) {
        const std::string_view number = rest.substr(prefix.size());
        const std::optional<uint64_t> parsed =
            number.size() == digits ? parseNumber("0x" + std::string(number), 64) : std::nullopt;
        if (!parsed) {
            throw DataError(std::string(prefix) + " takes " + std::to_string(digits) + " hexadecimal digits");
        }
        value.type = type;
        for (size_t i = 0; i < digits / 2; ++i) {
            value.data.push_back(static_cast<BYTE>(*parsed >> (8 * i)));
        }
    };
    if (rest.rfind("dword:", 0) == 0) {
        fixed("dword:", REG_DWORD, 8);
        return value;
    }
    if (rest.rfind("qword:", 0) == 0) {
        fixed("qword:", REG_QWORD, 16);
        return value;
    }
    std::string_view bytes;
    if (rest.rfind("hex:", 0) == 0) {
        value.type = REG_BINARY;
        bytes = rest.substr(4);
    } else if (rest.rfind("hex(", 0) == 0 && rest.find("):") != std::string_view::npos) {
        // For hex(7):61,00 the closing bracket is at 5, so the type is the one character from 4 on
        // and the bytes start at 7.
        const size_t close = rest.find("):");
        const std::optional<uint64_t> type = parseNumber("0x" + std::string(rest.substr(4, close - 4)), 32);
        if (!type || close == 4) {
            throw DataError("hex(N): takes the type in hexadecimal");
        }
        value.type = static_cast<DWORD>(*type);
        bytes = rest.substr(close + 2);
    } else {
        throw DataError("the data is \"text\", dword:, qword:, hex: or hex(N):");
    }
    // Both hex forms meet here. An empty list is valid and gives a value without data.
    const std::optional<std::vector<BYTE>> data = hexBytes(bytes, true);
    if (!data) {
        throw DataError("hex data is bytes of two hexadecimal digits separated by commas");
    }
    value.data = *data;
    return value;
}

} // namespace

std::u16string KeyPath::fullName() const
{
    return subKey.empty() ? rootName : rootName + u"\\" + subKey;
}

// Returns a new path and leaves this one as it is. Directly below a root the name stands alone,
// because subKey never starts with a separator there.
KeyPath KeyPath::below(std::u16string_view name) const
{
    KeyPath path = *this;
    path.subKey = subKey.empty() ? std::u16string(name) : subKey + u"\\" + std::u16string(name);
    return path;
}

// Accepts the short or long name of a root, alone or followed by a key path. Trailing backslashes
// are dropped first, so "HKLM\" means the root itself, with an empty subKey. Whether the key
// exists is not looked at.
std::optional<KeyPath> parseKeyPath(std::string_view text)
{
    if (!platform::isValidUtf8(text)) {
        return std::nullopt;
    }
    while (!text.empty() && text.back() == '\\') {
        text.remove_suffix(1);
    }
    const size_t slash = text.find('\\');
    // Without a backslash slash is npos, and substr then takes the whole text as the root.
    const std::string_view root = text.substr(0, slash);
    for (const RootName& known : roots) {
        if (!sameAscii(root, known.shortName) && !sameAscii(root, platform::toUtf8(known.longName))) {
            continue;
        }
        KeyPath path{known.key, known.longName, {}};
        if (slash != std::string_view::npos) {
            const std::string_view below = text.substr(slash + 1);
            if (below.empty() || below.find("\\\\") != std::string_view::npos) {
                return std::nullopt;
            }
            path.subKey = platform::fromUtf8(below);
        }
        return path;
    }
    return std::nullopt;
}

std::optional<DWORD> parseTypeName(std::string_view name)
{
    for (const TypeName& known : types) {
        if (sameAscii(name, known.name)) {
            return known.type;
        }
    }
    return std::nullopt;
}

std::string typeName(DWORD type)
{
    for (const TypeName& known : types) {
        if (known.type == type) {
            return known.name;
        }
    }
    // This form is for showing only: parseTypeName knows just the names in the table and does not
    // read it back.
    char text[32];
    std::snprintf(text, sizeof text, "REG_TYPE_0x%X", static_cast<unsigned>(type));
    return text;
}

// Builds the bytes of a value from one text, by type. Strings get their closing NUL, numbers are
// stored low byte first, and the remaining types take hexadecimal digits without commas, where an
// odd count is refused. The separator matters only for REG_MULTI_SZ.
std::vector<BYTE> dataFromText(DWORD type, std::string_view text, std::string_view separator)
{
    std::vector<BYTE> data;
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: appendUnits(data, platform::fromUtf8(text)); return data;
    case REG_MULTI_SZ: {
        // find matches an empty separator at once and at would never move on, so the loop below
        // would not end.
        if (separator.empty()) {
            throw DataError("the separator of REG_MULTI_SZ texts (/s) is empty");
        }
        // Each piece gets its own NUL, and one more after the loop closes the list. "a,b" with a
        // comma as separator gives the units a, NUL, b, NUL, NUL. An empty text skips the loop and
        // leaves the closing NUL alone.
        for (size_t at = 0; !text.empty();) {
            const size_t next = text.find(separator, at);
            // On the last piece next is npos; the length is then larger than what remains, and
            // substr stops at the end of the text.
            appendUnits(data, platform::fromUtf8(text.substr(at, next - at)));
            if (next == std::string_view::npos) {
                break;
            }
            at = next + separator.size();
        }
        data.push_back(0);
        data.push_back(0);
        return data;
    }
    case REG_DWORD:
    case REG_QWORD: {
        const int bits = type == REG_DWORD ? 32 : 64;
        const std::optional<uint64_t> number = parseNumber(text, bits);
        if (!number) {
            throw DataError("\"" + std::string(text) + "\" is not a " + typeName(type) + " number (0 to " +
                            (bits == 32 ? "4294967295" : "18446744073709551615") + ", or 0x and hexadecimal digits)");
        }
        // Takes the lowest byte first: 258 as a REG_DWORD becomes 02 01 00 00.
        for (int i = 0; i < bits / 8; ++i) {
            data.push_back(static_cast<BYTE>(*number >> (8 * i)));
        }
        return data;
    }
    default: {
        const std::optional<std::vector<BYTE>> bytes = hexBytes(text, false);
        if (!bytes) {
            throw DataError("\"" + std::string(text) + "\" is not " + typeName(type) +
                            " data (hexadecimal digits, two for each byte)");
        }
        return *bytes;
    }
    }
}

// Gives the data as text for showing, which can lose detail: closing NULs are removed however many
// there are, and an odd last byte of a string is dropped. The export file uses valueLine instead,
// which keeps the bytes.
std::string dataText(DWORD type, const std::vector<BYTE>& data)
{
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::u16string units = unitsOf(data);
        while (!units.empty() && units.back() == u'\0') {
            units.pop_back();
        }
        return platform::toUtf8(units);
    }
    case REG_MULTI_SZ: {
        std::u16string units = unitsOf(data);
        // Removes the NUL of the last string together with the one that closes the list, so the
        // loop below does not end in empty strings.
        while (!units.empty() && units.back() == u'\0') {
            units.pop_back();
        }
        std::string text;
        size_t at = 0;
        for (;;) {
            const size_t end = units.find(u'\0', at);
            text += platform::toUtf8(std::u16string_view(units).substr(at, end - at));
            if (end == std::u16string::npos) {
                return text;
            }
            // Writes a backslash and a zero as two visible characters between strings: a, NUL, b,
            // NUL, NUL is shown as a\0b.
            text += "\\0";
            at = end + 1;
        }
    }
    case REG_DWORD:
    case REG_QWORD:
        if (data.size() == (type == REG_DWORD ? 4u : 8u)) {
            char text[24];
            std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(littleEndian(data)));
            return text;
        }
        // A number of the wrong size is shown as plain bytes, so a REG_DWORD of two bytes 0a 01
        // appears as 0A01.
        [[fallthrough]];
    default: {
        std::string text = hexText(data, "");
        for (char& c : text) {
            c = static_cast<char>(platform::asciiUpper(c));
        }
        return text;
    }
    }
}

// Builds the whole file in memory, in the order of the given keys and values. A name that cannot
// be carried throws before any text is returned, so a caller never gets half an export.
std::string exportText(const std::vector<ExportedKey>& keys)
{
    std::string text = std::string(exportHeader) + "\n";
    for (const ExportedKey& key : keys) {
        const std::optional<std::string> path = platform::toUtf8Strict(key.path.fullName());
        if (!path) {
            throw DataError("a key below the one exported has a name that UTF-8 cannot carry (an unpaired "
                            "surrogate); nothing was exported");
        }
        // A path with a character that the plain form cannot carry is written quoted.
        const bool plain =
            std::none_of(path->begin(), path->end(), [](char c) { return isControl(static_cast<unsigned char>(c)); });
        text += "\n[" + (plain ? *path : quoted(*path)) + "]\n";
        for (const Value& value : key.values) {
            text += valueLine(value, key.path) + "\n";
        }
    }
    return text;
}

// Reads the file line by line and puts each value under the nearest key line above it. A key that
// appears twice gives two entries, which are not merged. The first error ends the reading and
// nothing is returned.
std::vector<ExportedKey> parseExport(std::string_view text)
{
    // A byte order mark, as an editor may put before UTF-8 text, is passed over.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    std::vector<ExportedKey> keys;
    bool headerSeen = false;
    size_t number = 0;
    // at may equal the size, which gives one last empty line after a final line break; it is
    // passed over below. Without a final break, end is the size and at then goes one past it,
    // which ends the loop.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // Counts blank and comment lines too, so that the number in a message is the one an editor
        // shows.
        ++number;
        // Takes off the carriage return of a file saved with CR LF line ends, which would
        // otherwise make the header and the closing bracket fail to match.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == ';') {
            continue;
        }
        // Always throws, so the code after a call to it can rely on the condition that was tested.
        const auto fail = [&](const std::string& what) {
            throw DataError("line " + std::to_string(number) + ": " + what);
        };
        if (!headerSeen) {
            if (line != exportHeader) {
                fail("this is not a file that ZelkReg export wrote (its first line is \"" + std::string(exportHeader) +
                     "\")");
            }
            headerSeen = true;
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 2) {
                fail("a key line is [key path] or [\"key path\"]");
            }
            std::string pathText(line.substr(1, line.size() - 2));
            // No root name starts with a quote, so a quote right after the bracket can only mean
            // the quoted form. It is read from the line and not from pathText, because the bracket
            // must directly follow the closing quote.
            if (line.size() > 2 && line[1] == '"') {
                std::optional<std::pair<std::string, std::string_view>> inQuotes;
                try {
                    inQuotes = takeQuoted(line.substr(1));
                } catch (const DataError& e) {
                    fail(e.what());
                }
                if (!inQuotes || inQuotes->second != "]") {
                    fail("a key line is [key path] or [\"key path\"]");
                }
                pathText = std::move(inQuotes->first);
            }
            if (pathText.find('\0') != std::string::npos) {
                fail("a key's name holds a NUL character, which no name can");
            }
            const std::optional<KeyPath> path = parseKeyPath(pathText);
            if (!path) {
                fail("\"" + pathText + "\" is not a key path (HKLM\\..., HKCU\\..., HKCR\\... or HKU\\...)");
            }
            keys.push_back({*path, {}});
            continue;
        }
        // back() below needs at least one key.
        if (keys.empty()) {
            fail("a value comes before any [key path]");
        }
        try {
            keys.back().values.push_back(parseValueLine(line));
        } catch (const DataError& e) {
            // parseValueLine knows nothing of line numbers, so its message is thrown again with
            // the number in front.
            fail(e.what());
        }
    }
    // Reached without a header only when every line was blank or a comment.
    if (!headerSeen) {
        throw DataError("line 1: this is not a file that ZelkReg export wrote (it is empty)");
    }
    return keys;
}

} // namespace Zelk::Reg
