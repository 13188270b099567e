// The table checker: the table the builders make, its string-table entries and the flash
// programmer table obey every count and rule the phone-model table is given. Where the rules
// are loose words they are read as follows: each builder's first row has the low end of its id
// range and its last row the high end; every form occurs and at least 95% of the rows have
// form 1 or 2; "most banned sets have 3 commands" is more than half of them; "7 commands given
// by their code alone" is 7 distinct commands (code, 0, 0) over all sets; each of the three
// single rows with explicit lists leaves at least one ESN uncovered.
#include "ExcpMobileIdContainer.h"
#include "MobileIdContainer.h"
#include "MobileIdentTables.h"
#include "ModelTableData.h"
#include "RecordTestSupport.h"
#include "TableErrorText.h"

#include "testing/TempFolder.h"
#include "win32/modules/Resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ModelTableCheckerTest_test {

using namespace MobileIdTest;

// Runs the builders in order into one container, then measures the rows against fixed totals and
// probes the lookup by model id and ESN. The ModelTable fixture does the building before each of
// its tests and leaves the container, the running row count after each builder, and pointers to
// the rows by position. The range helpers turn a row's ESN list into plain pairs that can be
// tested for overlap and gaps. Tests outside the fixture swap in small row sources to make a build
// fail, compare two tables, or run the generator script. Builders must run in the listed order,
// because ids may not fall from one row to the next.
struct Builder {
    HRESULT (*build)(MobileIdContainer&, std::string&);
    uint32_t rows, firstId, lastId;
};
// In running order, with the row count and the first and last id expected of each. The counts add
// up to 329. An id span need not match its row count: ids 32 to 63 are 32 ids but have 33 rows,
// since an id may have two rows, and id 28 has none.
const Builder builders[] = {
    {CTovikMobileIdentTables::BuildTable1, 30, 1, 31},      {CTovikMobileIdentTables::BuildTable2, 33, 32, 63},
    {CTovikMobileIdentTables::BuildTable3, 42, 64, 95},     {CTovikMobileIdentTables::BuildTable4, 34, 96, 127},
    {CTovikMobileIdentTables::BuildTable5, 32, 128, 159},   {CTovikMobileIdentTables::BuildTable6, 99, 160, 4010},
    {CTovikMobileIdentTables::BuildTable7, 59, 4011, 4072},
};

using RangeList = std::vector<std::pair<uint32_t, uint32_t>>;

// Keeps the order of the row's list, which need not be ascending; the helpers below take their
// argument by value and sort that copy.
RangeList rangesOf(const CMobileId& row)
{
    RangeList out;
    for (const auto& e : row.esnList()->entries()) {
        out.emplace_back(e.low, e.high);
    }
    return out;
}

// True only for the single full range; a list that reaches the same ESNs with two ranges counts as
// explicit.
bool isDefault(const RangeList& r)
{
    return r == RangeList{{0, 0xFFFFFFFF}};
}

// Sorted ranges that neither overlap nor are reversed.
bool disjoint(RangeList r)
{
    std::sort(r.begin(), r.end());
    for (size_t i = 0; i < r.size(); ++i) {
        // After sorting, comparing neighbours is enough. Both ends belong to a range, so a shared
        // end is an overlap: 1..5 and 5..9 fail, 1..5 and 6..9 pass.
        if (r[i].first > r[i].second || (i > 0 && r[i].first <= r[i - 1].second)) {
            return false;
        }
    }
    return true;
}

// Whether disjoint ranges cover 0..FFFFFFFF without a gap, checked on their ends.
bool coversAll(RangeList r)
{
    std::sort(r.begin(), r.end());
    // The next ESN still to be covered. It needs 64 bits: after a range ending at FFFFFFFF it
    // becomes 100000000, which would wrap to 0 in 32 bits and look like no coverage at all.
    uint64_t next = 0;
    for (const auto& [low, high] : r) {
        if (low != next) {
            return false;
        }
        next = uint64_t(high) + 1;
    }
    return next == 0x100000000ull;
}

