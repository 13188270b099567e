/*
 * Copies one input file to the sectors its start statement gives, through a CFilePartition made
 * for this call alone. The begin and end handed back come from that section after its write, not
 * from the planned region, and they are set only on success.
 */
#include "RawProgram.h"

#include "BuildParamsBase.h"
#include "FilePartition.h"

#include "Xtl/Format.h"

bool CRawProgram::Write(CBuildParamsBase& context, CFileHandleAccess& device, const CTokenizer& tokenizer,
                        const SymbolTable& symbols, const FunctionTable& functions, uint64_t& begin,
                        uint64_t& end) const
{
    context.ReportText(Xtl::format(u"Beginning file copy of %ls", m_fileName));
    int64_t start = 0;
    if (!Evaluate(m_startSector, device, context, tokenizer, symbols, functions, start)) {
        return false;
    }
    context.ReportText(
        Xtl::format(u"file offset %u, start sector %I64d, sectors %u", m_fileSectorOffset, start, m_sectorCount));
    // The length in 64 bits: 4 GiB or more must not wrap.
    int64_t offset = 0;
    int64_t length = 0;
    // Worked out before the section is made, so a region out of range ends here with nothing
    // written.
    if (!SectorRegion(context, start, m_sectorCount, context.GetSectorSize(), offset, length)) {
        return false;
    }
    CFilePartition section;
    section.AddEntry(m_fileName, 0, m_fileSectorOffset);
    if (!section.Write(device, context, offset, length, 2)) {
        return false;
    }
    begin = section.WrittenOffset();
    end = section.WrittenEnd();
    return true;
}
