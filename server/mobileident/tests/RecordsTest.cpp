// The rows' parts and their records: ranges and lists, property sets, banned commands, the
// flash programmer table, the table exception, the row's ownership of its parts, and what the
// exports do when the task allocator is exhausted.
#include "BannedCmd.h"
#include "ESNRangeList.h"
#include "ExcpMobileIdContainer.h"
#include "FlashDefine.h"
#include "MobileId.h"
#include "ModelTableData.h"
#include "PropSet.h"
#include "RecordTestSupport.h"
#include "TableErrorText.h"

#include "Lang/Exception.h"
#include "com/TaskMem.h"
#include "win32/modules/Resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace RecordsTest_test {

using namespace MobileIdTest;

// Checks the parts of a model row and the records they export, one part at a time, with values
// chosen at the edges. A test usually exports into an Exported holder, which frees the record at
// the end of its scope, and compares the contents through pairsOf or idsOf; both read a null
// record as empty. Refusals are compared by the exception's text, which tableError captures. The
// last tests log the order in which a row destroys its parts, and limit the task allocator to zero
// or one allocation to see exports answer null.
std::vector<std::pair<uint32_t, uint32_t>> pairsOf(const stESNRangeList* list)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; list && i < list->nEntries; ++i) {
        out.emplace_back(list->pair[i].esnLow, list->pair[i].esnHigh);
    }
    return out;
}

// Serves both DL and SP records. The ids come out as unsigned, so a negative id shows up as its 32
// bits.
template<class Record>
std::vector<uint32_t> idsOf(const Record* record)
{
    return record ? std::vector<uint32_t>(record->entries, record->entries + record->nEntries)
                  : std::vector<uint32_t>{};
}

TEST(EsnRanges, EntryHoldsBothEndsAndNothingBeyond)
{
    struct Case {
        uint32_t low, high, esn;
        bool inside;
    };
    // The full range tells unsigned comparison from signed: read as signed, its high end would be
    // -1, below the low end, and it would hold nothing.
    const Case cases[] = {
        {5, 5, 4, false},
        {5, 5, 5, true},
        {5, 5, 6, false},
        {0x10, 0x20, 0x0F, false},
        {0x10, 0x20, 0x10, true},
        {0x10, 0x20, 0x20, true},
        {0x10, 0x20, 0x21, false},
        {0, 0xFFFFFFFF, 0xFFFFFFFF, true},
        {0x80000000, 0xFFFFFFFF, 0x7FFFFFFF, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CESNRangeEntry(c.low, c.high).contains(c.esn), c.inside) << c.low << ".." << c.high << " " << c.esn;
    }
}

TEST(EsnRanges, DefaultListHoldsEveryEsnAndExportsOnePair)
{
    CESNRangeList list;
    // Includes the two values on either side of the sign bit as well as both ends.
    for (uint32_t esn : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_TRUE(list.contains(esn)) << esn;
    }
    Exported record(list.exportRecord());
    ASSERT_NE(record.get(), nullptr);
    EXPECT_EQ(pairsOf(record.get()), (Ranges{{0, 0xFFFFFFFF}}));
}

TEST(EsnRanges, ConcatKeepsOrderAndLeavesItsOperands)
{
    CESNRangeList a(0x40, 0x4F);
    CESNRangeList b(0x10, 0x1F);
    CESNRangeList c(0x30, 0x30);
    // concat() returns a new list, which is why a and b must still have one entry each afterwards.
    CESNRangeList joined = a.concat(b).concat(c);
    EXPECT_EQ(a.entries().size(), 1u);
    EXPECT_EQ(b.entries().size(), 1u);
    EXPECT_TRUE(joined.contains(0x45));
    EXPECT_TRUE(joined.contains(0x10));
    EXPECT_TRUE(joined.contains(0x30));
    // 31 is just past the one-value range 30..30; 3F and 50 lie just outside 40..4F. Joining must
    // not fill the gaps between ranges.
    EXPECT_FALSE(joined.contains(0x31));
    EXPECT_FALSE(joined.contains(0x3F));
    EXPECT_FALSE(joined.contains(0x50));
    Exported record(joined.exportRecord());
    // The pairs stand in joining order, not sorted by their low end.
    EXPECT_EQ(pairsOf(record.get()), (Ranges{{0x40, 0x4F}, {0x10, 0x1F}, {0x30, 0x30}}));
}