// An ESN that no range holds (the ranges are disjoint and do not cover everything).
uint32_t uncovered(RangeList r)
{
    std::sort(r.begin(), r.end());
    uint64_t next = 0;
    for (const auto& [low, high] : r) {
        // The first gap gives the answer: 0..F and 20..2F yield 10, and a list starting above 0
        // yields 0.
        if (low != next) {
            return uint32_t(next);
        }
        next = uint64_t(high) + 1;
    }
    // No gap between the ranges, so the answer lies just past the last one. With full coverage
    // this would wrap to 0, a covered ESN, which is why the caller rules that out first.
    return uint32_t(next);
}

// Folds both outcomes of a lookup into one string, the row position or the text of the exception,
// so a test can compare either with a single expectation.
std::string find(const MobileIdContainer& table, uint32_t nID, uint32_t esn)
{
    std::string position;
    std::string error = tableError([&] { position = std::to_string(table.find(nID, esn)); });
    return error == returned ? position : error;
}

std::optional<std::u16string> text(uint32_t id)
{
    return platform::resources::findString(nullptr, id);
}

class ModelTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        for (const auto& b : builders) {
            // A fatal failure here ends SetUp and keeps the test body from running, so no test
            // indexes a table that was only partly built.
            ASSERT_EQ(b.build(table, error), S_OK);
            ends.push_back(table.rowCount());
        }
        EXPECT_EQ(error, "");
        // Pointers are collected after the last builder has run, so the vector covers the whole
        // table.
        for (int32_t i = 0; i < int32_t(table.rowCount()); ++i) {
            rows.push_back(&table.get(i));
        }
    }

    MobileIdContainer table;
    std::vector<uint32_t> ends; // the row count after each builder
    // Borrowed from the table and indexed by row position, the same number that find() returns.
    std::vector<const CMobileId*> rows;
};

TEST_F(ModelTable, RowsPerBuilderAndTheirIdRanges)
{
    ASSERT_EQ(rows.size(), 329u);
    uint32_t start = 0;
    for (size_t b = 0; b < std::size(builders); ++b) {
        // The ends are running totals, so a builder's own count is a difference: the second ends
        // at 63 and starts at 30, which leaves 33.
        EXPECT_EQ(ends[b] - start, builders[b].rows) << "builder " << b + 1;
        EXPECT_EQ(rows[start]->nID, builders[b].firstId) << "builder " << b + 1;
        EXPECT_EQ(rows[ends[b] - 1]->nID, builders[b].lastId) << "builder " << b + 1;
        start = ends[b];
    }
    for (size_t i = 1; i < rows.size(); ++i) {
        // Equal neighbours are allowed because the two rows of a doubled id stand next to each
        // other; only a falling id is wrong.
        EXPECT_LE(rows[i - 1]->nID, rows[i]->nID) << "row " << i;
    }
    // 291 ids with one row and 19 with two make 310 ids, and 291 + 38 gives the 329 rows.
    EXPECT_EQ(table.distinctCount(), 310);
}

