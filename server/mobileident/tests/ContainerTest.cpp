// The table container: the order check of add, the signed get, the binary search of find with
// its three failures, copies of runs and clear.
#include "MobileIdContainer.h"
#include "RecordTestSupport.h"
#include "TableErrorText.h"

#include "com/TaskMem.h"
#include "win32/modules/Resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ContainerTest_test {

using namespace MobileIdTest;

// A container of rows given as (model id, ranges).
struct Table {
    explicit Table(const std::vector<std::pair<uint32_t, Ranges>>& rows)
    {
        // Rows are added in the order given, so a list must have ascending ids or the constructor
        // throws.
        for (const auto& [nID, ranges] : rows) {
            container.add(Mem::SharedPointer<CMobileId>(makeRow(nID, ranges)));
        }
    }
    // find's position as text, or the table error it throws.
    std::string find(uint32_t nID, uint32_t esn) const
    {
        // If nothing is thrown, tableError gives the marker `returned` and the position is used;
        // otherwise the error text is the answer. Either way a case can state its expectation as
        // one string.
        std::string position;
        std::string error = tableError([&] { position = std::to_string(container.find(nID, esn)); });
        return error == returned ? position : error;
    }
    MobileIdContainer container;
};

// For rows built without ranges, which cover every ESN, so the value does not matter.
constexpr uint32_t anyEsn = 0x12345678;
// The two lists meet at 99 and 100 without gap or overlap, so each ESN belongs to exactly one of
// the two rows of id 3.
const Ranges low{{0, 99}};
const Ranges high{{100, 0xFFFFFFFF}};

TEST(MobileIdContainer, FindFollowsTheBinarySearchAndItsThreeFailures)
{
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, Ranges>> rows;
        uint32_t nID, esn;
        std::string expected;
    };
    // An empty table gives 196 whatever the id, an id without a row gives 191, and an id whose
    // rows all miss the ESN gives 187. When ranges overlap the earlier row wins: with 0-50 and
    // 40-90, ESN 45 lies in both and gives row 0, while 60 lies only in the second and gives row
    // 1.
    const Case cases[] = {
        {"empty", {}, 1, 0, "MobileIdContainer(196)"},
        {"empty, id 0", {}, 0, 0, "MobileIdContainer(196)"},
        {"one row", {{5, {{10, 20}}}}, 5, 15, "0"},
        {"one row, id below", {{5, {{10, 20}}}}, 4, 15, "MobileIdContainer(191)"},
        {"one row, id above", {{5, {{10, 20}}}}, 6, 15, "MobileIdContainer(191)"},
        {"one row, ESN outside", {{5, {{10, 20}}}}, 5, 21, "MobileIdContainer(187)"},
        {"3,3,7,9: (3, 50)", {{3, low}, {3, high}, {7, {}}, {9, {}}}, 3, 50, "0"},
        {"3,3,7,9: (3, 150)", {{3, low}, {3, high}, {7, {}}, {9, {}}}, 3, 150, "1"},
        {"3,3,7,9: (7, any)", {{3, low}, {3, high}, {7, {}}, {9, {}}}, 7, anyEsn, "2"},
        {"3,3,7,9: (9, any)", {{3, low}, {3, high}, {7, {}}, {9, {}}}, 9, 0xFFFFFFFF, "3"},
        {"3,3,7,9: (8, any)", {{3, low}, {3, high}, {7, {}}, {9, {}}}, 8, anyEsn, "MobileIdContainer(191)"},
        {"3,3,7,9: (10, any)", {{3, low}, {3, high}, {7, {}}, {9, {}}}, 10, anyEsn, "MobileIdContainer(191)"},
        {"3,3,7,9: (0, any)", {{3, low}, {3, high}, {7, {}}, {9, {}}}, 0, anyEsn, "MobileIdContainer(191)"},
        {"3,3,7,9: (max, any)", {{3, low}, {3, high}, {7, {}}, {9, {}}}, 0xFFFFFFFF, 0, "MobileIdContainer(191)"},
        {"tie: the first row wins", {{4, {{0, 50}}}, {4, {{40, 90}}}}, 4, 45, "0"},
        {"tie: the later row for the rest", {{4, {{0, 50}}}, {4, {{40, 90}}}}, 4, 60, "1"},
        {"two ids, each found", {{2, {}}, {6, {}}}, 6, 1, "1"},
        {"rows of the last id not covering", {{2, {}}, {6, {{1, 1}}}, {6, {{3, 3}}}}, 6, 2, "MobileIdContainer(187)"},
    };
    for (const auto& c : cases) {
        Table t(c.rows);
        EXPECT_EQ(t.find(c.nID, c.esn), c.expected) << c.name;
    }
}

