/*
 * Keeps serial-number ranges as a plain sequence, neither sorted nor merged, which lookup and
 * export both walk from front to back.
 */
#include "ESNRangeList.h"

#include "RecordExport.h"

#include <algorithm>

CESNRangeList::CESNRangeList() : CESNRangeList(0, 0xFFFFFFFF) {}

CESNRangeList::CESNRangeList(uint32_t low, uint32_t high)
{
    // The bounds are not compared: a low above the high makes an entry that contains nothing.
    m_entries.emplace_back(low, high);
}

CESNRangeList CESNRangeList::concat(const CESNRangeList& other) const
{
    CESNRangeList out(*this);
    // Inserts into the copy, so a list can be joined to itself.
    out.m_entries.insert(out.m_entries.end(), other.m_entries.begin(), other.m_entries.end());
    return out;
}

bool CESNRangeList::contains(uint32_t esn) const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [esn](const CESNRangeEntry& entry) { return entry.contains(esn); });
}

stESNRangeList* CESNRangeList::exportRecord() const
{
    return RecordExport::exportList(m_entries, &stESNRangeList::pair, [](const CESNRangeEntry& entry) {
        stEsnRangePair out{};
        out.esnLow = entry.low;
        out.esnHigh = entry.high;
        return out;
    });
}
