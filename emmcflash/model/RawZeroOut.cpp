/*
 * Turns a zero-out request into one write: both statements are evaluated, the sector numbers
 * become a checked byte region, and a zero section fills it. A failure at one step returns false
 * and skips the rest.
 */
#include "RawZeroOut.h"

#include "BuildParamsBase.h"
#include "ZeroPartition.h"

#include "Xtl/Format.h"

bool CRawZeroOut::Write(CBuildParamsBase& context, CFileHandleAccess& device, const CTokenizer& tokenizer,
                        const SymbolTable& symbols, const FunctionTable& functions) const
{
    context.ReportText(u"Beginning zero out...");
    int64_t count = 0;
    int64_t start = 0;
    if (!Evaluate(m_sectorCount, device, context, tokenizer, symbols, functions, count) ||
        !Evaluate(m_startSector, device, context, tokenizer, symbols, functions, start)) {
        return false;
    }
    context.ReportText(Xtl::format(u"start sector %I64d, sectors %I64d", start, count));
    int64_t offset = 0;
    int64_t length = 0;
    // The section is written only once this accepts the region, and by then offset and length are
    // the region in bytes.
    if (!SectorRegion(context, start, count, context.GetSectorSize(), offset, length)) {
        return false;
    }
    CZeroPartition section;
    return section.Write(device, context, offset, length, 2);
}