TEST(MobileIdContainer, FindWorksOverManyIds)
{
    std::vector<std::pair<uint32_t, Ranges>> rows;
    // One hundred ids with gaps of nine between them, so the search meets both hits and misses at
    // every depth.
    for (uint32_t id = 10; id <= 1000; id += 10) {
        rows.push_back({id, {}});
    }
    Table t(rows);
    EXPECT_EQ(t.container.distinctCount(), 100);
    for (uint32_t id = 0; id <= 1010; ++id) {
        // Id 250 is expected at 250 / 10 - 1 = 24, and 255 is expected to be missing. The lower
        // bound keeps out id 0, whose position would wrap below zero.
        std::string expected = id % 10 == 0 && id >= 10 && id <= 1000 ? std::to_string(id / 10 - 1)
                                                                      : std::string("MobileIdContainer(191)");
        EXPECT_EQ(t.find(id, 0), expected) << id;
    }
}

TEST(MobileIdContainer, AddOutOfOrderChangesNothing)
{
    Table t({{4, {}}, {4, {}}});
    // Id 2 after id 4 is refused, and the checks below show that the row count, the distinct count
    // and the lookups are as before.
    EXPECT_EQ(tableError([&] { t.container.add(Mem::SharedPointer<CMobileId>(makeRow(2))); }), "MobileIdContainer(60)");
    EXPECT_EQ(t.container.rowCount(), 2u);
    // Two rows share id 4, so there are two rows but one distinct id.
    EXPECT_EQ(t.container.distinctCount(), 1);
    EXPECT_EQ(t.find(4, 0), "0");
    EXPECT_EQ(t.find(2, 0), "MobileIdContainer(191)");
    // An equal id and a greater one are both taken.
    t.container.add(Mem::SharedPointer<CMobileId>(makeRow(4)));
    t.container.add(Mem::SharedPointer<CMobileId>(makeRow(5)));
    EXPECT_EQ(t.container.rowCount(), 4u);
    EXPECT_EQ(t.container.distinctCount(), 2);
    // Positions count rows, not ids: three rows of id 4 come first, so id 5 is at 3.
    EXPECT_EQ(t.find(5, 0), "3");
}

