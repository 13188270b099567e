/*
 * Fills the entries of one table and takes part in linking the tables, where a table without
 * exactly two entries is passed over.
 */
#include "ExtendedPartition.h"

#include "EBRParams.h"

namespace {

constexpr size_t kLinkedEntries = 2;

} // namespace

void CExtendedPartition::AddEntry(uint8_t type, uint32_t firstSector, uint32_t size)
{
    m_entries.push_back({false, type, firstSector, size});
}

void CExtendedPartition::SetLinkEntry(uint32_t firstSector)
{
    if (!m_entries.empty()) {
        // The size stays 0 until SetLink supplies it.
        m_entries.back() = {false, CPrtnElement::kTypeExtended, firstSector, 0};
    }
}

void CExtendedPartition::CollectLink(std::vector<CEBRParams>& links)
{
    if (m_entries.size() == kLinkedEntries) {
        // A logical partition of 100 sectors is recorded as 101.
        links.push_back({this, m_entries[0].m_size + 1});
    }
}

void CExtendedPartition::SetLink(uint32_t size)
{
    if (m_entries.size() == kLinkedEntries) {
        m_entries[1].m_size = size;
    }
}
