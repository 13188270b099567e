// The file writer: copies input files, found along the context's search folders, to given
// places of the target. Each file is reported, copied with a fresh MD5 and its digest reported;
// the overall progress steps once when every file was written.
//
// Before a byte is written the copy is checked: the file offset must lie below the file size,
// the copy is the smaller of the given length (0: no limit) and what the file holds from its
// offset, and the whole written region (padded to whole sectors) must lie within the device.
// All products are 64-bit.
#pragma once

#include "ImageSection.h"

#include "Lang/String.h"

#include <vector>

// One file to write: its name, the destination block (512-byte blocks from the section's
// offset) and the file block (512-byte blocks from the start of the file).
struct CFilePartitionEntry {
    Lang::String fileName;
    uint32_t destinationBlock = 0;
    uint32_t fileBlock = 0;
};

class CFilePartition : public CImageSection {
public:
    void AddEntry(const Lang::String& fileName, uint32_t destinationBlock, uint32_t fileBlock);
    const std::vector<CFilePartitionEntry>& GetEntries() const { return m_entries; }

    // One line per entry: "0x%08x = file start+offset [%u bytes], name <name> [starting block %u]".
    void Dump(CReportSpaceAllocator& sink, int64_t sectionOffset, int64_t sectionSize) override;
    int32_t GetOperationCount() override;
    // Schema 2 (raw program) copies the given length (0: the whole file from its offset);
    // schema 1 (older layout) requires the file, from its offset and placed at its destination
    // block, to fit the length.
    bool Write(CFileHandleAccess& destination, CBuildParamsBase& context, int64_t offset, int64_t length,
               int32_t schema) override;
    // The byte region the last entry written covers: from its offset, its length padded to
    // whole sectors (0 before a write).
    uint64_t WrittenOffset() const { return m_writtenOffset; }
    uint64_t WrittenEnd() const { return m_writtenEnd; }

private:
    bool WriteEntry(const CFilePartitionEntry& entry, CFileHandleAccess& destination, CBuildParamsBase& context,
                    int64_t offset, int64_t length, int32_t schema);

    std::vector<CFilePartitionEntry> m_entries;
    uint64_t m_writtenOffset = 0;
    uint64_t m_writtenEnd = 0;
};

// The end of a region that starts at offset and writes length bytes padded to whole 512-byte
// sectors; false when it does not fit in 64 bits.
bool RegionEnd(uint64_t offset, uint64_t length, uint64_t& end);
