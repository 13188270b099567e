/*
 * Turns a statement's text into a 64-bit number, and a run of sectors into a byte range. Evaluate
 * works on an operand stack from which it takes the result, while a trace collects the text for
 * its reports.
 */
#include "RawBase.h"

#include "BuildParamsBase.h"
#include "EvalTrace.h"
#include "EvaluateExpression.h"
#include "ParseEx.h"
#include "Tokens.h"

#include "Xtl/Format.h"

CRawBase::~CRawBase() = default;

bool CRawBase::Evaluate(const Lang::String& statement, CFileHandleAccess& device, CBuildParamsBase& context,
                        const CTokenizer& tokenizer, const SymbolTable& symbols, const FunctionTable& functions,
                        int64_t& value)
{
    try {
        // Declared outside the inner try so that the handler can still read how far the evaluation
        // got.
        EvalTrace trace;
        try {
            context.ReportText(Xtl::format(u"parsing statement: %ls", statement));
            OperandStack operands;
            EvalStatement evaluation{tokenizer, operands, symbols, functions, trace, device, context};
            EvaluateExpression(evaluation, statement, 0, CTokenBasePtr(new CTokenBegin), IsFuncCall{});
            // A complete statement leaves exactly one operand: none means no result, and two or
            // more mean that some were never combined.
            if (operands.size() != 1) {
                throw ParseEx(u"final operand stack != 1 value");
            }
            if (operands.back().isVoid) {
                throw ParseEx(u"final operand stack has (void) return value");
            }
            value = operands.back().value;
        } catch (const ParseEx& e) {
            context.ReportError(Xtl::format(u"statement parsing error: %ls", e.GetMessage()));
            context.ReportError(Xtl::format(u"parsing halted at: %ls", trace.GetText()));
            return false;
        }
        context.ReportText(Xtl::format(u"statement returned 0x%016I64x", uint64_t(value)));
        context.ReportText(Xtl::format(u"statement evaluated as: %ls", trace.GetText()));
        return true;
    } catch (...) {
        // Exceptions of other kinds, from the evaluation or from a report, end here, so the caller
        // sees only true or false.
        return false;
    }
}

bool CRawBase::SectorRegion(CBuildParamsBase& context, int64_t start, int64_t count, uint32_t sectorSize,
                            int64_t& offset, int64_t& length)
{
    // With 512-byte sectors a start of 2^54 is the first one refused, as its product is 2^63.
    if (start < 0 || count < 0 || __builtin_mul_overflow(start, int64_t(sectorSize), &offset) ||
        __builtin_mul_overflow(count, int64_t(sectorSize), &length)) {
        context.ReportError(Xtl::format(u"start sector %I64d, sectors %I64d out of range", start, count));
        return false;
    }
    return true;
}