TEST_F(ModelTable, IdsWithTwoRowsPartitionEveryEsnAndThreeSingleRowsLeaveSomeUncovered)
{
    // Groups row positions by model id, so that ids with one row and ids with two can be held to
    // different rules below.
    std::map<uint32_t, std::vector<int32_t>> positions;
    for (size_t i = 0; i < rows.size(); ++i) {
        positions[rows[i]->nID].push_back(int32_t(i));
    }
    size_t single = 0, doubled = 0, explicitLists = 0, ranges = 0, defaults = 0, partialSingles = 0;
    for (const CMobileId* row : rows) {
        RangeList r = rangesOf(*row);
        EXPECT_TRUE(disjoint(r)) << row->nID;
        if (isDefault(r)) {
            ++defaults;
        } else {
            ++explicitLists;
            ranges += r.size();
            // An empty list is not the default one, so it lands in this branch and is refused
            // here.
            EXPECT_GE(r.size(), 1u);
            EXPECT_LE(r.size(), 6u) << row->nID;
        }
    }
    for (const auto& [nID, at] : positions) {
        ASSERT_LE(at.size(), 2u) << nID;
        if (at.size() == 1) {
            ++single;
            RangeList r = rangesOf(*rows[size_t(at[0])]);
            if (!isDefault(r)) {
                ++partialSingles;
                // Must hold before uncovered() is called, which has a meaningful answer only when
                // some ESN is left out.
                ASSERT_FALSE(coversAll(r)) << nID;
                // A known id with an ESN outside its ranges fails with a different text than an
                // unknown id, which gives 191.
                EXPECT_EQ(find(table, nID, uncovered(r)), "MobileIdContainer(187)") << nID;
                EXPECT_EQ(find(table, nID, r.front().first), std::to_string(at[0])) << nID;
            } else {
                for (uint32_t esn : {0u, 0x80000000u, 0xFFFFFFFFu}) {
                    EXPECT_EQ(find(table, nID, esn), std::to_string(at[0])) << nID;
                }
            }
            continue;
        }
        ++doubled;
        RangeList first = rangesOf(*rows[size_t(at[0])]);
        RangeList second = rangesOf(*rows[size_t(at[1])]);
        // A default list holds every ESN, so beside a second row it would have to overlap.
        EXPECT_FALSE(isDefault(first) || isDefault(second)) << nID;
        // The two rows are judged as one list: no overlap and no gap together mean that each ESN
        // belongs to exactly one of them.
        RangeList both = first;
        both.insert(both.end(), second.begin(), second.end());
        EXPECT_TRUE(disjoint(both)) << nID;
        EXPECT_TRUE(coversAll(both)) << nID;
        // Every ESN finds exactly the row that holds it, checked at every range end.
        for (size_t k = 0; k < 2; ++k) {
            for (const auto& [low, high] : (k == 0 ? first : second)) {
                EXPECT_EQ(find(table, nID, low), std::to_string(at[k])) << nID << " " << low;
                EXPECT_EQ(find(table, nID, high), std::to_string(at[k])) << nID << " " << high;
            }
        }
    }
    // These totals depend on each other: 288 default and 41 explicit lists make 329 rows, and the
    // 41 are the 3 partial single rows plus two for each of the 19 doubled ids. Changing one row's
    // list usually moves several of them.
    EXPECT_EQ(single, 291u);
    EXPECT_EQ(doubled, 19u);
    EXPECT_EQ(partialSingles, 3u);
    EXPECT_EQ(defaults, 288u);
    EXPECT_EQ(explicitLists, 41u);
    EXPECT_EQ(ranges, 167u);
}

