// A zero-filled region of the disk, from a "zeroout" element.
#pragma once

#include "RawBase.h"

#include "Lang/String.h"

#include <utility>

class CRawZeroOut : public CRawBase {
public:
    CRawZeroOut(Lang::String sectorCount, Lang::String startSector, Lang::String label)
        : m_sectorCount(std::move(sectorCount)), m_startSector(std::move(startSector)), m_label(std::move(label))
    {}

    // Evaluates the count, then the start, and writes count sectors of zeros at start through
    // a zero writer; false when a statement fails, the region is out of range or the writer fails.
    bool Write(CBuildParamsBase& context, CFileHandleAccess& device, const CTokenizer& tokenizer,
               const SymbolTable& symbols, const FunctionTable& functions) const;

    Lang::String m_sectorCount; // statement
    Lang::String m_startSector; // statement
    Lang::String m_label;       // kept, not used for writing
};