TEST(PropertySets, DuplicatesCollapseAndIdsExportAscendingAsSigned)
{
    CDLProperty dl(7);
    // merge() changes the object it is called on and can be chained, unlike concat() on range
    // lists. The id 7 goes in twice and comes out once.
    dl.merge(CDLProperty(3)).merge(CDLProperty(7));
    CDLPropSet dlSet(dl);
    Exported dlRecord(dlSet.exportRecord());
    EXPECT_EQ(idsOf(dlRecord.get()), (std::vector<uint32_t>{3, 7}));

    // Signed order: -1 comes before 5 and crosses as its 32 bits.
    CSPProperty sp(5);
    sp.merge(CSPProperty(-1));
    CSPPropSet spSet(sp);
    Exported spRecord(spSet.exportRecord());
    EXPECT_EQ(idsOf(spRecord.get()), (std::vector<uint32_t>{0xFFFFFFFF, 5}));
}

TEST(PropertySets, EmptySetsExportAsNull)
{
    EXPECT_EQ(CDLPropSet().exportRecord(), nullptr);
    // Wraps an empty property instead of using the default constructor; both ways must count as
    // empty and give no record, rather than one with zero entries.
    EXPECT_EQ(CSPPropSet(CSPProperty()).exportRecord(), nullptr);
    EXPECT_EQ(CBannedCmdSet().exportRecord(), nullptr);
    EXPECT_EQ(CBannedCmdSet(CBannedCmd()).exportRecord(), nullptr);
}

TEST(BannedCommands, OrderIsCommandThenSubsystemThenSubsystemCommand)
{
    CBannedCmd joined(10, 2, 0);
    // Merged out of order and with (10, 2, 0) twice, so four entries remain. Command 9 comes first
    // although its subsystem command is the highest, because later fields only break ties.
    joined.merge(CBannedCmd(10, 1, 5)).merge(CBannedCmd(9, 0, 0xFFFF)).merge(CBannedCmd(10, 2, 0));
    joined.merge(CBannedCmd(11)); // by its code alone: (11, 0, 0)
    CBannedCmdSet set(joined);
    Exported record(set.exportRecord());
    ASSERT_NE(record.get(), nullptr);
    std::vector<std::tuple<int, int, int>> got;
    for (uint32_t i = 0; i < record->nEntries; ++i) {
        got.emplace_back(record->entries[i].cmdCode, record->entries[i].subsysId, record->entries[i].subsysCmdCode);
    }
    EXPECT_EQ(got, (std::vector<std::tuple<int, int, int>>{{9, 0, 0xFFFF}, {10, 1, 5}, {10, 2, 0}, {11, 0, 0}}));
}

TEST(BannedCommands, KeyAndExportedBytesAreTheSameFourBytes)
{
    BannedCmd wide(0x1AB, 0x2CD, 0x3EF01); // only the low 8, 8 and 16 bits are kept
    EXPECT_EQ(wide, BannedCmd(0xAB, 0xCD, 0xEF01));
    // The code is the lowest byte, the subsystem the next, and the subsystem command the upper
    // half: AB, CD and EF01 give EF01CDAB.
    EXPECT_EQ(wide.key(), 0xEF01CDABu);
    Exported record(CBannedCmdSet(CBannedCmd(0x1AB, 0x2CD, 0x3EF01)).exportRecord());
    ASSERT_NE(record.get(), nullptr);
    ASSERT_EQ(record->nEntries, 1u);
    uint32_t bytes = 0;
    // The copy below reads exactly four bytes, so the record must have no padding.
    static_assert(sizeof(stDiagCmdDefine) == 4);
    std::memcpy(&bytes, &record->entries[0], 4);
    // Holds on a little-endian machine, where the record's first byte, the code, becomes the
    // lowest byte of the number.
    EXPECT_EQ(bytes, wide.key());
}

