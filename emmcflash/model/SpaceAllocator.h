// The space allocator of the older image layout: it places every section of one physical
// partition (the MBR, the file and empty regions, each EBR) one after the other from byte 0, in
// the order allocated, and runs the table fix-ups and the write over them in that order.
//
// Sizes and positions are 64-bit byte counts: a region of 4 GiB or more moves the position by
// its whole size.
#pragma once

#include <cstdint>
#include <vector>

class CBuildParamsBase;
class CFileHandleAccess;
class CImageSection;
class CReportSpaceAllocator;

// One allocated region: where it starts, its size in bytes, and the section placed there (not
// owned; may be none).
struct CSpaceDef {
    uint64_t start = 0;
    uint64_t size = 0;
    CImageSection* section = nullptr;
};

class CSpaceAllocator {
public:
    // Places a region of size bytes at the position (rounded up to the alignment when align is
    // set and the alignment is not 0) and moves the position past it, rounded up to whole
    // 512-byte sectors. Answers the region's start.
    uint64_t Allocate(uint64_t size, CImageSection* section, bool align);

    // Each section lists itself with its region.
    void Dump(CReportSpaceAllocator& sink) const;
    // The sum of the sections' operation counts.
    int32_t GetOperationCount() const;
    // Writes every section at its region (schema 1), in allocation order, stopping at the first
    // that fails. Refused before anything is written (reported): a region that starts past the
    // device's end, or a table sector that does not lie wholly within it.
    bool Write(CFileHandleAccess& access, CBuildParamsBase& context) const;
    // Every table counts the first sectors of its data entries from its own sector.
    void MakeRelative();
    // From the last region back to the first, until one table stretches its last used entry to
    // the device's end.
    void FitLastPartition(uint32_t deviceSectors);
    // The first region's table (the MBR) stretches its extended entry to the device's end.
    void SetExtendedSize(uint32_t deviceSectors);
    // Each EBR's link entry takes the size of the next EBR's logical partition plus 1.
    void LinkExtendedTables();

    uint64_t GetPosition() const { return m_position; }
    uint32_t GetAlignment() const { return m_alignment; }
    const std::vector<CSpaceDef>& GetRegions() const { return m_regions; }

private:
    uint64_t m_position = 0;
    std::vector<CSpaceDef> m_regions;
    uint32_t m_alignment = 0; // no operation sets it
};