TEST_F(ModelTable, NamesChipFamiliesFormsAndFlashDefines)
{
    std::set<uint32_t> nameIds, families, forms;
    size_t ownName = 0, plainForm = 0;
    for (const CMobileId* row : rows) {
        EXPECT_GE(row->nameId, 1001u);
        EXPECT_LE(row->nameId, 1346u);
        EXPECT_TRUE(text(row->nameId)) << row->nameId;
        nameIds.insert(row->nameId);
        // Adds 1 when the name id follows the model id, such as 1005 for model 5. It cannot hold
        // for both rows of a doubled id, since all 329 name ids are distinct.
        ownName += row->nameId == 1000 + row->nID;
        EXPECT_GE(row->vekraType, 1u);
        EXPECT_LE(row->vekraType, 69u);
        families.insert(row->vekraType);
        forms.insert(row->form);
        plainForm += row->form == 1 || row->form == 2;
        const CFlashDefine* flash = row->flashDefine();
        ASSERT_NE(flash, nullptr);
        EXPECT_GE(flash->devType, 1u);
        EXPECT_LE(flash->devType, 2u);
        EXPECT_GE(flash->imgType, 1u);
        EXPECT_LE(flash->imgType, 5u);
        int32_t programmer = CFlashPrgId::lookup(row->vekraType, flash->devType, flash->imgType);
        EXPECT_GE(programmer, 0) << row->nID;
        // The lookup answers 87 for a combination without a programmer, so staying below it means
        // that this row's flash define can be exported.
        EXPECT_LT(programmer, 87) << row->nID;
    }
    EXPECT_EQ(nameIds.size(), 329u);
    EXPECT_EQ(ownName, 238u);
    EXPECT_EQ(families.size(), 64u);
    // Equality works both ways: each of the six forms occurs, and no other does.
    EXPECT_EQ(forms, (std::set<uint32_t>{1, 2, 3, 6, 7, 9}));
    // Kept in whole numbers to avoid rounding: 95 * 329 is 31255, so at least 313 rows must have
    // form 1 or 2.
    EXPECT_GE(plainForm * 100, rows.size() * 95);

    // The whole table copied with its flash defines: every row has one, named from 2000-2084.
    Records records(rows.size());
    uint32_t fetched = 0;
    // Only flash defines are asked for, hence the null ESN list expected in each record below. The
    // Records object frees whatever the copy allocated.
    ASSERT_EQ(table.exportRange(0, uint32_t(rows.size()), records.data(), &fetched, MobileIdCopy::flashDefine), 0);
    ASSERT_EQ(fetched, rows.size());
    std::set<std::u16string> files;
    for (uint32_t id = 2000; id <= 2084; ++id) {
        files.insert(text(id).value_or(u""));
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_NE(records[i].pFlash, nullptr) << i;
        EXPECT_TRUE(files.count(textOf(records[i].pFlash->flashPrgName))) << i;
        EXPECT_EQ(textOf(records[i].Name), *text(rows[i]->nameId)) << i;
        EXPECT_EQ(records[i].pESN, nullptr);
    }
}

TEST_F(ModelTable, PropertySets)
{
    size_t emptyDl = 0, emptySp = 0, largestDl = 0, largestSp = 0;
    for (const CMobileId* row : rows) {
        const auto& dl = row->dlSet()->ids();
        const auto& sp = row->spSet()->ids();
        emptyDl += dl.empty();
        emptySp += sp.empty();
        largestDl = std::max(largestDl, dl.size());
        largestSp = std::max(largestSp, sp.size());
        for (int32_t id : dl) {
            EXPECT_TRUE(id >= 1 && id <= 16) << row->nID << ": " << id;
        }
        for (int32_t id : sp) {
            EXPECT_TRUE(id >= 1 && id <= 11) << row->nID << ": " << id;
        }
    }
    // Empty sets are counted exactly, which leaves 155 rows with DL ids and 158 with SP ids, while
    // the largest sizes below are only upper limits.
    EXPECT_EQ(emptyDl, 174u);
    EXPECT_EQ(emptySp, 171u);
    EXPECT_LE(largestDl, 7u);
    EXPECT_LE(largestSp, 5u);
}

TEST_F(ModelTable, BannedCommands)
{
    std::array<size_t, 7> perBuilder{};
    size_t ofThree = 0, sets = 0;
    std::set<uint32_t> codes;
    std::set<uint32_t> codeAlone;
    size_t builder = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Moves on to the builder that made row i; with ends of 30, 63 and so on, row 30 is the
        // first of the second builder. The last end equals the row count, so the index stays in
        // bounds.
        while (i >= ends[builder]) {
            ++builder;
        }
        const auto& commands = rows[i]->bannedCmds()->commands();
        if (commands.empty()) {
            continue;
        }
        ++sets;
        ++perBuilder[builder];
        EXPECT_LE(commands.size(), 9u);
        ofThree += commands.size() == 3;
        for (const BannedCmd& c : commands) {
            codes.insert(c.cmd);
            EXPECT_LE(c.subsysCmd, 15u);
            if (c.subsys == 0 && c.subsysCmd == 0) {
                // With both subsystem fields 0 the key equals the command code, so this set counts
                // distinct codes given alone.
                codeAlone.insert(c.key());
            }
        }
    }
    EXPECT_EQ(sets, 22u);
    EXPECT_EQ(perBuilder, (std::array<size_t, 7>{0, 4, 16, 2, 0, 0, 0}));
    EXPECT_GT(ofThree * 2, sets);
    EXPECT_EQ(codes.size(), 8u);
    // One fewer than the 8 codes above: exactly one code occurs only together with a subsystem or
    // subsystem command.
    EXPECT_EQ(codeAlone.size(), 7u);
}

