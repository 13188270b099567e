// Trees of the older image layout built in code (the parser refuses "image"): their refusals,
// visits and completeness messages, the plans the legacy build makes of them, their listing,
// and a whole image written from one and read back by the disk tools.
#include "DefinitionTest.h"
#include "LegacyTree.h"
#include "ModelTest.h"

#include "ExtendedPartition.h"
#include "FileHandleAccess.h"
#include "PhysicalPartitionImage.h"

#include "testing/Thrown.h"

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace LegacyImageTest_test {

using namespace LegacyTree;
using DefinitionTest::utf8;

// Being 64 bits wide, it keeps the products below exact: 4 * 1024 * MiB is 4294967296, which 32
// bits would turn into 0.
constexpr uint64_t MiB = 1024 * 1024;

// The disk of the whole-image test: a primary with two files, an empty primary, and the
// extended primary whose three logical partitions hold a file, nothing, and a file.
const Node kDisk =
    physicalPartition(u"0", {primary(u"true", u"2048", u"0C", {file(u"a.bin", u"0"), file(u"b.bin", u"1024")}),
                             primary(u"false", u"4096", u"83"),
                             primary(u"False", u"1", u"5",
                                     {extended(u"8192", u"83", {file(u"c.bin", u"0")}), extended(u"4096", u"0b"),
                                      extended(u"16384", u"0x83", {file(u"d.bin", u"16")})})});

// What the store threw: "index: text", or "passed".
std::string refusal(const std::function<void()>& call)
{
    const ZelkTest::Thrown thrown = ZelkTest::thrown(call);
    if (thrown.nothing()) {
        return "passed";
    }
    // Only a CExcElemStore carries an index and a text. An exception of another type comes back as
    // "other: ..." and so fails the comparison with its own message instead of ending the whole
    // test.
    const auto* e = thrown.as<CExcElemStore>();
    return e ? std::to_string(e->m_typeIndex) + ": " + utf8(e->m_text) : "other: " + thrown.message();
}

TEST(LegacyElements, RefusalIndicesAndAcceptedValues)
{
    // One element of each kind serves all its rows, so the rows build on one another and the
    // checks after the loop see what they leave together. For example "1 " is refused as a number
    // and "7" is then accepted, so m_number ends as 7.
    CElemStoreImage image;
    CElemStorePhyPrtn physical;
    CElemStorePrimary primaryElement;
    CElemStoreExtended extendedElement;
    CElemStoreFile fileElement;
    // The index tells which kind of element refused: 1 image, 2 physical partition, 3 primary, 4
    // extended, 5 file. The text is the child's or attribute's name where the element does not
    // take that name, and the value where the name is known but the value is not accepted: "2:
    // label" against "2: 1 ". Names are matched without regard to case, as "NUMBER" and "FILE"
    // show.
    const struct {
        std::function<void()> call;
        std::string result;
    } rows[] = {
        {[&] { image.SetAttribute(u"version", u"1"); }, "1: version"},
        {[&] { image.AddChild(u"primary"); }, "1: primary"},
        {[&] { image.AddChild(u"Physical_Partition"); }, "passed"},
        {[&] { physical.AddChild(u"file"); }, "2: file"},
        {[&] { physical.SetAttribute(u"label", u"x"); }, "2: label"},
        {[&] { physical.SetAttribute(u"number", u"1 "); }, "2: 1 "},
        {[&] { physical.SetAttribute(u"NUMBER", u"7"); }, "passed"},
        {[&] { primaryElement.AddChild(u"physical_partition"); }, "3: physical_partition"},
        {[&] { primaryElement.SetAttribute(u"name", u"x"); }, "3: name"},
        {[&] { primaryElement.SetAttribute(u"bootable", u"yes"); }, "3: yes"},
        {[&] { primaryElement.SetAttribute(u"bootable", u"TRUE"); }, "passed"},
        {[&] { primaryElement.SetAttribute(u"readonly", u""); }, "3: "},
        {[&] { primaryElement.SetAttribute(u"order", u"0x1"); }, "3: 0x1"},
        {[&] { primaryElement.SetAttribute(u"type", u"1G"); }, "3: 1G"},
        // The table holds one byte of type.
        {[&] { primaryElement.SetAttribute(u"type", u"100"); }, "3: 100"},
        {[&] { primaryElement.SetAttribute(u"label", u"anything"); }, "passed"},
        {[&] { extendedElement.AddChild(u"extended"); }, "4: extended"},
        {[&] { extendedElement.SetAttribute(u"bootable", u"true"); }, "4: bootable"},
        {[&] { extendedElement.SetAttribute(u"readonly", u"1"); }, "4: 1"},
        {[&] { extendedElement.SetAttribute(u"size", u"x"); }, "4: x"},
        {[&] { extendedElement.SetAttribute(u"type", u"1ff"); }, "4: 1ff"},
        {[&] { extendedElement.SetAttribute(u"Label", u""); }, "passed"},
        {[&] { extendedElement.AddChild(u"FILE"); }, "passed"},
        {[&] { fileElement.AddChild(u"file"); }, "5: file"},
        {[&] { fileElement.SetAttribute(u"size", u"1"); }, "5: size"},
        {[&] { fileElement.SetAttribute(u"offset", u"-"); }, "5: -"},
        {[&] { fileElement.SetAttribute(u"appsbin", u"whatever"); }, "passed"},
        {[&] { fileElement.SetAttribute(u"name", u"a/b.bin"); }, "passed"},
    };
    // The lambdas hold references and run only here, in the order of the table; building the table
    // changes no element.
    for (const auto& row : rows) {
        EXPECT_EQ(refusal(row.call), row.result);
    }
    EXPECT_EQ(image.m_physicalPartitions.size(), 1u);
    EXPECT_EQ(physical.m_number, 7u);
    EXPECT_TRUE(physical.m_numberSet);
    EXPECT_TRUE(primaryElement.m_bootable);
    // A refused value must leave its set flag off, or the attribute would later pass as given. The
    // type was tried twice: "1G" is not a number, and "100" in base 16 is 256, one more than a
    // byte holds.
    EXPECT_FALSE(primaryElement.m_readonlySet || primaryElement.m_orderSet || primaryElement.m_typeSet);
    EXPECT_EQ(extendedElement.m_files.size(), 1u);
    EXPECT_EQ(fileElement.m_name, u"a/b.bin"); // a text, kept as written
    EXPECT_FALSE(fileElement.m_offsetSet);

    // The type is base 16, with or without "0x"; an empty value reads 0.
    const struct {
        std::u16string text;
        uint32_t type;
    } types[] = {{u"0C", 12}, {u"0x83", 131}, {u"ff", 255}, {u"5", 5}, {u"", 0}};
    for (const auto& t : types) {
        CElemStoreExtended element;
        element.SetAttribute(u"type", t.text);
        EXPECT_EQ(element.m_type, t.type) << utf8(t.text);
        // The flag has to be checked beside the value: an empty text gives type 0, and 0 alone
        // would not tell a type given as empty from one that was never given.
        EXPECT_TRUE(element.m_typeSet);
    }
}

// Records the visits as lines.
class RecordingVisitor : public CElemStoreVisitorBase {
public:
    void VisitImage(bool inUse, int32_t depth) override { add(depth, "image " + flag(inUse)); }
    void VisitPhysicalPartition(bool numberSet, uint32_t number, int32_t depth) override
    {
        add(depth, "physical_partition " + flag(numberSet) + " " + std::to_string(number));
    }
    void VisitPrimary(bool bootable, bool bootableSet, uint32_t order, bool orderSet, bool readonly, bool readonlySet,
                      uint32_t size, bool sizeSet, uint32_t type, bool typeSet, int32_t depth) override
    {
        // Each value is followed by its own set flag, + or -. So "primary ++ 1+ -- 2048+ 12+"
        // reads: bootable and given, order 1 given, readonly false and not given, size 2048 given,
        // type 12 given. A default prints as "0-" and a zero that was given as "0+".
        add(depth, "primary " + flag(bootable) + flag(bootableSet) + " " + std::to_string(order) + flag(orderSet) +
                       " " + flag(readonly) + flag(readonlySet) + " " + std::to_string(size) + flag(sizeSet) + " " +
                       std::to_string(type) + flag(typeSet));
    }
    void VisitExtended(uint32_t order, bool orderSet, bool readonly, bool readonlySet, uint32_t size, bool sizeSet,
                       uint32_t type, bool typeSet, int32_t depth) override
    {
        add(depth, "extended " + std::to_string(order) + flag(orderSet) + " " + flag(readonly) + flag(readonlySet) +
                       " " + std::to_string(size) + flag(sizeSet) + " " + std::to_string(type) + flag(typeSet));
    }
    void VisitFile(Lang::String name, bool nameSet, uint32_t offset, bool offsetSet, int32_t depth) override
    {
        add(depth, "file " + utf8(name) + flag(nameSet) + " " + std::to_string(offset) + flag(offsetSet));
    }
    // The raw elements are kept by name alone. That is enough here: the tests compare the whole
    // list of lines, so a visit that does not belong to an image tree shows up as an extra line.
    void VisitData(bool, int32_t depth) override { add(depth, "data"); }
    void VisitProgram(bool, bool, bool, bool, int32_t depth) override { add(depth, "program"); }
    void VisitPatch(bool, bool, bool, bool, bool, int32_t depth) override { add(depth, "patch"); }
    // This call passes no depth, so its line gets no dots.
    void VisitText(const Lang::String& line) override { lines.push_back("text " + utf8(line)); }
    void VisitZeroOut(bool, bool, bool, int32_t depth) override { add(depth, "zeroout"); }

    std::vector<std::string> lines;

private:
    static std::string flag(bool value) { return value ? "+" : "-"; }
    // One dot stands for each level, which lets a flat list of lines show the shape of the tree.
    void add(int32_t depth, const std::string& line) { lines.push_back(std::string(size_t(depth), '.') + line); }
};

TEST(LegacyElements, VisitsInTreeOrderAndSortKeepsIt)
{
    CElemStoreRoot root;
    makeImage(root, {kDisk, physicalPartition(u"3", {})});
    RecordingVisitor visitor;
    // The root is visited at depth 0 and adds no line of its own, so the image begins with one
    // dot. The physical partition numbered 3 has no children and is still visited.
    root.Visit(visitor, 0);
    const std::vector<std::string> expected = {
        ".image +",
        "..physical_partition + 0",
        "...primary ++ 1+ -- 2048+ 12+",
        "....file a.bin+ 0+",
        "....file b.bin+ 1024+",
        "...primary -+ 1+ -- 4096+ 131+",
        "...primary -+ 1+ -- 1+ 5+",
        "....extended 1+ -- 8192+ 131+",
        ".....file c.bin+ 0+",
        "....extended 1+ -- 4096+ 11+",
        "....extended 1+ -- 16384+ 131+",
        ".....file d.bin+ 16+",
        "..physical_partition + 3",
    };
    EXPECT_EQ(visitor.lines, expected);
    // The primaries and the extended partitions here all have order 1, so a sort by order finds
    // only equals and must leave them in document order. The lines are cleared before the second
    // visit, which would otherwise be appended to the first.
    root.Sort();
    visitor.lines.clear();
    root.Visit(visitor, 0);
    EXPECT_EQ(visitor.lines, expected);
    // A primary visits its files before its extended partitions, whatever the document order.
    CElemStorePrimary mixed;
    // The extended partition is added before the file on purpose: the expected lines have them the
    // other way round. The primary is visited at depth 0 here, so it has no dot, and its
    // attributes were never given, so each flag is -.
    fill(mixed, extended(u"1", u"83"));
    fill(mixed, file(u"f", u"0"));
    visitor.lines.clear();
    mixed.Visit(visitor, 0);
    EXPECT_EQ(visitor.lines,
              (std::vector<std::string>{"primary -- 0- -- 0- 0-", ".file f+ 0+", ".extended 1+ -- 1+ 131+"}));
}

// The completeness check over a tree: its message, or "passed".
std::string check(const std::vector<Node>& physicalPartitions, bool inUse = true)
{
    CElemStoreRoot root;
    makeImage(root, physicalPartitions);
    // The flag is overwritten after the tree has been filled, so that even the complete kDisk can
    // be checked with an image that is not in use.
    root.m_image.m_inUse = inUse;
    CElemStoreVisitorCheck visitor;
    // The visitor reports by throwing, so the visit stops at the first gap and one message comes
    // back for each tree. Only CExVisitor is caught; an exception of another type fails the test.
    try {
        root.Visit(visitor, 0);
    } catch (const CExVisitor& e) {
        return utf8(e.m_message);
    }
    return "passed";
}

TEST(LegacyElements, CompletenessMessagesOnIncompleteTrees)
{
    const Node bare = {u"primary", {}, {}};
    // The node is taken by value, so full and ext stay complete for the rows that follow. The name
    // is compared exactly here and has to be spelled as the tree spells it.
    const auto without = [](Node node, const std::u16string& name) {
        std::erase_if(node.attributes, [&](const auto& attribute) { return attribute.first == name; });
        return node;
    };
    const Node full = primary(u"true", u"10", u"83");
    const Node ext = extended(u"10", u"83");
    // A tree with several gaps shows which is looked for first: the bare primary lacks everything
    // and is reported for bootable. In the last row the file's name is empty but was given, so it
    // counts as set and the missing offset is reported instead. An image without physical
    // partitions passes.
    const struct {
        std::vector<Node> tree;
        bool inUse;
        std::string message;
    } rows[] = {
        {{kDisk}, true, "passed"},
        {{}, true, "passed"},
        {{kDisk}, false, "image element not initialized"},
        {{{u"physical_partition", {}, {}}}, true, "physical_partition / number not set"},
        {{physicalPartition(u"0", {bare})}, true, "primary / bootable not set"},
        {{physicalPartition(u"0", {without(full, u"order")})}, true, "primary / order not set"},
        {{physicalPartition(u"0", {without(full, u"size")})}, true, "primary / size not set"},
        {{physicalPartition(u"0", {without(full, u"type")})}, true, "primary / type not set"},
        // Readonly is optional; an incomplete later primary is found after the complete ones.
        {{physicalPartition(u"0", {full, without(full, u"bootable")})}, true, "primary / bootable not set"},
        {{physicalPartition(u"0", {primary(u"true", u"1", u"5", {without(ext, u"order")})})},
         true,
         "extended / order not set"},
        {{physicalPartition(u"0", {primary(u"true", u"1", u"5", {without(ext, u"size")})})},
         true,
         "extended / size not set"},
        {{physicalPartition(u"0", {primary(u"true", u"1", u"5", {without(ext, u"type")})})},
         true,
         "extended / type not set"},
        {{physicalPartition(u"0", {primary(u"true", u"1", u"83", {{u"file", {{u"offset", u"0"}}, {}}})})},
         true,
         "file / name not set"},
        {{physicalPartition(
             u"0", {primary(u"true", u"1", u"5", {extended(u"1", u"83", {{u"file", {{u"name", u""}}, {}}})})})},
         true,
         "file / offset not set"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(check(row.tree, row.inUse), row.message);
    }
}

std::vector<std::u16string> listing(CPhysicalPartition& partition)
{
    ModelTest::RecordingSink sink;
    partition.Dump(sink);
    return sink.lines;
}

TEST(LegacyBuild, TheListingOfTheDiskAfterTheFixUps)
{
    auto plan = build({kDisk, physicalPartition(u"2", {primary(u"false", u"8", u"83")})});
    ASSERT_EQ(plan.size(), 2u);
    CPhysicalPartition& disk = *plan[0];
    EXPECT_EQ(disk.GetNumber(), 0);
    EXPECT_EQ(plan[1]->GetNumber(), 2);
    // MBR, the two-file region, three EBRs, two logical file regions; empty slots count nothing.
    EXPECT_EQ(disk.GetOperationCount(), 7);
    EXPECT_EQ(plan[1]->GetOperationCount(), 1);

    // 256 MiB in sectors of 512 bytes is 524288, or 0x80000.
    const uint32_t sectors = 256 * MiB / 512;
    // The three fix-ups go in this order because the links need the final sizes. The extended
    // primary, declared with 1 sector, starts at 0x1801 and ends up with 0x80000 - 0x1801 =
    // 0x7e7ff. The last logical partition grows from 16384 sectors to 0x7b7fc, and the link to it
    // then covers 0x7b7fd, that size and its EBR.
    disk.FitLastPartition(sectors);
    disk.SetExtendedSize(sectors);
    disk.LinkExtendedTables();
    // The EBRs lie together at 0x1801 to 0x1803, with the logical data after them. An EBR's first
    // entry counts from that EBR: 0x1802 + 0x2002 = 0x3804. Its second entry, the link, counts
    // from the start of the extended partition: 0x1801 + 2 = 0x1803. The bytes shown for a file
    // are the declared size of its region, so a.bin and b.bin both show 2048 * 512 = 1048576, and
    // d.bin shows 16384 * 512 although its table entry has grown.
    EXPECT_EQ(listing(disk), (std::vector<std::u16string>{
                                 u"0x00000000 = MBR",
                                 u"  entry: boot 1, type 0x0c, start block 0x00000001, size 0x00000800",
                                 u"  entry: boot 0, type 0x83, start block 0x00000801, size 0x00001000",
                                 u"  entry: boot 0, type 0x05, start block 0x00001801, size 0x0007e7ff",
                                 u"0x00000001 = file start+offset [1048576 bytes], name a.bin [starting block 0]",
                                 u"0x00000401 = file start+offset [1048576 bytes], name b.bin [starting block 0]",
                                 u"0x00000801 = allocated by prtn table",
                                 u"0x00001801 = EBR",
                                 u"  entry: boot 0, type 0x83, start block 0x00000003, size 0x00002000",
                                 u"  entry: boot 0, type 0x05, start block 0x00000001, size 0x00001001",
                                 u"0x00001802 = EBR",
                                 u"  entry: boot 0, type 0x0b, start block 0x00002002, size 0x00001000",
                                 u"  entry: boot 0, type 0x05, start block 0x00000002, size 0x0007b7fd",
                                 u"0x00001803 = EBR",
                                 u"  entry: boot 0, type 0x83, start block 0x00003001, size 0x0007b7fc",
                                 u"  entry: boot 0, type 0x00, start block 0x00000000, size 0x00000000",
                                 u"0x00001804 = file start+offset [4194304 bytes], name c.bin [starting block 0]",
                                 u"0x00003804 = allocated by prtn table",
                                 u"0x00004814 = file start+offset [8388608 bytes], name d.bin [starting block 0]",
                             }))
        << ModelTest::show(listing(disk));
    // The raw lists stay empty, and the patches of a patch file list around the sections.
    plan[1]->m_filePatches.push_back(std::make_unique<CRawPatch>(1, u"f.bin", 2, u"3", u"w", u"4"));
    // The number, size and texts differ in each patch, so the lines below also show which argument
    // lands in which place. File patches are listed before the sections and device patches after
    // them.
    plan[1]->m_devicePatches.push_back(std::make_unique<CRawPatch>(5, u"DISK", 6, u"7", u"v", u"8"));
    // The fix-ups ran on the first partition only, so this entry keeps its declared 8 sectors.
    EXPECT_EQ(listing(*plan[1]),
              (std::vector<std::u16string>{u"file = f.bin, comment = \"w\"", u"  offset 1, size 2, start 3, value 4",
                                           u"0x00000000 = MBR",
                                           u"  entry: boot 0, type 0x83, start block 0x00000001, size 0x00000008",
                                           u"0x00000001 = allocated by prtn table", u"file = DISK, comment = \"v\"",
                                           u"  offset 5, size 6, start 7, value 8"}));
}

TEST(LegacyBuild, SizesOfFourGiBAndMoreAreNotWrapped)
{
    // 8388608 sectors are 4 GiB: the next region starts past them, not inside.
    auto plan =
        build({physicalPartition(u"0", {primary(u"false", u"8388608", u"83"), primary(u"false", u"4294967295", u"83"),
                                        primary(u"false", u"1", u"83")})});
    ASSERT_EQ(plan.size(), 1u);
    const std::vector<CSpaceDef>& regions = plan[0]->m_allocator.GetRegions();
    // The MBR's region of 512 bytes comes first, then one region for each primary.
    ASSERT_EQ(regions.size(), 4u);
    EXPECT_EQ(regions[1].size, 4 * 1024 * MiB);
    EXPECT_EQ(regions[2].start, 512 + 4 * 1024 * MiB);
    EXPECT_EQ(regions[2].size, uint64_t(0xFFFFFFFF) * 512);
    // The third region shows that the running sum stays 64 bits wide: it adds both large sizes to
    // the 512 bytes of the MBR.
    EXPECT_EQ(regions[3].start, 512 + 4 * 1024 * MiB + uint64_t(0xFFFFFFFF) * 512);
    EXPECT_EQ(listing(*plan[0])[2], u"  entry: boot 0, type 0x83, start block 0x00800001, size 0xffffffff");
}

TEST(LegacyBuild, WhatIsRefusedLeavesThePlanAsItWas)
{
    std::vector<std::unique_ptr<CPhysicalPartition>> plan;
    CElemStoreRoot raw;
    raw.m_kind = CElemStoreRoot::KindData;
    raw.m_raw.m_inUse = true;
    // A build appends to the plan. This first partition, made from a raw root, is there so that
    // the refusals below have something they must leave alone.
    raw.Build(plan);
    ASSERT_EQ(plan.size(), 1u);

    // Files beside extended partitions would be lost: the whole build is refused.
    CElemStoreRoot root;
    // kDisk is sound and comes first, the refused partition second. The plan still holding one
    // entry afterwards shows that the sound one was not added before the refusal.
    makeImage(root, {kDisk, physicalPartition(
                                u"1", {primary(u"true", u"1", u"5", {file(u"x", u"0"), extended(u"1", u"83")})})});
    EXPECT_EQ(refusal([&] { root.Build(plan); }), "3: file and extended");
    EXPECT_EQ(plan.size(), 1u);

    // A root without a kind, or of the build contents, builds nothing.
    CElemStoreRoot none;
    EXPECT_EQ(refusal([&] { none.Build(plan); }), "0: Build");
    EXPECT_EQ(plan.size(), 1u);

    // Two builds into one plan: each partition's entries are made relative once.
    CElemStoreRoot twice;
    makeImage(twice, {kDisk});
    // The same tree is built twice, so a build must leave the tree's values as it found them and
    // must not touch the partitions already in the plan. Entry 0 is the raw one, hence the
    // comparison of 1 and 2.
    twice.Build(plan);
    twice.Build(plan);
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(listing(*plan[1]), listing(*plan[2]));
    EXPECT_EQ(listing(*plan[1])[8], u"  entry: boot 0, type 0x83, start block 0x00000003, size 0x00002000");
}

// A disk tool's output; they live in the system folders.
std::string tool(const std::string& command)
{
    return ModelTest::run("PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " 2>&1");
}

TEST(LegacyBuild, AWholeImageReadBackByTheDiskTools)
{
    if (!tool("command -v sfdisk && command -v fdisk && echo found").ends_with("found\n")) {
        GTEST_SKIP() << "sfdisk and fdisk are not installed (scripts/deps.sh installs them)";
    }
    ModelTest::Folder folder;
    // The sectors follow from the layout: b.bin at 1 + 1024, c.bin at 6145 + 3 EBRs, d.bin at
    // 18436 + 16. No size is a multiple of 512, so each file ends inside a sector. a.bin must stay
    // below 1024 * 512 = 524288 bytes, or it would run into b.bin.
    const struct {
        std::string name;
        size_t size;
        uint64_t sector; // where it lands
    } files[] = {
        {"a.bin", 400000, 1}, {"b.bin", 100001, 1025}, {"c.bin", MiB + 1, 6148}, {"d.bin", 3 * MiB + 7, 18452}};
    uint32_t seed = 11;
    for (const auto& f : files) {
        // Each file gets its own seed, so two files written in each other's place would fail the
        // comparison of sums.
        folder.write("in/" + f.name, ModelTest::pattern(f.size, seed++));
    }
    folder.write("disk.img", "");
    const uint64_t size = 256 * MiB;
    // The file must exist before the open below, which uses OPEN_EXISTING. Extending the empty
    // file gives it the full length, and what is never written reads as zeros.
    ASSERT_EQ(::truncate(folder.native("disk.img").c_str(), int64_t(size)), 0);

    auto plan = build({kDisk});
    ASSERT_EQ(plan.size(), 1u);
    CPhysicalPartition& disk = *plan[0];
    const uint32_t sectors = uint32_t(size / 512);
    disk.FitLastPartition(sectors);
    disk.SetExtendedSize(sectors);
    disk.LinkExtendedTables();
    ModelTest::RecordingParams context({folder.windows("in/")}, int64_t(size));
    context.quietWrites = true;
    CFileHandleAccess device;
    ASSERT_TRUE(
        device.Open(folder.windows("disk.img"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED));
    ASSERT_TRUE(disk.Write(device, context)) << ModelTest::show(context.lines);
    // Each counted operation must report exactly one step: 7 for this disk, as in the listing
    // test.
    EXPECT_EQ(std::count(context.lines.begin(), context.lines.end(), u"step"), disk.GetOperationCount());
    // Allocation order: the MBR, the first primary's files, the EBRs, then the logical files.
    std::vector<std::u16string> order;
    for (const auto& line : context.lines) {
        if (line.starts_with(u"text: Begin ") || line.starts_with(u"text: Writing file")) {
            // Drops the leading "text: ", which is 6 characters long.
            order.push_back(line.substr(6));
        }
    }
    EXPECT_EQ(order,
              (std::vector<std::u16string>{
                  u"Begin MBR at 0x0000000000000000", u"Writing file \"a.bin\" to file partition at 0x0000000000000200",
                  u"Writing file \"b.bin\" to file partition at 0x0000000000080200", u"Begin EBR at 0x0000000000300200",
                  u"Begin EBR at 0x0000000000300400", u"Begin EBR at 0x0000000000300600",
                  u"Writing file \"c.bin\" to file partition at 0x0000000000300800",
                  u"Writing file \"d.bin\" to file partition at 0x0000000000902800"}));

    const std::string path = folder.native("disk.img");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // An unchanged length shows that no write went past the end of the disk.
    EXPECT_EQ(uint64_t(status.st_size), size);
    for (const auto& f : files) {
        // Only the file's own bytes are compared, read from the image at its sector. a.bin fills
        // 781 sectors and 128 bytes of the next; the rest of that sector is not looked at.
        EXPECT_EQ(ModelTest::md5sumOf(path, f.sector * 512, f.size),
                  ModelTest::md5sumOf(folder.native("in/" + f.name), 0, f.size))
            << f.name;
    }

    const std::string dump = tool("sfdisk --dump '" + path + "'");
    // The tool prints starts counted from the beginning of the disk, so these lines hold only if
    // it could follow the chain of EBRs: 6145 + 3 = 6148, 6146 + 8194 = 14340 and 6147 + 12289 =
    // 18436.
    const char* const expected[] = {
        "label: dos\n",
        "label-id: 0xfffffffe\n",
        "1 : start= +1, size= +2048, type=c, bootable\n",
        "2 : start= +2049, size= +4096, type=83\n",
        "3 : start= +6145, size= +518143, type=5\n",
        "5 : start= +6148, size= +8192, type=83\n",
        "6 : start= +14340, size= +4096, type=b\n",
        "7 : start= +18436, size= +505852, type=83\n",
    };
    for (const char* line : expected) {
        EXPECT_TRUE(boost::regex_search(dump, boost::regex(line))) << line << "\n" << dump;
    }
    // The MBR's fourth slot is empty and logical partitions are numbered from 5, so three of them
    // end at 7. A partition 8 would mean that the last EBR still links onward.
    EXPECT_FALSE(boost::regex_search(dump, boost::regex("(4|8) : start"))) << dump;

    const std::string list = tool("fdisk -l '" + path + "'");
    // Here the end sector is printed too, start + size - 1: 6148 + 8192 - 1 = 14339. Both the
    // extended partition and the last logical one end at 524287, the last sector of the disk. The
    // escaped star is the boot mark.
    const char* const rows[] = {
        "Disk identifier: 0xfffffffe",
        "img1 +\\* +1 +2048 +2048 +1M +c ",
        "img2 +2049 +6144 +4096 +2M +83 ",
        "img3 +6145 +524287 +518143 +253M +5 ",
        "img5 +6148 +14339 +8192 +4M +83 ",
        "img6 +14340 +18435 +4096 +2M +b ",
        "img7 +18436 +524287 +505852 +247M +83 ",
    };
    for (const char* row : rows) {
        EXPECT_TRUE(boost::regex_search(list, boost::regex(row))) << row << "\n" << list;
    }
}

} // namespace LegacyImageTest_test
