// The base of the raw operations of a write plan (zero-outs, programs and patches). It holds
// no data: their statements are kept as the definition file wrote them and evaluated only when
// the plan runs. Evaluate turns one statement of an operation (a sector number, a count, a
// value) into its value against the device being written, and reports it.
#pragma once

#include "TokenBase.h"

#include "Lang/String.h"

#include <cstdint>

class CBuildParamsBase;
class CFileHandleAccess;
class CTokenizer;

class CRawBase {
public:
    virtual ~CRawBase();

    // Reports "parsing statement: ..." and evaluates the statement. On success it stores the
    // value, reports the value and the trace, and answers true. A failure of the statement is
    // reported as two errors (the message, then the trace so far) and answers false; any other
    // failure answers false without a report.
    static bool Evaluate(const Lang::String& statement, CFileHandleAccess& device, CBuildParamsBase& context,
                         const CTokenizer& tokenizer, const SymbolTable& symbols, const FunctionTable& functions,
                         int64_t& value);

protected:
    // The byte offset and byte length of count sectors from start: start and count must not be
    // negative, and neither product with the sector size may pass the signed 64-bit range.
    // Otherwise reports "start sector <start>, sectors <count> out of range" as an error and
    // answers false.
    static bool SectorRegion(CBuildParamsBase& context, int64_t start, int64_t count, uint32_t sectorSize,
                             int64_t& offset, int64_t& length);
};
