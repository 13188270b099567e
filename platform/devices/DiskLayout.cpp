/*
 * Decodes a disk's partition table into the bytes of a drive-layout record, a header followed by
 * its partition entries. It tries the GPT header at block 1, then the backup in the last block,
 * then the MBR with its chain of extended records, and otherwise reports a raw disk without
 * entries. Each attempt collects its result in a Layout, which is turned into bytes at the end.
 * The disk is reached only through the reader passed in.
 */
#include "devices/DiskLayout.h"

#include "win32/files/DeviceControl.h"

#include <zlib.h>

#include <cstring>
#include <set>

namespace platform::devices {
namespace {

constexpr size_t headerSize = sizeof(DRIVE_LAYOUT_INFORMATION_EX_HEADER);
constexpr size_t entrySize = sizeof(PARTITION_INFORMATION_EX);
// The longest chain of extended boot records followed, and the largest GPT entry array read.
constexpr int maxExtendedRecords = 256;
constexpr uint64_t maxEntryArray = 1024 * 1024;

template<class T>
T little(const BYTE* at)
{
    T value;
    // Copied rather than cast, as the address may not be aligned for T.
    std::memcpy(&value, at, sizeof value); // every supported host is little-endian
    return value;
}

uint32_t crc(const BYTE* data, size_t size)
{
    return static_cast<uint32_t>(::crc32(::crc32(0, nullptr, 0), data, static_cast<uInt>(size)));
}

bool isExtended(BYTE type)
{
    return type == 0x05 || type == 0x0F || type == 0x85;
}

class Layout {
public:
    void header(PARTITION_STYLE style) { head.PartitionStyle = DWORD(style); }
    DRIVE_LAYOUT_INFORMATION_EX_HEADER head{};
    std::vector<PARTITION_INFORMATION_EX> entries;

