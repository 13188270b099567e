// A small GPT disk for the tests of whole images: the two table areas of a disk of any size
// (with or without their CRCs), a raw-program file that copies them from files after clearing
// them, and a patch file that sets every size-dependent field and then the CRCs. The image
// model's tests and the program's image build test write the same disk.
#pragma once

#include "Crc32Function.h"
#include "ModelTest.h"

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace GptDisk {

inline constexpr uint64_t MiB = 1024 * 1024;
inline constexpr uint64_t kEntrySectors = 32; // 128 entries of 128 bytes

inline void put(std::string& bytes, size_t at, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i) {
        bytes[at + size_t(i)] = char(value >> (8 * i));
    }
}

inline uint32_t crcOf(const std::string& bytes, size_t at, size_t count)
{
    return Crc32Compute(reinterpret_cast<const uint8_t*>(bytes.data() + at), int64_t(count));
}

// The two table areas of a disk of the given sectors: the protective MBR, the primary header
// and entries (34 sectors), and the backup entries and header (33 sectors). Without the CRCs
// both CRC fields are left 0.
struct Gpt {
    std::string primary;
    std::string backup;
};

inline Gpt composeGpt(uint64_t sectors, bool withCrcs)
{
    const uint64_t lastUsable = sectors - 34;
    std::string entries(kEntrySectors * 512, '\0');
    struct Partition {
        char type;
        uint64_t first, last;
        const char* name;
    };
    const Partition partitions[] = {{'\x31', 2048, 10239, "one"}, {'\x47', 10240, lastUsable, "two"}};
    for (size_t i = 0; i < 2; ++i) {
        const size_t at = i * 128;
        for (size_t b = 0; b < 16; ++b) {
            entries[at + b] = char(partitions[i].type + b); // type
            entries[at + 16 + b] = char(0xA0 + 16 * i + b); // unique identity
        }
        put(entries, at + 32, partitions[i].first, 8);
        put(entries, at + 40, partitions[i].last, 8);
        for (size_t c = 0; partitions[i].name[c]; ++c) {
            entries[at + 56 + 2 * c] = partitions[i].name[c];
        }
    }

    auto header = [&](uint64_t current, uint64_t other, uint64_t entriesAt) {
        std::string h(512, '\0');
        h.replace(0, 8, "EFI PART");
        put(h, 8, 0x00010000, 4);
        put(h, 12, 92, 4);
        put(h, 24, current, 8);
        put(h, 32, other, 8);
        put(h, 40, 34, 8);
        put(h, 48, lastUsable, 8);
        for (size_t b = 0; b < 16; ++b) {
            h[56 + b] = char(0x10 + b); // disk identity
        }
        put(h, 72, entriesAt, 8);
        put(h, 80, 128, 4);
        put(h, 84, 128, 4);
        if (withCrcs) {
            put(h, 88, crcOf(entries, 0, entries.size()), 4);
            put(h, 16, crcOf(h, 0, 92), 4);
        }
        return h;
    };

    std::string mbr(512, '\0');
    const std::string entry = {'\0', '\0', '\x02', '\0', '\xee', '\xff', '\xff', '\xff'};
    mbr.replace(446, entry.size(), entry);
    put(mbr, 454, 1, 4);
    put(mbr, 458, std::min<uint64_t>(sectors - 1, 0xFFFFFFFF), 4);
    mbr[510] = '\x55';
    mbr[511] = '\xaa';
    return {mbr + header(1, sectors - 1, 2) + entries, entries + header(sectors - 1, 1, sectors - 33)};
}

inline const char* const kRawProgram =
    "<data>"
    "<program start_sector='0' num_partition_sectors='34' filename='primary.bin' file_sector_offset='0'/>"
    "<zeroout start_sector='0' num_partition_sectors='34' label='primary table'/>"
    "<program start_sector='NUM_DISK_SECTORS-33' num_partition_sectors='33' filename='backup.bin' "
    "file_sector_offset='0'/>"
    "<zeroout start_sector='NUM_DISK_SECTORS-33' num_partition_sectors='33' label='backup table'/>"
    "</data>";

