// Fuse rows of the fuse dialog (PandryDialog.h) and their files.
//
// A row has an address, a type (raw or corrected), an LSB, an MSB (32-bit words) and a name.
// The dialog keeps its rows as the texts of its list cells; the writers take those texts.
//
// Numbers: a value is taken only when the library's number parser reads the whole text (blanks
// trimmed from both ends) as an integer from 0 to 0xFFFFFFFF ("true" and "false" and binary
// numbers ending in b as the parser reads them). A floating reading, trailing text, a negative
// number or text that reads as nothing is refused: a mistyped value never turns into all ones.
//
// The fuse-list text file: one row a line, "address,raw,LSB,MSB[,name]" (raw: non-zero low byte
// for a raw row), lines ending in CR LF, 8-bit text. The loader splits each line at "," (empty
// tokens dropped) and trims blanks from each token; 1, 2, 4 or 5 tokens are a row (missing
// values 0, a missing name empty), other counts and lines beginning with ";" are ignored. A line
// holding a token that is no number, or a name that a fuse list cannot keep, is skipped and
// reported with its line number.
//
// The C source file: the header of the firmware's fuse table, one entry per raw row (a comment
// for each corrected row), the end entry. Lines end in CR LF.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace FuseList {

// The type texts of the list.
inline constexpr char16_t rawText[] = u"Raw";
inline constexpr char16_t correctedText[] = u"Corrected";

struct Row {
    uint32_t address = 0;
    bool raw = false;
    uint32_t lsb = 0;
    uint32_t msb = 0;
    std::u16string name;
    friend bool operator==(const Row&, const Row&) = default;
};

// The five cell texts of a row in the list: address, type, LSB, MSB, name.
struct Cells {
    std::u16string address;
    std::u16string type;
    std::u16string lsb;
    std::u16string msb;
    std::u16string name;
    friend bool operator==(const Cells&, const Cells&) = default;
};

// "0x%08x".
std::u16string hexText(uint32_t value);
Cells cellsOf(const Row& row);
// A row of the files is raw when its type text is not empty and not "Corrected".
bool isRawType(std::u16string_view type);

// The value of a text under the rule above, or nothing.
std::optional<uint32_t> parseValue(std::string_view text);
std::optional<uint32_t> parseValue(std::u16string_view text);
// The status text for a refused value: "\"%s\" is not a number from 0 to 0xFFFFFFFF".
std::u16string notANumberText(std::u16string_view text);

// Whether a saved list reads the name back as it is: no ",", no line break or NUL, no blank at
// either end, and the same text after its trip through 8-bit text.
bool isStorableName(std::u16string_view name);
// The status text for a name refused: "The name \"%s\" cannot be kept in a fuse list".
std::u16string unstorableNameText(std::u16string_view name);

struct Loaded {
    std::vector<Row> rows;               // in file order; a later row may repeat an address
    std::vector<std::u16string> skipped; // one status text per skipped line
};

// Reads a fuse-list text until its end or a read failure.
Loaded load(std::istream& in);

// Adds the row at the end, or rewrites the first row of its address in place.
void addOrReplace(std::vector<Row>& rows, const Row& row);

// The file contents, 8-bit text with CR LF line ends.
std::string textFile(const std::vector<Cells>& rows);
std::string cSourceFile(const std::vector<Cells>& rows);

} // namespace FuseList
