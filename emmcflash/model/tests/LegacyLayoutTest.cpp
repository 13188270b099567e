// The older image layout's pieces: the space allocator, the table sectors as written, and the
// fix-ups that complete the MBR and the EBR chain.
#include "ModelTest.h"

#include "EBRParams.h"
#include "EmptyPartition.h"
#include "ExtendedPartition.h"
#include "FileHandleAccess.h"
#include "FilePartition.h"
#include "PhysicalPartitionImage.h"
#include "PrimaryPartition.h"
#include "SpaceAllocator.h"
#include "WritePartitionTableSector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace LegacyLayoutTest_test {

// Checks where regions are placed, the exact bytes and report lines of partition table sectors,
// and the corrections made to entries afterwards, then runs these steps together over one
// hand-built chain. The allocator and the sector writer take byte offsets while table entries
// count 512-byte sectors, so values are divided or multiplied by 512 wherever the two meet. In the
// chain tests the order is to allocate regions, make entries relative, fit the last partition and
// then link the EBRs, because a link's size comes from the data entry of the next EBR.
constexpr uint64_t GiB = 1024 * 1024 * 1024;

TEST(SpaceAllocator, Rows)
{
    // One section serves every row, as its address is merely compared with what the allocator
    // recorded.
    CEmptyPartition section;
    const struct {
        uint64_t position; // reached by a first region of that size
        uint64_t size;
        bool align;
        // start is what Allocate returns and next is the position afterwards, rounded up to a
        // multiple of 512: 512 + 1000 = 1512 becomes 1536, while 512 + 512 = 1024 stays. A size of
        // 0 leaves the position alone, so the following region would share its start.
        uint64_t start, next;
    } rows[] = {
        {512, 1000, false, 512, 1536},
        {512, 0, false, 512, 512},
        {512, 512, false, 512, 1024},
        {512, 1, false, 512, 1024},
        // Alignment 0 (never set): an aligned region starts where it is.
        {1536, 100, true, 1536, 2048},
        // 4 GiB and more move the position by the whole size.
        {512, 4 * GiB, false, 512, 4 * GiB + 512},
        {512, 4 * GiB + 1, false, 512, 4 * GiB + 1024},
        {4 * GiB, uint64_t(0xFFFFFFFF) * 512, false, 4 * GiB, 4 * GiB + uint64_t(0xFFFFFFFF) * 512},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.position << " + " << row.size);
        CSpaceAllocator allocator;
        // A region without a section is still recorded, which is why two regions are expected
        // below and the one under test has index 1.
        EXPECT_EQ(allocator.Allocate(row.position, nullptr, false), 0u);
        // Fatal on mismatch, because the expected start and next of the row hold only from this
        // position.
        ASSERT_EQ(allocator.GetPosition(), row.position);
        EXPECT_EQ(allocator.Allocate(row.size, &section, row.align), row.start);
        // The rows around 4 GiB would fail here if the size were cut to 32 bits: 4 GiB + 1 would
        // then advance by a single sector.
        EXPECT_EQ(allocator.GetPosition(), row.next);
        EXPECT_EQ(allocator.GetAlignment(), 0u);
        ASSERT_EQ(allocator.GetRegions().size(), 2u);
        EXPECT_EQ(allocator.GetRegions()[1].start, row.start);
        // The recorded size is the one asked for, not the rounded one: 1000 stays 1000 although
        // the position moved by 1024.
        EXPECT_EQ(allocator.GetRegions()[1].size, row.size);
        EXPECT_EQ(allocator.GetRegions()[1].section, &section);
    }
}

// The sectors and report lines of one table.
class TableSector : public ::testing::Test {
protected:
    // Filled with 0xEE rather than zeros, so that a byte written as zero can be told from one
    // never touched.
    void SetUp() override { folder.write("disk.img", std::string(4096, '\xEE')); }