inline std::string patchRow(const std::string& sector, int offset, int size, const std::string& value,
                            const std::string& what)
{
    return "<patch filename='DISK' start_sector='" + sector + "' byte_offset='" + std::to_string(offset) +
           "' size_in_bytes='" + std::to_string(size) + "' value='" + value + "' what='" + what + "'/>";
}

inline const std::string kPatches =
    "<patches>" + patchRow("0", 458, 4, "NUM_DISK_SECTORS-1", "protective MBR size") +
    patchRow("1", 32, 8, "NUM_DISK_SECTORS-1", "backup header place") +
    patchRow("1", 48, 8, "NUM_DISK_SECTORS-34", "last usable") +
    patchRow("2", 168, 8, "NUM_DISK_SECTORS-34", "last partition end") +
    patchRow("NUM_DISK_SECTORS-33", 168, 8, "NUM_DISK_SECTORS-34", "backup last partition end") +
    patchRow("NUM_DISK_SECTORS-1", 24, 8, "NUM_DISK_SECTORS-1", "backup header place") +
    patchRow("NUM_DISK_SECTORS-1", 48, 8, "NUM_DISK_SECTORS-34", "backup last usable") +
    patchRow("NUM_DISK_SECTORS-1", 72, 8, "NUM_DISK_SECTORS-33", "backup entries place") +
    patchRow("1", 88, 4, "CRC32(2,16384)", "entries CRC") +
    patchRow("NUM_DISK_SECTORS-1", 88, 4, "CRC32(NUM_DISK_SECTORS-33,16384)", "backup entries CRC") +
    patchRow("1", 16, 4, "0", "zero header CRC") + patchRow("1", 16, 4, "CRC32(1,92)", "header CRC") +
    patchRow("NUM_DISK_SECTORS-1", 16, 4, "0", "zero backup header CRC") +
    patchRow("NUM_DISK_SECTORS-1", 16, 4, "CRC32(NUM_DISK_SECTORS-1,92)", "backup header CRC") + "</patches>";

// A disk tool's output; they live in the system folders.
inline std::string tool(const std::string& command)
{
    return ModelTest::run("PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " 2>&1");
}

inline bool haveTools()
{
    return tool("command -v sgdisk && command -v sfdisk && echo found").ends_with("found\n");
}

// sgdisk and sfdisk agree that the image is a sound GPT disk with both partitions in place.
inline void checkTables(const std::string& path, uint64_t sectors)
{
    const std::string verify = tool("sgdisk -v '" + path + "'");
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    // Nor does it repair anything in memory first (a damaged header is rebuilt from the other).
    EXPECT_FALSE(boost::regex_search(verify, boost::regex("invalid|damag|corrupt|regenerat|crc", boost::regex::icase)))
        << verify;
    const std::string last = std::to_string(sectors - 34);
    const std::string listing = tool("sgdisk -p '" + path + "'");
    EXPECT_TRUE(boost::regex_search(listing, boost::regex("\n +1 +2048 +10239 "))) << listing;
    EXPECT_TRUE(boost::regex_search(listing, boost::regex("\n +2 +10240 +" + last + " "))) << listing;
    const std::string dump = tool("sfdisk --dump '" + path + "'");
    EXPECT_TRUE(boost::regex_search(dump, boost::regex("1 : start= *2048, size= *8192,"))) << dump;
    EXPECT_TRUE(boost::regex_search(
        dump, boost::regex("2 : start= *10240, size= *" + std::to_string(sectors - 34 - 10240 + 1) + ",")))
        << dump;
    EXPECT_NE(dump.find("last-lba: " + last), std::string::npos) << dump;
}

} // namespace GptDisk