TEST(FlashProgrammers, LookupRefusesEveryValueOutOfRange)
{
    struct Case {
        uint32_t vekraType, devType, imgType;
    };
    // Each value needs its own check, because a bad one can still give an index inside the table.
    // Image type 6 of 1/1 would land on the first entry of device type 2, and 69/2/FFFFFFFF would
    // wrap around in 32 bits to entry 683 of 690.
    const Case outside[] = {{0, 1, 1},          {70, 1, 1}, {0xFFFFFFFF, 1, 1}, {1, 0, 1},          {1, 3, 1},
                            {1, 0xFFFFFFFF, 1}, {1, 1, 0},  {1, 1, 6},          {69, 2, 0xFFFFFFFF}};
    for (const auto& c : outside) {
        EXPECT_EQ(tableError([&] { CFlashPrgId::lookup(c.vekraType, c.devType, c.imgType); }), "FlashPrgId(1186)")
            << c.vekraType << "/" << c.devType << "/" << c.imgType;
    }
    // Inside the ranges it never throws, and the entries stand ten per chip family, five per
    // device type.
    size_t index = 0;
    for (uint32_t v = 1; v <= 69; ++v) {
        for (uint32_t d = 1; d <= 2; ++d) {
            // The index advances with the innermost loop, so it follows the table's layout: 2/1/3
            // is entry 10 + 0 + 2 = 12.
            for (uint32_t i = 1; i <= 5; ++i, ++index) {
                EXPECT_EQ(CFlashPrgId::lookup(v, d, i), ModelTables::flashProgrammers[index])
                    << v << "/" << d << "/" << i;
            }
        }
    }
}

TEST(FlashProgrammers, FileNameIdsAcrossTheFourBandsAndDescriptionIds)
{
    // Programmers 56 and 57 share the file names of 52 and 53, so from 58 on the ids run two
    // behind: 58 gives 2056 and 86 gives 2084.
    const std::pair<int32_t, uint32_t> names[] = {{0, 2000},  {51, 2051}, {52, 2052}, {53, 2053}, {55, 2055},
                                                  {56, 2052}, {57, 2053}, {58, 2056}, {86, 2084}};
    for (auto [programmer, id] : names) {
        EXPECT_EQ(CFlashPrgId::programmerNameId(programmer), id) << programmer;
    }
    std::set<uint32_t> all;
    for (int32_t p = 0; p < 87; ++p) {
        all.insert(CFlashPrgId::programmerNameId(p));
        EXPECT_EQ(CFlashPrgId::programmerDescId(p), 3000u + uint32_t(p));
    }
    // 87 programmers less two shared names make 85 ids; with 2000 and 2084 as the ends, every id
    // between them is used.
    EXPECT_EQ(all.size(), 85u);
    EXPECT_EQ(*all.begin(), 2000u);
    EXPECT_EQ(*all.rbegin(), 2084u);
    // The first number past the end and negative ones are refused by both functions, each with its
    // own text.
    for (int32_t p : {87, -1, 1000, INT32_MIN}) {
        EXPECT_EQ(tableError([&] { CFlashPrgId::programmerNameId(p); }), "FlashPrgId(1477)") << p;
        EXPECT_EQ(tableError([&] { CFlashPrgId::programmerDescId(p); }), "FlashPrgId(1773)") << p;
    }
}

// A module of the test's own: an address no module is loaded at.
HINSTANCE otherModule()
{
    // Static, so every call gives the same address; it serves only as a key that differs from
    // null.
    static char marker;
    return reinterpret_cast<HINSTANCE>(&marker);
}

TEST(FlashDefine, ExportCarriesTypesAndTheProgrammersFileName)
{
    auto [v, d, i] = findCombination(true);
    // findCombination() answers all zeros when nothing matches, so this stops the test before it
    // uses a meaningless combination.
    ASSERT_NE(v, 0u);
    CFlashDefine define(d, i);
    uint32_t nameId = define.fileNameId(v);
    EXPECT_EQ(nameId, CFlashPrgId::programmerNameId(CFlashPrgId::lookup(v, d, i)));
    auto text = platform::resources::findString(nullptr, nameId);
    ASSERT_TRUE(text);
    Exported record(define.exportRecord(v, nullptr));
    ASSERT_NE(record.get(), nullptr);
    EXPECT_EQ(record->devType, d);
    EXPECT_EQ(record->imgType, i);
    EXPECT_EQ(textOf(record->flashPrgName), *text);

    // A module without that string gives an empty name, not a null one.
    Exported bare(define.exportRecord(v, otherModule()));
    ASSERT_NE(bare.get(), nullptr);
    // Checked on the pointer itself, because both SysStringLen and textOf treat a null string as
    // empty and would hide the difference.
    ASSERT_NE(bare->flashPrgName, nullptr);
    EXPECT_EQ(SysStringLen(bare->flashPrgName), 0u);
}