    // Opens the existing image anew for each call and returns the writer's answer. The report
    // lines gather in context, which lives as long as the test, so a second call in the same test
    // would append to them.
    bool write(const std::vector<CPrtnElement>& entries, uint64_t offset, bool ebr)
    {
        CFileHandleAccess device;
        EXPECT_TRUE(device.Open(folder.windows("disk.img"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED));
        return WritePartitionTableSector(entries, context, device, offset, ebr);
    }

    ModelTest::Folder folder;
    ModelTest::RecordingParams context;
};

// The bytes of an entry: status, no CHS, the type, no CHS, first sector and size little-endian.
std::string entryBytes(uint8_t status, uint8_t type, uint32_t first, uint32_t size)
{
    // Starts as 16 zero bytes, so the two CHS fields at 1 to 3 and 5 to 7 need no further work.
    std::string bytes(16, '\0');
    bytes[0] = char(status);
    bytes[4] = char(type);
    for (int i = 0; i < 4; ++i) {
        // Each turn takes the next higher byte: 0x12345678 is stored as 78 56 34 12.
        bytes[size_t(8 + i)] = char(first >> (8 * i));
        bytes[size_t(12 + i)] = char(size >> (8 * i));
    }
    return bytes;
}

TEST_F(TableSector, AnMbrByteForByte)
{
    // Three entries leave the fourth slot zero. The large values have their top bit set, which
    // would show a signed conversion or a swapped byte order.
    const std::vector<CPrtnElement> entries = {
        {true, 0x0C, 1, 2048}, {false, 0x83, 0x12345678, 0x9ABCDEF0}, {false, 5, 6145, 0xFFFFFFFF}};
    ASSERT_TRUE(write(entries, 1024, false));
    std::string expected(512, '\0');
    // The disk signature sits just before the entries and is little-endian, so these bytes are
    // reported as 0xfffffffe.
    expected.replace(440, 4, "\xFE\xFF\xFF\xFF");
    // Entries start at 446 and take 16 bytes each. With the table at byte 1024 the first lies at
    // 1024 + 446 = 1470, the 0x5be of the report.
    expected.replace(446, 16, entryBytes(0x80, 0x0C, 1, 2048));
    expected.replace(462, 16, entryBytes(0, 0x83, 0x12345678, 0x9ABCDEF0));
    expected.replace(478, 16, entryBytes(0, 5, 6145, 0xFFFFFFFF));
    expected.replace(510, 2, "\x55\xAA");
    const std::string disk = folder.read("disk.img");
    EXPECT_EQ(disk.substr(1024, 512), expected);
    // Nothing around it changed.
    EXPECT_EQ(disk.substr(0, 1024) + disk.substr(1536), std::string(4096 - 512, '\xEE'));
    EXPECT_EQ(context.lines,
              (std::vector<std::u16string>{
                  u"text: Begin MBR at 0x0000000000000400",
                  u"text: prtn 0 at 0x00000000000005be: bootable 0x80, type 0x0c, 1st sect 0x00000001, size 0x00000800",
                  u"text: prtn 1 at 0x00000000000005ce: bootable 0x00, type 0x83, 1st sect 0x12345678, size 0x9abcdef0",
                  u"text: prtn 2 at 0x00000000000005de: bootable 0x00, type 0x05, 1st sect 0x00001801, size 0xffffffff",
                  u"text: MBR disk signature 0xfffffffe, signature bytes 0x55 0xaa"}))
        << ModelTest::show(context.lines);
}

TEST_F(TableSector, AnEbrWithFiveEntriesWritesFour)
{
    std::vector<CPrtnElement> entries;
    for (uint8_t i = 1; i <= 5; ++i) {
        // The fifth entry alone is bootable. Four entries end at 446 + 64 = 510, so a fifth would
        // overwrite the closing 0x55 0xAA.
        entries.push_back({i == 5, uint8_t(0x80 + i), i * 0x01010101u, i * 0x10u});
    }
    ASSERT_TRUE(write(entries, 0, true));
    // Bytes 440 to 443 stay zero here: an EBR gets no disk signature, unlike the MBR.
    std::string expected(512, '\0');
    for (uint8_t i = 1; i <= 4; ++i) {
        expected.replace(446 + 16 * size_t(i - 1), 16, entryBytes(0, uint8_t(0x80 + i), i * 0x01010101u, i * 0x10u));
    }
    expected.replace(510, 2, "\x55\xAA");
    EXPECT_EQ(folder.read("disk.img").substr(0, 512), expected);
    // One opening line, four entries and the signature line; the dropped fifth entry is not
    // reported. The size is checked fatally before index 4 is read.
    ASSERT_EQ(context.lines.size(), 6u) << ModelTest::show(context.lines);
    EXPECT_EQ(context.lines.front(), u"text: Begin EBR at 0x0000000000000000");
    EXPECT_EQ(context.lines[4],
              u"text: prtn 3 at 0x00000000000001ee: bootable 0x00, type 0x84, 1st sect 0x04040404, size 0x00000040");
    EXPECT_EQ(context.lines.back(), u"text: EBR signature bytes 0x55 0xaa");
}

TEST_F(TableSector, AnEmptyTableAndAWriteThatFails)
{
    // Written to the second sector, so the first keeps its 0xEE fill for the read-only check at
    // the end of this test.
    ASSERT_TRUE(write({}, 512, true));
    std::string expected(512, '\0');
    expected.replace(510, 2, "\x55\xAA");
    EXPECT_EQ(folder.read("disk.img").substr(512, 512), expected);

    // A device that takes no byte: the sector is not written, and the answer says so.
    CFileHandleAccess full;
    // On Linux this device can be opened for writing but fails each write with "no space left", so
    // the failure comes from the write and not from the open.
    ASSERT_TRUE(full.Open(u"/dev/full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED));
    EXPECT_FALSE(WriteSector(0, ComposePartitionTableSector({}, false), full));
    // A handle opened for reading only.
    CFileHandleAccess readOnly;
    ASSERT_TRUE(
        readOnly.Open(folder.windows("disk.img"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED));
    EXPECT_FALSE(WriteSector(0, ComposePartitionTableSector({}, false), readOnly));
    EXPECT_EQ(folder.read("disk.img").substr(0, 512), std::string(512, '\xEE'));
}

// The entries of a table, as "type/first/size" texts.
std::vector<std::string> entriesOf(const CPartitionTableSection& table)
{
    // Types appear in decimal, so 0x83 reads as 131 and 0x0B as 11. The bootable flag is left out
    // of the text.
    std::vector<std::string> texts;
    for (const CPrtnElement& entry : table.GetEntries()) {
        texts.push_back(std::to_string(entry.m_type) + "/" + std::to_string(entry.m_firstSector) + "/" +
                        std::to_string(entry.m_size));
    }
    return texts;
}

using Entries = std::vector<std::string>;

TEST(TableFixUps, TheExtendedEntryStretchesToTheDeviceEnd)
{
    CPrimaryPartition mbr;
    // False means no entry was changed, here because the table is empty and below because its one
    // entry is not of type 5.
    EXPECT_FALSE(mbr.SetExtendedSize(1000));
    mbr.AddEntry(true, 0x83, 1, 100);
    EXPECT_FALSE(mbr.SetExtendedSize(1000));
    mbr.AddEntry(false, 5, 101, 1);
    mbr.AddEntry(false, 5, 500, 1);
    // The first entry of type 5 runs from its start to the device end: 1000 - 101 = 899. The
    // second one keeps its size of 1.
    EXPECT_TRUE(mbr.SetExtendedSize(1000));
    EXPECT_EQ(entriesOf(mbr), (Entries{"131/1/100", "5/101/899", "5/500/1"}));
    // An EBR has no extended entry of its own to stretch.
    CExtendedPartition ebr;
    ebr.AddEntry(5, 1, 1);
    EXPECT_FALSE(ebr.SetExtendedSize(1000));
    EXPECT_EQ(entriesOf(ebr), (Entries{"5/1/1"}));
}

TEST(TableFixUps, MakeRelativeSkipsUnusedAndExtendedEntries)
{
    // The same entries go through both table classes by way of their common base, and the result
    // must be equal.
    for (const bool ebr : {false, true}) {
        CPrimaryPartition mbr;
        CExtendedPartition extended;
        CPartitionTableSection& table = ebr ? static_cast<CPartitionTableSection&>(extended) : mbr;
        for (const uint8_t type : {0x83, 0, 5, 0x0B}) {
            if (ebr) {
                extended.AddEntry(type, 5000, 10);
            } else {
                mbr.AddEntry(false, type, 5000, 10);
            }
        }
        // The first argument is in bytes and the entries are in sectors: 2048 * 512 bytes are 2048
        // sectors, so 5000 becomes 2952. Sizes do not change.
        table.MakeRelative(2048 * 512, 512, 512);
        EXPECT_EQ(entriesOf(table), (Entries{"131/2952/10", "0/5000/10", "5/5000/10", "11/2952/10"}));
    }
}

TEST(TableFixUps, FitLastEntryTakesTheLastUsedEntry)
{
    CExtendedPartition ebr;
    // With no used entry there is nothing to stretch, and the answer is false.
    EXPECT_FALSE(ebr.FitLastEntry(1000, 10));
    ebr.AddEntry(0x83, 3, 50);
    ebr.AddEntry(0, 0, 0);
    // The trailing entry of type 0 is passed over. The used one starts at 3 counted from its table
    // at sector 10, so it gets 1000 - 10 - 3 = 987 sectors.
    EXPECT_TRUE(ebr.FitLastEntry(1000, 10));
    EXPECT_EQ(entriesOf(ebr), (Entries{"131/3/987", "0/0/0"}));
}

// A physical partition laid out by hand: MBR, a data region, the extended entry with three EBRs
// and their logical partitions of sizes a, b and c, and an empty region last.
class ChainFixture : public ::testing::Test {
protected:
    // Three different sizes, so that a link which took its size from the wrong logical partition
    // would show.
    static constexpr uint32_t a = 100, b = 200, c = 300;

    void SetUp() override
    {
        // Resulting sectors: MBR 0, data 1 to 10, EBRs 11, 12 and 13, logical partitions from 14,
        // 114 and 314, and the last empty region at 614.
        CSpaceAllocator& allocator = partition.m_allocator;
        allocator.Allocate(512, &partition.m_mbr, false);
        auto& data = partition.AddSection(std::make_unique<CFilePartition>());
        partition.m_mbr.AddEntry(true, 0x83, uint32_t(allocator.Allocate(10 * 512, &data, false) / 512), 10);
        // All three EBRs are placed before the first logical partition, so they lie side by side.
        // The partition owns them; ebrs keeps plain pointers for the tests.
        for (auto*& ebr : ebrs) {
            ebr = &partition.AddSection(std::make_unique<CExtendedPartition>());
            allocator.Allocate(512, ebr, false);
        }
        // Points at the first EBR in sector 11. The size of 1 is a placeholder until
        // SetExtendedSize.
        partition.m_mbr.AddEntry(false, 5, 11, 1);
        const uint32_t sizes[] = {a, b, c};
        for (size_t i = 0; i < 3; ++i) {
            auto& logical = partition.AddSection(std::make_unique<CEmptyPartition>());
            // Allocate returns a byte offset, so the entry first holds the absolute sector, such
            // as 14. MakeRelative at the end of the set-up turns it into a distance from its EBR.
            ebrs[i]->AddEntry(0x83, uint32_t(allocator.Allocate(sizes[i] * 512, &logical, false) / 512), sizes[i]);
            // The second slot is reserved for the link to the next EBR and stays unused in the
            // last one, which ends the chain.
            ebrs[i]->AddEntry(0, 0, 0);
        }
        // The number is the next EBR's distance from the first: 12 - 11 = 1, then 13 - 11 = 2. The
        // entry becomes type 5 with size 0, and LinkExtendedTables fills in the size.
        ebrs[0]->SetLinkEntry(1);
        ebrs[1]->SetLinkEntry(2);
        auto& last = partition.AddSection(std::make_unique<CEmptyPartition>());
        allocator.Allocate(512, &last, false);
        // Comes last, when every region and entry exists: 14 - 11 = 3, 114 - 12 = 102 and 314 - 13
        // = 301. The MBR lies at sector 0, so its data entry stays at 1.
        partition.m_allocator.MakeRelative();
    }

    CPhysicalPartitionImage partition{0};
    CExtendedPartition* ebrs[3] = {};
};

TEST_F(ChainFixture, TheLinksTakeTheNextLogicalSizePlusOne)
{
    std::vector<CEBRParams> links;
    for (CExtendedPartition* ebr : ebrs) {
        ebr->CollectLink(links);
    }
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[1].table, ebrs[1]);
    // The extra sector is the EBR itself. This value describes the second EBR but ends up in the
    // link entry of the first.
    EXPECT_EQ(links[1].sectors, b + 1);

    partition.LinkExtendedTables();
    // Data entries count from their own EBR (at sectors 11, 12, 13); links from the first EBR.
    EXPECT_EQ(entriesOf(*ebrs[0]), (Entries{"131/3/100", "5/1/" + std::to_string(b + 1)}));
    EXPECT_EQ(entriesOf(*ebrs[1]), (Entries{"131/102/200", "5/2/" + std::to_string(c + 1)}));
    EXPECT_EQ(entriesOf(*ebrs[2]), (Entries{"131/301/300", "0/0/0"}));
}

TEST_F(ChainFixture, FitLastPartitionWorksFromTheLastRegionBack)
{
    // The empty region last answers false; the last EBR is the first table found.
    partition.FitLastPartition(10000);
    partition.SetExtendedSize(10000);
    // Must follow FitLastPartition: the link in the second EBR is the stretched size plus one,
    // 9686 + 1 = 9687, and would otherwise stay at 301.
    partition.LinkExtendedTables();
    // The last EBR is at 13 and its data starts 301 further on, at sector 314, so 10000 - 314 =
    // 9686 sectors remain.
    EXPECT_EQ(entriesOf(*ebrs[2]), (Entries{"131/301/" + std::to_string(10000 - 314), "0/0/0"}));
    EXPECT_EQ(entriesOf(*ebrs[1]), (Entries{"131/102/200", "5/2/" + std::to_string(10000 - 314 + 1)}));
    EXPECT_EQ(entriesOf(*ebrs[0]), (Entries{"131/3/100", "5/1/201"}));
    // The extended entry covers everything from sector 11: 10000 - 11 = 9989. The data entry
    // before it is left as it was.
    EXPECT_EQ(entriesOf(partition.m_mbr), (Entries{"131/1/10", "5/11/9989"}));

    // Without EBRs the MBR's last used entry stretches.
    CPhysicalPartitionImage plain(1);
    plain.m_allocator.Allocate(512, &plain.m_mbr, false);
    plain.m_mbr.AddEntry(false, 0x83, 1, 10);
    plain.m_mbr.AddEntry(false, 0, 0, 0);
    CEmptyPartition empty;
    plain.m_allocator.Allocate(512, &empty, false);
    // The MBR is at sector 0 and its entry starts at 1, which gives 5000 - 1 = 4999; the unused
    // entry after it is skipped.
    plain.FitLastPartition(5000);
    EXPECT_EQ(entriesOf(plain.m_mbr), (Entries{"131/1/4999", "0/0/0"}));
    EXPECT_EQ(plain.GetNumber(), 1);
}

TEST_F(ChainFixture, CountsListingAndARegionPastTheDevice)
{
    // MBR, data, three EBRs; empty regions count nothing.
    EXPECT_EQ(partition.GetOperationCount(), 5);
    ModelTest::RecordingSink sink;
    // Dumped before any linking, so the link entries still show size 0. The data region without a
    // file adds no line, which is why nothing is listed for sector 1.
    partition.Dump(sink);
    EXPECT_EQ(sink.lines,
              (std::vector<std::u16string>{
                  u"0x00000000 = MBR", u"  entry: boot 1, type 0x83, start block 0x00000001, size 0x0000000a",
                  u"  entry: boot 0, type 0x05, start block 0x0000000b, size 0x00000001", u"0x0000000b = EBR",
                  u"  entry: boot 0, type 0x83, start block 0x00000003, size 0x00000064",
                  u"  entry: boot 0, type 0x05, start block 0x00000001, size 0x00000000", u"0x0000000c = EBR",
                  u"  entry: boot 0, type 0x83, start block 0x00000066, size 0x000000c8",
                  u"  entry: boot 0, type 0x05, start block 0x00000002, size 0x00000000", u"0x0000000d = EBR",
                  u"  entry: boot 0, type 0x83, start block 0x0000012d, size 0x0000012c",
                  u"  entry: boot 0, type 0x00, start block 0x00000000, size 0x00000000",
                  u"0x0000000e = allocated by prtn table", u"0x00000072 = allocated by prtn table",
                  u"0x0000013a = allocated by prtn table", u"0x00000266 = allocated by prtn table"}))
        << ModelTest::show(sink.lines);

    // The last region starts at sector 614: a device of 614 sectors cannot hold it, and
    // nothing is written.
    ModelTest::Folder folder;
    folder.write("disk.img", "");
    CFileHandleAccess device;
    ASSERT_TRUE(
        device.Open(folder.windows("disk.img"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED));
    // The second argument is the device size in bytes. 614 * 512 = 0x4cc00 is also the start of
    // the last region, so a region starting exactly at the end is already refused, even an empty
    // one.
    ModelTest::RecordingParams context({}, 614 * 512);
    EXPECT_FALSE(partition.Write(device, context));
    EXPECT_EQ(context.lines, (std::vector<std::u16string>{u"error: Image region at 0x000000000004cc00 lies beyond "
                                                          u"the device end 0x000000000004cc00"}));
    // Nor is any sector size but 512 taken.
    ModelTest::RecordingParams large({}, 1 << 20);
    large.sectorSize = 4096;
    EXPECT_FALSE(partition.Write(device, large));
    EXPECT_EQ(large.lines,
              (std::vector<std::u16string>{u"error: Partition tables need 512-byte sectors (sector size 4096)"}));
    // Both refusals came before the first write, as the image is still empty.
    EXPECT_EQ(folder.read("disk.img"), "");

    // One sector more and it is written: one step per counted operation (the data region has
    // no file and writes nothing but still counts); the empty regions write nothing.
    ModelTest::RecordingParams fits({}, 615 * 512);
    ASSERT_TRUE(partition.Write(device, fits)) << ModelTest::show(fits.lines);
    EXPECT_EQ(std::count(fits.lines.begin(), fits.lines.end(), u"step"), partition.GetOperationCount());
    // The last sector written is the EBR at 13, so the file ends after 14 sectors, though the
    // layout reaches to sector 614.
    EXPECT_EQ(folder.read("disk.img").size(), 14u * 512);
}

} // namespace LegacyLayoutTest_test
