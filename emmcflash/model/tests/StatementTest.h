// Evaluating statements in tests: a tokenizer, the symbol NUM_DISK_SECTORS, the functions
// CRC32 and three test functions (ID, SUM, VOID), and a recording context.
#pragma once

#include "ModelTest.h"

#include "Crc32Function.h"
#include "FileHandleAccess.h"
#include "ParseEx.h"
#include "RawBase.h"
#include "Tokenizer.h"

#include "win32/text/Utf8.h"

#include <string>

namespace StatementTest {

// ID(x): x. SUM(...): the wrapping sum of its arguments. VOID(...): nothing.
inline COperand Id(const std::vector<int64_t>& arguments, CFileHandleAccess&, CBuildParamsBase&)
{
    if (arguments.size() != 1) {
        throw ParseEx(u"function ID requires 1 argument");
    }
    return {arguments[0], false};
}

inline COperand Sum(const std::vector<int64_t>& arguments, CFileHandleAccess&, CBuildParamsBase&)
{
    uint64_t sum = 0;
    for (int64_t value : arguments) {
        sum += uint64_t(value);
    }
    return {int64_t(sum), false};
}

inline COperand Void(const std::vector<int64_t>&, CFileHandleAccess&, CBuildParamsBase&)
{
    return {0, true};
}

class Evaluator {
public:
    explicit Evaluator(int64_t diskSectors = 800, int64_t deviceSize = INT64_MAX)
        : symbols{{u"NUM_DISK_SECTORS", diskSectors}},
          functions{{u"CRC32", Crc32Function}, {u"ID", Id}, {u"SUM", Sum}, {u"VOID", Void}},
          context({}, deviceSize)
    {
        tokenizer.Init();
    }

    // CRawBase::Evaluate, with the context's lines of this statement only.
    bool evaluate(const std::u16string& statement, int64_t& value)
    {
        context.lines.clear();
        return CRawBase::Evaluate(statement, device, context, tokenizer, symbols, functions, value);
    }

    // The value as decimal, or the message of the failure ("statement parsing error: ...").
    std::string run(const std::u16string& statement)
    {
        int64_t value = 0;
        if (evaluate(statement, value)) {
            return std::to_string(value);
        }
        const std::u16string prefix = u"error: statement parsing error: ";
        for (const std::u16string& line : context.lines) {
            if (line.starts_with(prefix)) {
                return platform::toUtf8(line.substr(prefix.size()));
            }
        }
        return "(failed without a report)";
    }

    CTokenizer tokenizer;
    SymbolTable symbols;
    FunctionTable functions;
    CFileHandleAccess device;
    ModelTest::RecordingParams context;
};

} // namespace StatementTest