TEST(FlashDefine, FileNameIsReadNarrowThroughTwoHundredFiftySixCharacters)
{
    auto [v, d, i] = findCombination(true);
    ASSERT_NE(v, 0u);
    CFlashDefine define(d, i);
    std::u16string longName(300, u'n');
    // It takes one byte in Windows-1252, so the narrow text has as many bytes as the name has
    // characters and the cut falls at the same place.
    longName[0] = u'\u00E9'; // a Windows-1252 character comes back as itself
    // Gives the test's own module a string under this id while the object is in scope.
    platform::resources::StringTable strings(otherModule(), {{define.fileNameId(v), longName}});
    Exported record(define.exportRecord(v, otherModule()));
    ASSERT_NE(record.get(), nullptr);
    // 256 characters include the terminator, so 255 of the 300 remain.
    EXPECT_EQ(textOf(record->flashPrgName), longName.substr(0, 255));
}

TEST(FlashDefine, CombinationWithoutProgrammerThrowsBeforeAllocating)
{
    auto [v, d, i] = findCombination(false);
    ASSERT_NE(v, 0u);
    CFlashDefine define(d, i);
    // The lookup succeeds here and the refusal comes from turning its answer into a file name;
    // device type 3 below already fails in the lookup, hence the other text.
    EXPECT_EQ(tableError([&] { define.exportRecord(v, nullptr); }), "FlashPrgId(1477)");
    EXPECT_EQ(tableError([&] { CFlashDefine(3, 1).exportRecord(1, nullptr); }), "FlashPrgId(1186)");
    // Nothing was taken from the allocator: the next allocation is the one allowed.
    Com::TaskMemFailureScope oneLeft(1);
    EXPECT_EQ(tableError([&] { define.exportRecord(v, nullptr); }), "FlashPrgId(1477)");
    // Succeeds only if the refused export did not use up the single allocation allowed.
    void* block = CoTaskMemAlloc(8);
    EXPECT_NE(block, nullptr);
    CoTaskMemFree(block);
}

TEST(TableException, KeepsTheLastPathComponentAndCutsItsText)
{
    struct Case {
        const char* path;
        uint32_t line;
        const char* file;
        std::string text;
    };
    const std::string longName(90, 'x');
    // A backslash, a slash and a drive colon all end the path part, and a null path gives an empty
    // name. In the last case only the text is cut to 79 characters; the file member keeps all 90.
    const Case cases[] = {
        {"C:\\work\\server\\MobileIdContainer", 191, "MobileIdContainer", "MobileIdContainer(191)"},
        {"/src/server/FlashPrgId", 1186, "FlashPrgId", "FlashPrgId(1186)"},
        {"D:FlashPrgId", 1477, "FlashPrgId", "FlashPrgId(1477)"},
        {"MobileIdContainer", 60, "MobileIdContainer", "MobileIdContainer(60)"},
        {nullptr, 7, "", "(7)"},
        {longName.c_str(), 4294967295u, longName.c_str(), longName.substr(0, 79)},
    };
    for (const auto& c : cases) {
        CExcpMobileIdContainer e(c.path, c.line);
        EXPECT_EQ(e.file, c.file);
        EXPECT_EQ(e.line, c.line);
        EXPECT_EQ(e.text(), c.text);
    }
    CExcpMobileIdContainer empty;
    EXPECT_EQ(empty.text(), "(0)");
    // 74 characters and the 5 of the line number make exactly the limit, so this catches a cut
    // that comes one character too early.
    std::string fits(74, 'y'); // with "(600)" exactly 79 characters: kept whole
    EXPECT_EQ(CExcpMobileIdContainer(fits.c_str(), 600).text(), fits + "(600)");
}

// Parts that write their name into a log when they die.
struct DeathLog {
    std::vector<std::string> names;
};
// Derives from the real part, so a row can own it like any other. The log is held by reference and
// must outlive the part.
template<class Part>
struct Logged : Part {
    template<class... Args>
    Logged(DeathLog& log, const char* name, Args&&... args) : Part(std::forward<Args>(args)...), log(log), name(name)
    {}
    // Relies on the part's virtual destructor: the row deletes through the base type, and the name
    // is written just before the base part itself goes.
    ~Logged() override { log.names.push_back(name); }
    DeathLog& log;
    const char* name;
};

