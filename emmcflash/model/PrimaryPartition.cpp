/*
 * Appends entries to the MBR's list and stretches its extended entry: with endSector 1000 and a
 * first sector of 200, the size becomes 800.
 */
#include "PrimaryPartition.h"

void CPrimaryPartition::AddEntry(bool bootable, uint8_t type, uint32_t firstSector, uint32_t size)
{
    m_entries.push_back({bootable, type, firstSector, size});
}

bool CPrimaryPartition::SetExtendedSize(uint32_t endSector)
{
    for (CPrtnElement& entry : m_entries) {
        if (entry.m_type == CPrtnElement::kTypeExtended) {
            entry.m_size = endSector - entry.m_firstSector;
            return true;
        }
    }
    return false;
}