    std::vector<BYTE> bytes()
    {
        // The count is taken from the entries here, so the readers need not keep it up to date.
        head.PartitionCount = DWORD(entries.size());
        std::vector<BYTE> out(headerSize + entrySize * entries.size());
        std::memcpy(out.data(), &head, headerSize);
        if (!entries.empty()) {
            std::memcpy(out.data() + headerSize, entries.data(), entrySize * entries.size());
        }
        return out;
    }
};

// A GPT header at lba with its entry array, checked; false when it is not valid.
bool readGpt(const SectorReader& read, uint32_t sectorSize, int64_t diskSize, int64_t lba, Layout& layout)
{
    std::vector<BYTE> sector(sectorSize);
    if (lba <= 0 || !read(lba * sectorSize, sectorSize, sector.data())) {
        return false;
    }
    const BYTE* h = sector.data();
    const uint32_t size = little<uint32_t>(h + 12);
    // The 92 bytes cover every field read below, and the upper limit keeps the checksum inside the
    // sector. The header must also name the block it was read from.
    if (std::memcmp(h, "EFI PART", 8) != 0 || size < 92 || size > sectorSize ||
        little<uint64_t>(h + 24) != uint64_t(lba)) {
        return false;
    }
    std::vector<BYTE> copy(h, h + size);
    // The header's checksum is computed with its own field as zero, hence the copy.
    std::memset(copy.data() + 16, 0, 4);
    if (crc(copy.data(), copy.size()) != little<uint32_t>(h + 16)) {
        return false;
    }
    const uint64_t firstUsable = little<uint64_t>(h + 40);
    const uint64_t lastUsable = little<uint64_t>(h + 48);
    const uint64_t entriesLba = little<uint64_t>(h + 72);
    const uint32_t count = little<uint32_t>(h + 80);
    const uint32_t stride = little<uint32_t>(h + 84);
    // Multiplied in 64 bits, so large values cannot wrap past the limit: 128 entries of 128 bytes
    // make 16384.
    const uint64_t total = uint64_t(count) * stride;
    // Zero when the disk's size is unknown, which skips the range checks against it.
    const uint64_t sectors = diskSize > 0 ? uint64_t(diskSize) / sectorSize : 0;
    if (stride < 128 || stride % 8 != 0 || total > maxEntryArray || lastUsable < firstUsable ||
        (sectors && (lastUsable >= sectors || entriesLba >= sectors)) ||
        entriesLba > uint64_t(INT64_MAX) / sectorSize) {
        return false;
    }
    std::vector<BYTE> array(total);
    if (total && !read(int64_t(entriesLba * sectorSize), total, array.data())) {
        return false;
    }
    if (crc(array.data(), array.size()) != little<uint32_t>(h + 88)) {
        return false;
    }
    // Every check has passed by now, so a rejected header leaves the layout untouched.
    layout.header(PARTITION_STYLE_GPT);
    std::memcpy(layout.head.Gpt.DiskId, h + 56, 16);
    layout.head.Gpt.StartingUsableOffset.QuadPart = int64_t(firstUsable * sectorSize);
    layout.head.Gpt.UsableLength.QuadPart = int64_t((lastUsable - firstUsable + 1) * sectorSize);
    layout.head.Gpt.MaxPartitionCount = count;
    static const BYTE unused[16] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const BYTE* e = array.data() + uint64_t(i) * stride;
        // An all-zero type marks a free slot. It is skipped but keeps its number: slots 0 and 2 in
        // use give partitions 1 and 3.
        if (std::memcmp(e, unused, 16) == 0) {
            continue;
        }
        const uint64_t first = little<uint64_t>(e + 32);
        const uint64_t last = little<uint64_t>(e + 40);
        PARTITION_INFORMATION_EX entry{};
        entry.PartitionStyle = PARTITION_STYLE_GPT;
        entry.StartingOffset.QuadPart = int64_t(first * sectorSize);
        // The last block is included: 2048 to 4095 with 512-byte sectors is 1048576 bytes. A
        // reversed range gets length 0.
        entry.PartitionLength.QuadPart = last >= first ? int64_t((last - first + 1) * sectorSize) : 0;
        entry.PartitionNumber = i + 1; // the slot, as Linux numbers GPT partitions
        std::memcpy(entry.Gpt.PartitionType, e, 16);
        std::memcpy(entry.Gpt.PartitionId, e + 16, 16);
        entry.Gpt.Attributes = little<uint64_t>(e + 48);
        std::memcpy(entry.Gpt.Name, e + 56, sizeof entry.Gpt.Name);
        layout.entries.push_back(entry);
    }
    return true;
}

// The start field counts from base, in sectors: 0 for the four primary slots, the record itself
// for a logical partition, the extended partition's start for a link.
PARTITION_INFORMATION_EX mbrEntry(const BYTE* slot, int64_t base, uint32_t sectorSize, DWORD number)
{
    PARTITION_INFORMATION_EX entry{};
    entry.PartitionStyle = PARTITION_STYLE_MBR;
    const BYTE type = slot[4];
    const uint32_t start = little<uint32_t>(slot + 8);
    const uint32_t count = little<uint32_t>(slot + 12);
    if (type == 0) {
        // A free slot still yields an entry, so that each table fills four.
        return entry;
    }
    entry.StartingOffset.QuadPart = (base + int64_t(start)) * sectorSize;
    entry.PartitionLength.QuadPart = int64_t(count) * sectorSize;
    entry.PartitionNumber = number;
    entry.Mbr.PartitionType = type;
    entry.Mbr.BootIndicator = slot[0] == 0x80;
    entry.Mbr.RecognizedPartition = !isExtended(type);
    entry.Mbr.HiddenSectors = start;
    return entry;
}

void readMbr(const SectorReader& read, uint32_t sectorSize, const std::vector<BYTE>& first, Layout& layout)
{
    layout.header(PARTITION_STYLE_MBR);
    layout.head.Mbr.Signature = little<uint32_t>(first.data() + 440);
    int64_t extendedBase = -1;
    for (int i = 0; i < 4; ++i) {
        const BYTE* slot = first.data() + 446 + 16 * i;
        // An extended partition is listed with number 0, as it only holds others.
        const bool used = slot[4] != 0 && !isExtended(slot[4]);
        layout.entries.push_back(mbrEntry(slot, 0, sectorSize, used ? DWORD(i + 1) : 0));
        // Only the first extended partition is followed.
        if (isExtended(slot[4]) && extendedBase < 0) {
            extendedBase = little<uint32_t>(slot + 8);
        }
    }
    std::set<int64_t> seen;
    std::vector<BYTE> sector(sectorSize);
    int64_t record = extendedBase;
    // Numbers 1 to 4 belong to the primary slots, even when those are free.
    DWORD logical = 5;
    // Remembering the records visited ends a chain that links back to itself.
    for (int n = 0; record > 0 && n < maxExtendedRecords && seen.insert(record).second; ++n) {
        // A bad record ends the chain; the partitions found so far are kept.
        if (!read(record * sectorSize, sectorSize, sector.data()) || sector[510] != 0x55 || sector[511] != 0xAA) {
            break;
        }
        const BYTE* own = sector.data() + 446;
        const BYTE* link = own + 16;
        layout.entries.push_back(mbrEntry(own, record, sectorSize, own[4] ? logical++ : 0));
        layout.entries.push_back(mbrEntry(link, extendedBase, sectorSize, 0));
        // Two empty entries fill the record up to four: a disk with two extended records lists 4 +
        // 8 = 12 entries.
        layout.entries.emplace_back();
        layout.entries.emplace_back();
        layout.entries.back().PartitionStyle = layout.entries[layout.entries.size() - 2].PartitionStyle =
            PARTITION_STYLE_MBR;
        // Links count from the extended partition, not from this record: with it at 4096, a link
        // of 10240 leads to sector 14336.
        record = isExtended(link[4]) ? extendedBase + int64_t(little<uint32_t>(link + 8)) : -1;
    }
}

} // namespace

std::optional<std::vector<BYTE>> decodeDriveLayout(const SectorReader& read, uint32_t sectorSize, int64_t diskSize)
{
    // The lower limit keeps the fixed offsets up to 511 inside the sector buffers.
    if (sectorSize < 512 || sectorSize > 65536) {
        return std::nullopt;
    }
    std::vector<BYTE> first(sectorSize);
    if (!read(0, sectorSize, first.data())) {
        return std::nullopt;
    }
    Layout layout;
    const int64_t lastLba = diskSize > 0 ? diskSize / sectorSize - 1 : -1;
    // GPT goes first, because such a disk also carries a protective MBR that would pass the
    // signature test below.
    if (readGpt(read, sectorSize, diskSize, 1, layout)) {
        return layout.bytes();
    }
    layout = Layout{};
    // Block 1 has been tried already, and an unknown size gives -1, so neither is read here.
    if (lastLba > 1 && readGpt(read, sectorSize, diskSize, lastLba, layout)) {
        return layout.bytes();
    }
    layout = Layout{};
    if (first[510] == 0x55 && first[511] == 0xAA) {
        readMbr(read, sectorSize, first, layout);
    } else {
        layout.header(PARTITION_STYLE_RAW);
    }
    return layout.bytes();
}

} // namespace platform::devices