// Ties the names to the rows in both directions: a name id is used by a row exactly when its text
// is not a placeholder. Of the 346 ids from 1001 to 1346, 1328 has no string and 16 are
// placeholders, which leaves the 329 used ones.
TEST_F(ModelTable, StringTables)
{
    std::set<uint32_t> used;
    for (const CMobileId* row : rows) {
        used.insert(row->nameId);
    }
    size_t placeholders = 0;
    for (uint32_t id = 1001; id <= 1346; ++id) {
        auto name = text(id);
        if (id == 1328) {
            EXPECT_FALSE(name);
            continue;
        }
        ASSERT_TRUE(name) << id;
        EXPECT_FALSE(name->empty()) << id;
        EXPECT_LE(name->size(), 27u) << id;
        std::string placeholder = "Unknown " + std::to_string(id - 1000);
        if (*name == std::u16string(placeholder.begin(), placeholder.end())) {
            ++placeholders;
            EXPECT_FALSE(used.count(id)) << id;
        } else {
            EXPECT_TRUE(used.count(id)) << id;
        }
    }
    EXPECT_EQ(placeholders, 16u);
    EXPECT_EQ(text(1028), u"Unknown 28");
    for (uint32_t id = 2000; id <= 2084; ++id) {
        auto file = text(id);
        ASSERT_TRUE(file) << id;
        EXPECT_FALSE(file->empty()) << id;
        EXPECT_LE(file->size(), 15u) << id;
    }
    for (uint32_t id = 3000; id <= 3086; ++id) {
        auto description = text(id);
        ASSERT_TRUE(description) << id;
        EXPECT_FALSE(description->empty()) << id;
        EXPECT_LE(description->size(), 26u) << id;
    }
    EXPECT_EQ(text(3014), u"Reserved (1)");
    // The ids just outside each of the three blocks, so a string added past an end is noticed.
    for (uint32_t id : {1000u, 1347u, 1999u, 2085u, 2999u, 3087u}) {
        EXPECT_FALSE(text(id)) << id;
    }
}

TEST(FlashProgrammerTable, CountsAndEveryProgrammerUsed)
{
    std::map<int32_t, size_t> count;
    for (int32_t value : ModelTables::flashProgrammers) {
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 87);
        ++count[value];
    }
    // 690 entries are 69 chip families by 2 device types by 5 image types. With 578 of them naming
    // no programmer, 112 remain to cover the 87 programmers.
    EXPECT_EQ(count[87], 578u);
    for (int32_t p = 0; p < 87; ++p) {
        EXPECT_GE(count[p], 1u) << p;
    }
    EXPECT_EQ(std::size(ModelTables::flashProgrammers), 690u);
}

TEST_F(ModelTable, UnknownModelIds)
{
    // One below the first id, the hole at 28, one above the last id, and the largest value.
    for (uint32_t nID : {0u, 28u, 4073u, 0xFFFFFFFFu}) {
        EXPECT_EQ(find(table, nID, 0), "MobileIdContainer(191)") << nID;
    }
}

// A source that has the generated table's pools and the rows given for the first builders.
struct SubstituteSource {
    // The rows are moved into this object and the source's spans view them there, so it must
    // outlive every build that uses the source.
    explicit SubstituteSource(std::vector<std::vector<ModelTables::ModelRow>> builderRows)
        : rows(std::move(builderRows)), source(ModelTables::generatedSource())
    {
        for (size_t b = 0; b < ModelTables::builderCount; ++b) {
            // Builders beyond the rows given get an empty span and add nothing, instead of keeping
            // their generated rows.
            source.builders[b] = b < rows.size() ? std::span<const ModelTables::ModelRow>(rows[b])
                                                 : std::span<const ModelTables::ModelRow>();
        }
    }
    std::vector<std::vector<ModelTables::ModelRow>> rows;
    ModelTables::ModelTableSource source;
};

