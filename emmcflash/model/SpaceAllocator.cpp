/*
 * Records sections as regions in one list and walks that list for each later step: dumping,
 * counting, table fix-ups and writing. The walks see only what Allocate has recorded so far, so
 * allocation comes first. Sections are borrowed pointers that must outlive the walks; a region
 * without one takes up space but is skipped. SetExtendedSize looks at the first region alone,
 * while fitting and linking go from the last region back.
 */
#include "SpaceAllocator.h"

#include "BuildParamsBase.h"
#include "EBRParams.h"
#include "ExtendedPartition.h"
#include "ImageSection.h"

#include "Xtl/Format.h"

#include <algorithm>

namespace {

constexpr uint64_t kSector = 512;

// a + b, held at the largest value instead of wrapping.
uint64_t addHeld(uint64_t a, uint64_t b)
{
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

} // namespace

uint64_t CSpaceAllocator::Allocate(uint64_t size, CImageSection* section, bool align)
{
    uint64_t start = m_position;
    if (align && m_alignment != 0 && start % m_alignment != 0) {
        // Rounds up to the next multiple: alignment 1000 and position 2500 give 2 * 1000 + 1000 =
        // 3000. A start held at the maximum fails the device check in Write, where a wrapped one
        // could land on low sectors.
        start = addHeld(start / m_alignment * m_alignment, m_alignment);
    }
    m_regions.push_back({start, size, section});
    // Only the position is padded, the region keeps its exact size: 1000 bytes move the position
    // by 1000 - 488 + 512 = 1024.
    const uint64_t padded = size % kSector == 0 ? size : addHeld(size - size % kSector, kSector);
    m_position = addHeld(start, padded);
    return start;
}

void CSpaceAllocator::Dump(CReportSpaceAllocator& sink) const
{
    for (const CSpaceDef& region : m_regions) {
        if (region.section) {
            region.section->Dump(sink, int64_t(region.start), int64_t(region.size));
        }
    }
}

int32_t CSpaceAllocator::GetOperationCount() const
{
    int32_t count = 0;
    for (const CSpaceDef& region : m_regions) {
        if (region.section) {
            count += region.section->GetOperationCount();
        }
    }
    return count;
}

bool CSpaceAllocator::Write(CFileHandleAccess& access, CBuildParamsBase& context) const
{
    const int64_t deviceSize = context.GetDeviceSize();
    // A device size of 0 or less counts as 0, which refuses every section whose region is not
    // empty.
    const uint64_t device = deviceSize > 0 ? uint64_t(deviceSize) : 0;
    for (const CSpaceDef& region : m_regions) {
        // A region must start within the device; its first sector (a whole table) must fit.
        if (region.section && addHeld(region.start, std::min(region.size, kSector)) > device) {
            context.ReportError(
                Xtl::format(u"Image region at 0x%016I64x lies beyond the device end 0x%016I64x", region.start, device));
            return false;
        }
    }
    for (const CSpaceDef& region : m_regions) {
        if (region.section && !region.section->Write(access, context, int64_t(region.start), int64_t(region.size), 1)) {
            return false;
        }
    }
    return true;
}

void CSpaceAllocator::MakeRelative()
{
    for (const CSpaceDef& region : m_regions) {
        if (region.section) {
            region.section->MakeRelative(int64_t(region.start), int64_t(region.size), uint32_t(kSector));
        }
    }
}

void CSpaceAllocator::FitLastPartition(uint32_t deviceSectors)
{
    for (auto region = m_regions.rbegin(); region != m_regions.rend(); ++region) {
        // The first table that answers true ends the walk. Its own sector goes along as the
        // region's start divided by 512.
        if (region->section && region->section->FitLastEntry(deviceSectors, uint32_t(region->start / kSector))) {
            return;
        }
    }
}

void CSpaceAllocator::SetExtendedSize(uint32_t deviceSectors)
{
    if (!m_regions.empty() && m_regions.front().section) {
        m_regions.front().section->SetExtendedSize(deviceSectors);
    }
}

void CSpaceAllocator::LinkExtendedTables()
{
    // The records come last EBR first.
    std::vector<CEBRParams> links;
    for (auto region = m_regions.rbegin(); region != m_regions.rend(); ++region) {
        if (region->section) {
            region->section->CollectLink(links);
        }
    }
    // links[0], the last EBR, has no successor and gets no link here. With records C, B, A for
    // EBRs A, B, C on the disk, B takes the sectors of C, then A those of B.
    for (size_t i = 1; i < links.size(); ++i) {
        links[i].table->SetLink(links[i - 1].sectors);
    }
}
