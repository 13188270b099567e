#include "PhysicalPartitionRaw.h"

#include "BuildParamsBase.h"
#include "Crc32Function.h"
#include "ParseEx.h"
#include "Tokenizer.h"

#include "Xtl/Format.h"

int32_t CPhysicalPartitionRaw::GetOperationCount()
{
    return int32_t(m_programs.size() + m_zeroOuts.size() + m_devicePatches.size() + m_filePatches.size());
}

bool CPhysicalPartitionRaw::Write(CFileHandleAccess& device, CBuildParamsBase& context)
{
    const uint32_t sectorSize = context.GetSectorSize();
    if (sectorSize == 0) {
        context.ReportError(u"Invalid sector size 0");
        return false;
    }
    if (!m_devicePatches.empty() && sectorSize != 512) {
        context.ReportError(Xtl::format(u"Device patches need 512-byte sectors (sector size %u)", sectorSize));
        return false;
    }
    try {
        const SymbolTable symbols{{u"NUM_DISK_SECTORS", context.GetDeviceSize() / int64_t(sectorSize)}};
        const FunctionTable functions{{u"CRC32", Crc32Function}};
        CTokenizer tokenizer;
        tokenizer.Init();
        for (const auto& zeroOut : m_zeroOuts) {
            if (!zeroOut->Write(context, device, tokenizer, symbols, functions)) {
                return false;
            }
        }
        for (const auto& program : m_programs) {
            if (!program->Write(context, device, tokenizer, symbols, functions)) {
                return false;
            }
        }
        for (const auto& patch : m_devicePatches) {
            if (!patch->Apply(context, device, tokenizer, symbols, functions)) {
                return false;
            }
        }
        return true;
    } catch (const ParseEx& e) {
        context.ReportError(Xtl::format(u"statement parsing error: %ls", e.GetMessage()));
        return false;
    }
}
