/*
 * Reads fuse lists from comma-separated text and writes them as such text or as a C source file.
 * load turns lines into Rows, using parseValue for the numbers and isStorableName for the name,
 * and collects a message for each line it rejects on those grounds. cellsOf turns a Row into
 * texts, and both writers work on such Cells without checking them, so edited cells need the same
 * two checks beforehand. What textFile writes from checked cells can be read back by load.
 */
#include "FuseList.h"

#include "Lang/ParsedNumber.h"
#include "Xtl/StringCast.h"

#include <boost/tokenizer.hpp>

#include <cstdio>
#include <stdexcept>

namespace FuseList {

namespace {

// Written out in full, so the texts belong in a binary stream: a text mode stream on Windows would
// turn each \n into \r\n once more.
constexpr const char* lineEnd = "\r\n";

// A fixed set, independent of the locale; it also takes negative char values, for which
// std::isspace is undefined.
template<class Char>
bool isBlank(Char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text and must not outlive it.
template<class Char>
std::basic_string_view<Char> trimmed(std::basic_string_view<Char> text)
{
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

template<class Char>
std::optional<uint32_t> parseTrimmed(std::basic_string_view<Char> text)
{
    text = trimmed(text);
    // The parser reads NUL-terminated text.
    const std::basic_string<Char> whole(text);
    if (whole.empty() || whole.find(Char(0)) != std::basic_string<Char>::npos) {
        return std::nullopt;
    }
    Lang::ParsedNumber number;
    const Char* end = nullptr;
    const Char* last = whole.c_str() + whole.size();
    Lang::parseNumber(whole.c_str(), last, number, &end);
    // The parse has to reach the end of the text, so "12x" gives no value rather than 12.
    if (number.getKind() != Lang::AtomType::Int64 || end != last) {
        return std::nullopt;
    }
    const int64_t value = number.toInt64();
    // Tested in 64 bits before narrowing: 0x100000000 would otherwise turn into 0.
    if (value < 0 || value > int64_t(UINT32_MAX)) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::u16string skippedText(size_t line, const std::u16string& reason)
{
    return u"Fuse list line " + Xtl::widen(std::to_string(line)) + u" skipped - " + reason;
}

std::string narrowCell(const std::u16string& text)
{
    return Xtl::narrow(text);
}

} // namespace

// The length is fixed at 10, "0x" and eight digits: 26 gives 0x0000001a.
std::u16string hexText(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return std::u16string(text, text + 10);
}

Cells cellsOf(const Row& row)
{
    return {hexText(row.address), row.raw ? rawText : correctedText, hexText(row.lsb), hexText(row.msb), row.name};
}

// Any text but correctedText counts as raw, not just rawText; an empty type does not.
bool isRawType(std::u16string_view type)
{
    return !type.empty() && type != correctedText;
}

std::optional<uint32_t> parseValue(std::string_view text)
{
    return parseTrimmed(text);
}

std::optional<uint32_t> parseValue(std::u16string_view text)
{
    return parseTrimmed(text);
}

std::u16string notANumberText(std::u16string_view text)
{
    return u"\"" + std::u16string(text) + u"\" is not a number from 0 to 0xFFFFFFFF";
}

bool isStorableName(std::u16string_view name)
{
    // A comma or line end would split the row when it is read back. The length 4 is given because
    // the set holds a NUL, at which a plain literal would end.
    if (name.find_first_of(std::u16string_view(u",\r\n\0", 4)) != std::u16string_view::npos) {
        return false;
    }
    // load trims every token, so outer blanks would be lost.
    if (!name.empty() && (isBlank(name.front()) || isBlank(name.back()))) {
        return false;
    }
    try {
        // Going to the narrow form and back must give the same name; this also rejects a name that
        // converts with a loss. An empty name passes.
        return Xtl::widen(Xtl::narrow(name)) == name;
    } catch (const std::invalid_argument&) {
        return false; // a lone surrogate (from a character reference) has no narrow form
    }
}

std::u16string unstorableNameText(std::u16string_view name)
{
    // Shown and logged: a lone surrogate shows as the replacement character.
    std::u16string shown(name);
    for (size_t i = 0; i < shown.size(); ++i) {
        const char16_t unit = shown[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // A high unit followed by a low one is a whole character, so both are kept and the low one
        // is stepped over. In D83D 0061 the first unit stands alone and becomes FFFD, while the
        // letter stays.
        if (high && i + 1 < shown.size() && shown[i + 1] >= 0xDC00 && shown[i + 1] <= 0xDFFF) {
            ++i;
        } else if (high || low) {
            shown[i] = u'\uFFFD';
        }
    }
    return u"The name \"" + shown + u"\" cannot be kept in a fuse list";
}

Loaded load(std::istream& in)
{
    Loaded loaded;
    std::string line;
    size_t number = 0;
    const boost::char_separator<char> comma(",");
    while (std::getline(in, line)) {
        // Comments and ignored lines count too, so the number in a message is the line's place in
        // the file.
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Tested before any trimming: the semicolon must be the very first character.
        if (!line.empty() && line.front() == ';') {
            continue;
        }
        // Six tokens already make a line of no row: counting stops there.
        std::vector<std::string> texts;
        // This separator drops empty tokens, so "0x10,1,,5" has three tokens and not four, and a
        // comma at the end adds none.
        const boost::tokenizer<boost::char_separator<char>> split(line, comma);
        for (auto token = split.begin(); token != split.end() && texts.size() < 6; ++token) {
            texts.emplace_back(trimmed(std::string_view(*token)));
        }
        const size_t count = texts.size();
        // An empty line or one with three or more than five tokens is passed over without a
        // message.
        if (count != 1 && count != 2 && count != 4 && count != 5) {
            continue;
        }
        Row row;
        // Numbers that the line leaves out stay 0: "0x700" alone gives a corrected row with
        // address 0x700 and both lsb and msb 0.
        uint32_t values[4] = {};
        const size_t numbers = count == 5 ? 4 : count;
        bool good = true;
        for (size_t i = 0; i < numbers && good; ++i) {
            // The loop ends at the first bad number, so a line yields one message at most.
            const auto value = parseValue(texts[i]);
            if (!value) {
                loaded.skipped.push_back(skippedText(number, notANumberText(Xtl::widen(texts[i]))));
                good = false;
            } else {
                values[i] = *value;
            }
        }
        if (!good) {
            continue;
        }
        row.address = values[0];
        // The low byte decides: 0x101 makes the row raw, 0x100 does not.
        row.raw = (values[1] & 0xFF) != 0;
        row.lsb = values[2];
        row.msb = values[3];
        if (count == 5) {
            row.name = Xtl::widen(texts[4]);
            if (!isStorableName(row.name)) {
                loaded.skipped.push_back(skippedText(number, unstorableNameText(row.name)));
                continue;
            }
        }
        // Rows with the same address are all kept here; merging them is left to addOrReplace.
        loaded.rows.push_back(std::move(row));
    }
    return loaded;
}

// The new row takes the place of the first one with its address, so the order, which is also the
// order of the entries in the C file, stays the same. A new address goes to the end.
void addOrReplace(std::vector<Row>& rows, const Row& row)
{
    for (Row& existing : rows) {
        if (existing.address == row.address) {
            existing = row;
            return;
        }
    }
    rows.push_back(row);
}

std::string textFile(const std::vector<Cells>& rows)
{
    std::string text;
    for (const Cells& row : rows) {
        text += narrowCell(row.address);
        // The flag that load reads back as the second number.
        text += isRawType(row.type) ? ",1," : ",0,";
        text += narrowCell(row.lsb);
        text += ",";
        text += narrowCell(row.msb);
        // Without a name the line has four tokens, which load accepts as well.
        if (!row.name.empty()) {
            text += ",";
            text += narrowCell(row.name);
        }
        text += lineEnd;
    }
    return text;
}

std::string cSourceFile(const std::vector<Cells>& rows)
{
    // Each entry is a line and the number of empty lines that follow it.
    static const struct {
        const char* line;
        int emptyAfter;
    } header[] = {
        {"/*===========================================================================", 1},
        {"                      INCLUDE FILES FOR MODULE", 1},
        {"===========================================================================*/", 0},
        {"#include \"velmar_fuse.h\"", 1},
        {"/*===========================================================================", 0},
        {" ", 0},
        {"                            DEFINITIONS", 0},
        {" ", 0},
        {" ===========================================================================*/", 0},
        {" ", 0},
        {"/*List of Fuses to be Blown*/", 0},
        {"/*   Notes:", 0},
        {" ", 0},
        {"  The ZELK tool auto generates the file. ", 0},
        {" ", 0},
        {"  The blowing of Fuses is done in order starting with velmar_fuse_data[0]  and proceeds", 0},
        {"  until last entry  { NULL, 0x0, 0x0} is found.", 0},
        {" ", 0},
        {"  *** IMPORTANT *** ", 0},
        {"  In case of fuses with 63-56 scheme, such that the FEC enable bits lie in different", 0},
        {"  regions/rows than the Data, Please ensure that Data bits are blown First before", 0},
        {"  updating FEC. ( Data rows placed first in the list than FEC rows) Once FEC bits", 0},
        {"  are blown and FEC enabled, data bits should NOT be blown.", 1},
        {"*/", 2},
        {"const struct velmar_fuse_data_type velmar_fuse_data[] =", 0},
        {"{", 0},
    };
    std::string text;
    for (const auto& entry : header) {
        text += entry.line;
        text += lineEnd;
        for (int i = 0; i < entry.emptyAfter; ++i) {
            text += lineEnd;
        }
    }
    for (const Cells& row : rows) {
        // Corrected rows leave just a comment, so an index into the C array counts the raw rows
        // and can differ from the row's place in the list.
        if (isRawType(row.type)) {
            text += "   { " + narrowCell(row.address) + ", " + narrowCell(row.lsb) + ", " + narrowCell(row.msb) + " },";
            if (!row.name.empty()) {
                // The name sits in a line comment, where a line break would push its rest into the
                // code; isStorableName rejects such names.
                text += "   // " + narrowCell(row.name);
            }
        } else {
            text += "   /* ignored corrected address " + narrowCell(row.address) + " */";
        }
        text += lineEnd;
    }
    // The closing entry marks the end of the array and is written even when there are no rows.
    text += "   /* End of Entries */";
    text += lineEnd;
    text += "   { NULL, 0x0, 0x0},";
    text += lineEnd;
    text += "};";
    text += lineEnd;
    text += lineEnd;
    return text;
}

} // namespace FuseList
