// A file given to ZelkReg's import, read as the import reads it (the whole file parsed before
// anything is written).
//
// Checked besides the sanitizers:
//   - the parser answers keys or throws DataError naming the line ("line <n>: ...");
//   - what it read exports (no name it read is one an export refuses), and the export reads back
//     as the same keys and values;
//   - that export, read back and exported again, is the same bytes.
#include "FuzzSupport.h"

#include "reg/RegText.h"

namespace {

using Zelk::Reg::ExportedKey;

bool sameKeys(const std::vector<ExportedKey>& a, const std::vector<ExportedKey>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].path.root != b[i].path.root || a[i].path.rootName != b[i].path.rootName ||
            a[i].path.subKey != b[i].path.subKey || a[i].values != b[i].values) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietStandardError();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = Fuzz::bytes(data, size);
    std::vector<ExportedKey> keys;
    try {
        keys = Zelk::Reg::parseExport(text);
    } catch (const Zelk::Reg::DataError& e) {
        Fuzz::check(std::string_view(e.what()).starts_with("line "), "a refusal names its line", e.what());
        return 0;
    }
    std::string exported;
    try {
        exported = Zelk::Reg::exportText(keys);
    } catch (const Zelk::Reg::DataError& e) {
        Fuzz::check(false, "what an import read exports", e.what());
    }
    std::vector<ExportedKey> reread;
    try {
        reread = Zelk::Reg::parseExport(exported);
    } catch (const Zelk::Reg::DataError& e) {
        Fuzz::check(false, "an export reads back", [&] { return std::string(e.what()) + "\n" + exported; });
    }
    Fuzz::check(sameKeys(reread, keys), "an export reads back as the keys it was made of", exported);
    Fuzz::check(Zelk::Reg::exportText(reread) == exported, "an export read back exports the same bytes", exported);
    return 0;
}
