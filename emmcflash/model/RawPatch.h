// A patch of a few bytes inside one 512-byte sector, from a "patch" element with a file name:
// of the device for the file name "DISK", else of that file (listed only).
#pragma once

#include "RawBase.h"

#include "Lang/String.h"

#include <cstdint>
#include <utility>

class CBuildParamsBase;
class CFileHandleAccess;
class CReportSpaceAllocator;
class CTokenizer;

class CRawPatch : public CRawBase {
public:
    CRawPatch(uint32_t byteOffset, Lang::String fileName, uint32_t size, Lang::String startSector, Lang::String what,
              Lang::String value)
        : m_byteOffset(byteOffset),
          m_fileName(std::move(fileName)),
          m_size(size),
          m_startSector(std::move(startSector)),
          m_what(std::move(what)),
          m_value(std::move(value))
    {}

    // The read-modify-write of one 512-byte sector of the device: reads it at start × 512,
    // evaluates the value and writes its low size bytes, least significant first, at the byte
    // offset, then writes the sector back. False (reported) when the bytes pass the sector or
    // 8 bytes, the sector passes the device's end, a statement fails, or the read or the write
    // fails or writes less than the sector.
    bool Apply(CBuildParamsBase& context, CFileHandleAccess& device, const CTokenizer& tokenizer,
               const SymbolTable& symbols, const FunctionTable& functions) const;
    // Two lines: "file = <name>, comment = "<what>"" and
    // "  offset <byte offset>, size <size>, start <statement>, value <statement>".
    void Dump(CReportSpaceAllocator& sink) const;

    uint32_t m_byteOffset; // of the patched bytes inside their sector
    Lang::String m_fileName;
    uint32_t m_size;            // bytes patched
    Lang::String m_startSector; // statement
    Lang::String m_what;        // a description for reports
    Lang::String m_value;       // statement
};