TEST(MobileIdContainer, GetComparesPositionsSigned)
{
    Table t({{1, {}}, {2, {}}, {3, {}}});
    EXPECT_EQ(t.container.get(0).nID, 1u);
    EXPECT_EQ(t.container.get(2).nID, 3u);
    // Negative positions must be refused as well as those past the end; 3 is the first invalid one
    // in a table of three rows.
    for (int32_t position : {-1, 3, 4, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(tableError([&] { t.container.get(position); }), "MobileIdContainer(108)") << position;
    }
    Table empty({});
    EXPECT_EQ(tableError([&] { empty.container.get(0); }), "MobileIdContainer(108)");
}

TEST(MobileIdContainer, ExportRangeCopiesRunsAndAnswersZeroOnlyForAFullCopy)
{
    Table t({{1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}});
    struct Case {
        uint32_t iStart, nEntries;
        int32_t result;
        uint32_t fetched;
    };
    // The result is 0 when every requested row was copied and 1 otherwise. From row 3 of 5, a
    // request for 5 yields 2 rows and 1. Start 0xFFFFFFFF plus 1 wraps to 0 in 32 bits, yet must
    // copy nothing. A request for 0 rows is complete even when it starts past the end.
    const Case cases[] = {
        {0, 5, 0, 5}, {0, 6, 1, 5},          {3, 5, 1, 2}, {1, 2, 0, 2}, {5, 1, 1, 0},
        {9, 3, 1, 0}, {0xFFFFFFFF, 1, 1, 0}, {0, 0, 0, 0}, {5, 0, 0, 0}, {9, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Eight records exceed the largest request of six, so a write past the requested run would
        // show up.
        Records records(8);
        uint32_t fetched = 0xDEAD;
        EXPECT_EQ(t.container.exportRange(c.iStart, c.nEntries, records.data(), &fetched, 0), c.result)
            << c.iStart << "+" << c.nEntries;
        EXPECT_EQ(fetched, c.fetched) << c.iStart << "+" << c.nEntries;
        for (uint32_t i = 0; i < 8; ++i) {
            // Row ids are position + 1: a copy from row 3 must hold ids 4 and 5, then zeros.
            EXPECT_EQ(records[i].nID, i < c.fetched ? c.iStart + i + 1 : 0u) << "record " << i; // nothing beyond
        }
        // The count pointer may be null, and the result stays the same.
        EXPECT_EQ(t.container.exportRange(c.iStart, c.nEntries, Records(8).data(), nullptr, 0), c.result);
    }
}

TEST(MobileIdContainer, ExportRangeFillsThePartsTheFlagsName)
{
    MobileIdContainer container;
    // The third argument of makeRow ends up in pDL and the fourth in pSP, so the two rows have
    // different parts to export.
    container.add(Mem::SharedPointer<CMobileId>(makeRow(7, {{1, 5}}, {3})));
    container.add(Mem::SharedPointer<CMobileId>(makeRow(8, {}, {}, {2, 1})));
    const auto name7 = platform::resources::findString(nullptr, 1007);
    ASSERT_TRUE(name7);
    {
        Records records(2);
        EXPECT_EQ(container.exportRange(0, 2, records.data(), nullptr, 0), 0);
        EXPECT_EQ(records[0].nID, 7u);
        EXPECT_EQ(textOf(records[0].Name), *name7);
        EXPECT_EQ(records[0].vekraType, findCombination(true).vekraType);
        EXPECT_EQ(records[0].form, 1u);
        // Row 7 has ranges and a pDL entry of its own, so the nulls come from the missing flags
        // and not from missing data.
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(records[i].pESN, nullptr);
            EXPECT_EQ(records[i].pSP, nullptr);
            EXPECT_EQ(records[i].pDL, nullptr);
            EXPECT_EQ(records[i].pFlash, nullptr);
            EXPECT_EQ(records[i].pBanned, nullptr);
        }
    }
    Records records(2);
    EXPECT_EQ(container.exportRange(0, 2, records.data(), nullptr, MobileIdCopy::all | 0xFFFFFF00u),
              0); // other bits ignored
    ASSERT_NE(records[0].pESN, nullptr);
    EXPECT_EQ(records[0].pESN->nEntries, 1u);
    EXPECT_EQ(records[0].pESN->pair[0].esnHigh, 5u);
    ASSERT_NE(records[0].pDL, nullptr);
    EXPECT_EQ(records[0].pDL->entries[0], 3u);
    EXPECT_EQ(records[0].pSP, nullptr); // empty set
    EXPECT_EQ(records[0].pBanned, nullptr);
    ASSERT_NE(records[1].pSP, nullptr);
    EXPECT_EQ(records[1].pSP->nEntries, 2u);
    EXPECT_EQ(records[1].pDL, nullptr);
    ASSERT_NE(records[1].pESN, nullptr);
    // Row 8 was built without ranges and is exported with the default one, covering every ESN.
    EXPECT_EQ(records[1].pESN->pair[0].esnLow, 0u);
    EXPECT_EQ(records[1].pESN->pair[0].esnHigh, 0xFFFFFFFFu);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_NE(records[i].pFlash, nullptr);
        EXPECT_EQ(records[i].pFlash->devType, findCombination(true).devType);
        EXPECT_NE(SysStringLen(records[i].pFlash->flashPrgName), 0u);
    }
}

