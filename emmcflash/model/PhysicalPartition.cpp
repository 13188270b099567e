/*
 * Lists and counts a disk's plan through its allocator, and gathers the names of its input files.
 * The base count covers the allocator's sections only, so a plan that works from the raw lists
 * needs its own.
 */
#include "PhysicalPartition.h"

#include "FilePartition.h"

CPhysicalPartition::~CPhysicalPartition() = default;

void CPhysicalPartition::Dump(CReportSpaceAllocator& sink)
{
    for (const auto& patch : m_filePatches) {
        patch->Dump(sink);
    }
    m_allocator.Dump(sink);
    for (const auto& patch : m_devicePatches) {
        patch->Dump(sink);
    }
}

int32_t CPhysicalPartition::GetOperationCount()
{
    return m_allocator.GetOperationCount();
}

std::vector<Lang::String> CPhysicalPartition::GetInputFiles() const
{
    std::vector<Lang::String> files;
    for (const auto& program : m_programs) {
        files.push_back(program->m_fileName);
    }
    for (const auto& section : m_sections) {
        // The cast gives null for a section that is not a file section, which is then passed over.
        if (const auto* file = dynamic_cast<const CFilePartition*>(section.get())) {
            for (const CFilePartitionEntry& entry : file->GetEntries()) {
                files.push_back(entry.fileName);
            }
        }
    }
    return files;
}
