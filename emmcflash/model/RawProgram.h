// A file copied to the disk, from a "program" element with a file name.
#pragma once

#include "RawBase.h"

#include "Lang/String.h"

#include <cstdint>
#include <utility>

class CRawProgram : public CRawBase {
public:
    CRawProgram(Lang::String startSector, uint32_t sectorCount, Lang::String fileName, uint32_t fileSectorOffset)
        : m_startSector(std::move(startSector)),
          m_sectorCount(sectorCount),
          m_fileName(std::move(fileName)),
          m_fileSectorOffset(fileSectorOffset)
    {}

    // Evaluates the start and copies the file (from the file sector offset, found along the
    // search folders) to it through a file writer, at most sector count sectors (0: the whole
    // file); false when the statement fails, the region is out of range or the writer fails.
    // On success begin and end receive the byte region written (whole sectors).
    bool Write(CBuildParamsBase& context, CFileHandleAccess& device, const CTokenizer& tokenizer,
               const SymbolTable& symbols, const FunctionTable& functions, uint64_t& begin, uint64_t& end) const;

    Lang::String m_startSector; // statement
    uint32_t m_sectorCount;     // a plain number, not a statement
    Lang::String m_fileName;
    uint32_t m_fileSectorOffset;
};