TEST(MobileIdContainer, ExportRangeStopsAtAPartThatThrowsAndLeavesTheCountUnwritten)
{
    // The flash define of row 2 has no programmer table entry: it throws.
    MobileIdContainer container;
    container.add(Mem::SharedPointer<CMobileId>(makeRow(1)));
    container.add(Mem::SharedPointer<CMobileId>(makeRow(2, {}, {}, {}, false)));
    container.add(Mem::SharedPointer<CMobileId>(makeRow(3)));
    Records records(3);
    uint32_t fetched = 0xDEAD;
    EXPECT_EQ(tableError([&] {
                  container.exportRange(0, 3, records.data(), &fetched,
                                        MobileIdCopy::flashDefine | MobileIdCopy::esnRanges);
              }),
              "FlashPrgId(1186)");
    // The count is not written when the copy throws, so the caller cannot learn from it how many
    // records were filled.
    EXPECT_EQ(fetched, 0xDEADu);
    // The failing row stays partly filled, so the caller still owns its contents, and those of the
    // rows before it, after the exception.
    EXPECT_EQ(records[1].nID, 2u);
    EXPECT_NE(records[1].pESN, nullptr); // stored before the flash define failed
    EXPECT_EQ(records[2].nID, 0u);
}

TEST(MobileIdContainer, ExhaustedAllocatorLeavesPartsNullAndTheCopyGoesOn)
{
    Table t({{1, {{1, 2}}}, {2, {{3, 4}}}});
    Records records(2);
    uint32_t fetched = 0;
    {
        // The first name and the first list's header are had; everything after fails.
        Com::TaskMemFailureScope scope(2);
        EXPECT_EQ(t.container.exportRange(0, 2, records.data(), &fetched, MobileIdCopy::esnRanges), 0);
    }
    // The count covers every row visited, although only the first one has a name.
    EXPECT_EQ(fetched, 2u);
    EXPECT_NE(records[0].Name, nullptr);
    // The header could be allocated but the rest of the list could not, so the pointer is null and
    // no half-built list is handed out.
    EXPECT_EQ(records[0].pESN, nullptr);
    EXPECT_EQ(records[1].nID, 2u);
    EXPECT_EQ(records[1].Name, nullptr);
    EXPECT_EQ(records[1].pESN, nullptr);
}

TEST(MobileIdContainer, ClearReleasesEveryRow)
{
    Table t({{1, {}}, {1, {}}, {2, {}}});
    Mem::SharedPointer<CMobileId> kept(makeRow(3));
    t.container.add(kept);
    // One reference is the test's own and the other is the container's.
    EXPECT_EQ(kept.useCount(), 2);
    t.container.clear();
    // Clearing drops the container's reference, while a row that is held elsewhere lives on.
    EXPECT_EQ(kept.useCount(), 1);
    EXPECT_EQ(t.container.rowCount(), 0u);
    EXPECT_EQ(t.container.distinctCount(), 0);
    EXPECT_EQ(t.find(1, 0), "MobileIdContainer(196)");
    Records records(1);
    uint32_t fetched = 9;
    EXPECT_EQ(t.container.exportRange(0, 1, records.data(), &fetched, MobileIdCopy::all), 1);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(t.container.exportRange(0, 0, records.data(), &fetched, MobileIdCopy::all), 0);
    // Rows may be added again from any id.
    t.container.add(Mem::SharedPointer<CMobileId>(makeRow(1)));
    EXPECT_EQ(t.find(1, 0), "0");
}

} // namespace ContainerTest_test