TEST(MobileIdRow, DestroysItsPartsInOrderAndTheListLast)
{
    // Stands outside the inner block, so it is still there when the row's parts write to it.
    DeathLog log;
    {
        CMobileId row(5, 1005, 1, 1, new Logged<CESNRangeList>(log, "list"), new Logged<CSPPropSet>(log, "sp"),
                      new Logged<CDLPropSet>(log, "dl"), new Logged<CFlashDefine>(log, "flash", 1u, 1u),
                      new Logged<CBannedCmdSet>(log, "banned"));
        EXPECT_TRUE(log.names.empty());
        // The list is reference counted, and the row holds the only reference, so it dies with the
        // row.
        EXPECT_EQ(row.esnList().useCount(), 1);
    }
    // The reverse of the order in which the constructor takes the parts.
    EXPECT_EQ(log.names, (std::vector<std::string>{"banned", "flash", "dl", "sp", "list"}));
}

TEST(MobileIdRow, ExportsEachPartAndAnswersNullForEmptyOrMissingOnes)
{
    // The DL ids are given as 4, 2 and must export as 2, 4. No SP ids are given and makeRow adds
    // no banned commands, so those two exports answer null.
    std::unique_ptr<CMobileId> row(makeRow(9, {{0x100, 0x1FF}, {0x10, 0x1F}}, {4, 2}));
    EXPECT_TRUE(row->containsEsn(0x10));
    EXPECT_TRUE(row->containsEsn(0x1FF));
    EXPECT_FALSE(row->containsEsn(0x20));
    Exported esn(row->exportEsnList());
    EXPECT_EQ(pairsOf(esn.get()), (Ranges{{0x100, 0x1FF}, {0x10, 0x1F}}));
    Exported dl(row->exportDlProperties());
    EXPECT_EQ(idsOf(dl.get()), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(row->exportSpProperties(), nullptr);
    EXPECT_EQ(row->exportBannedCmds(), nullptr);

    // A row given no parts holds nothing to export, and its lookup is a null access.
    CMobileId bare(3, 1003, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(bare.exportEsnList(), nullptr);
    EXPECT_EQ(bare.exportSpProperties(), nullptr);
    EXPECT_EQ(bare.exportFlashDefine(nullptr), nullptr);
    EXPECT_THROW(bare.containsEsn(1), Lang::NullPointerException);
}

TEST(MobileIdRow, ExhaustedAllocatorGivesNullAndKeepsNothing)
{
    // Ranges, DL ids and SP ids are all given, because an empty set exports as null anyway and
    // would prove nothing about the allocator.
    std::unique_ptr<CMobileId> row(makeRow(9, {{1, 2}, {5, 6}}, {1, 2}, {3}));
    auto [v, d, i] = findCombination(true);
    ASSERT_NE(v, 0u);
    CFlashDefine define(d, i);
    // Made separately, since the row from makeRow has an empty banned set.
    CBannedCmdSet banned(CBannedCmd(1).merge(CBannedCmd(2, 3, 4)));
    // The cast to void* gives the different record types one signature, so a single loop can run
    // them all.
    const std::pair<const char*, std::function<void*()>> exports[] = {
        {"esn", [&] { return static_cast<void*>(row->exportEsnList()); }},
        {"dl", [&] { return static_cast<void*>(row->exportDlProperties()); }},
        {"sp", [&] { return static_cast<void*>(row->exportSpProperties()); }},
        {"banned", [&] { return static_cast<void*>(banned.exportRecord()); }},
    };
    for (const auto& [name, exportPart] : exports) {
        for (uint32_t successes : {0u, 1u}) {
            // With one allocation left, the header is had and the array is not: the header is
            // given back (a leak check of the sanitizer build sees it otherwise).
            Com::TaskMemFailureScope scope(successes);
            EXPECT_EQ(exportPart(), nullptr) << name << " with " << successes;
        }
    }
    Com::TaskMemFailureScope none(0);
    // This combination has a programmer, so null can only mean that memory ran out; a combination
    // without one would throw instead.
    EXPECT_EQ(define.exportRecord(v, nullptr), nullptr);
}

} // namespace RecordsTest_test