// A plain row that builds successfully; tests vary its id, or spoil one field, to provoke a
// failure.
ModelTables::ModelRow row(uint32_t nID)
{
    return {nID, 1000 + nID, 1, 1, 1, 1, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
}

TEST(ModelTableBuild, RowsOutOfOrderFailTheBuildWithTheirText)
{
    // Builder 3's second row goes below builder 2's last: builders 4 to 7 do not run.
    SubstituteSource data({{row(1), row(2)}, {row(5)}, {row(6), row(4)}, {row(9)}});
    // Declared after the data, so it is destroyed first, while the rows it refers to still exist.
    ModelTables::ScopedModelTableSource scope(data.source);
    MobileIdContainer table;
    std::string error = "before";
    EXPECT_EQ(CTovikMobileIdentTables::BuildTables(table, error), E_FAIL);
    EXPECT_EQ(error, "MobileIdContainer(60)");
    // Rows 1, 2, 5 and 6 went in before id 4 was refused.
    EXPECT_EQ(table.rowCount(), 4u); // the rows before the failure stay
    EXPECT_EQ(find(table, 9, 0), "MobileIdContainer(191)");
}

TEST(ModelTableBuild, OtherFailuresLeaveTheTextAsItWas)
{
    ModelTables::ModelRow broken = row(3);
    broken.dl = {0xFFF0, 0x20}; // outside its pool
    SubstituteSource data({{row(1), broken}});
    ModelTables::ScopedModelTableSource scope(data.source);
    MobileIdContainer table;
    std::string error = "before";
    EXPECT_EQ(CTovikMobileIdentTables::BuildTable1(table, error), E_FAIL);
    // Unlike an order failure, this one reports only through the result code. The first row stays
    // and the broken one is not added.
    EXPECT_EQ(error, "before");
    EXPECT_EQ(table.rowCount(), 1u);
}

TEST(ModelTableBuild, EveryBuildMakesATableOfItsOwn)
{
    MobileIdContainer a, b;
    std::string error;
    ASSERT_EQ(CTovikMobileIdentTables::BuildTables(a, error), S_OK);
    ASSERT_EQ(CTovikMobileIdentTables::BuildTables(b, error), S_OK);
    EXPECT_EQ(a.rowCount(), 329u);
    EXPECT_NE(&a.get(0), &b.get(0));
    // Emptying one table must not reach the other, which would happen if they shared rows.
    a.clear();
    EXPECT_EQ(b.rowCount(), 329u);
}

std::string contentOf(const std::string& path)
{
    // Binary mode keeps every byte as stored. A file that cannot be opened reads as empty, so the
    // caller checks for that separately.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ModelTableData, GeneratorWritesTheFileThatIsCheckedIn)
{
    if (std::system("python3 --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no python3";
    }
    const std::string folder = std::string(ZELK_SOURCE_DIR) + "/server/mobileident";
    ZelkTest::TempFolder temp;
    // The script writes into a temporary folder, so the source tree is left untouched even when
    // the contents differ.
    const std::string out = temp.native("ModelTableData.cpp");
    const std::string command =
        "python3 '" + folder + "/tools/make_model_tables.py' --out '" + out + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string written = contentOf(out);
    EXPECT_FALSE(written.empty());
    // Compared as a plain condition, so a mismatch prints the short message rather than both files
    // in full.
    EXPECT_TRUE(written == contentOf(folder + "/ModelTableData.cpp"))
        << "ModelTableData.cpp differs from what tools/make_model_tables.py writes";
}

} // namespace ModelTableCheckerTest_test
