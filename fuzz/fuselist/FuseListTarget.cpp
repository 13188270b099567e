// A fuse-list text file as an operator or another tool may have written it, read by the fuse
// dialog's loader.
//
// Checked besides the sanitizers:
//   - every row read has a name that a fuse list can keep (FuseList::isStorableName);
//   - the rows, merged as the dialog merges them (a later address replaces its row), saved as
//     a fuse-list text and read back, are the same rows, with no line skipped;
//   - the C source of the merged rows is written.
#include "FuzzSupport.h"

#include "FuseList.h"

#include <sstream>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietStandardError();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(Fuzz::bytes(data, size));
    const FuseList::Loaded loaded = FuseList::load(in);
    std::vector<FuseList::Row> merged;
    for (const FuseList::Row& row : loaded.rows) {
        Fuzz::check(FuseList::isStorableName(row.name), "a row's name can be kept");
        FuseList::addOrReplace(merged, row);
    }
    std::vector<FuseList::Cells> cells;
    for (const FuseList::Row& row : merged) {
        cells.push_back(FuseList::cellsOf(row));
    }
    const std::string saved = FuseList::textFile(cells);
    std::istringstream again(saved);
    const FuseList::Loaded reread = FuseList::load(again);
    Fuzz::check(reread.skipped.empty(), "a saved list reads back without a skipped line", saved);
    Fuzz::check(reread.rows == merged, "a saved list reads back as its rows", saved);
    Fuzz::check(!FuseList::cSourceFile(cells).empty(), "the C source is written");
    return 0;
}
