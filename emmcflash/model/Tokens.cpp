/*
 * Carries out the statement grammar token by token. Each Evaluate works on the operand stack
 * shared by the whole statement and on its own level's operators, then answers the remaining text
 * and the token that now counts as previous. Numbers and symbols push values, operators are queued
 * through PushOperator, and an opening parenthesis or a call continues one level deeper in
 * EvaluateExpression. A comma or closing parenthesis flushes the waiting operators; closing a call
 * also collects its arguments and runs the function. Errors leave as ParseEx, with the operand
 * stack possibly half consumed.
 */
#include "Tokens.h"

#include "EvalTrace.h"
#include "EvaluateExpression.h"
#include "ParseEx.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

constexpr int64_t smallest = std::numeric_limits<int64_t>::min();

// Two's-complement arithmetic without signed overflow: computed on the unsigned values.
int64_t Add(int64_t left, int64_t right)
{
    // The sum wraps modulo 2^64: the largest int64_t plus 1 gives the smallest, where a signed sum
    // would be undefined.
    return int64_t(uint64_t(left) + uint64_t(right));
}

int64_t Subtract(int64_t left, int64_t right)
{
    return int64_t(uint64_t(left) - uint64_t(right));
}

int64_t Multiply(int64_t left, int64_t right)
{
    return int64_t(uint64_t(left) * uint64_t(right));
}

// right is never 0.
int64_t Divide(int64_t left, int64_t right)
{
    // The true quotient, 2^63, does not fit in int64_t and the signed division would be undefined,
    // so the wrapped value is answered.
    if (left == smallest && right == -1) {
        return smallest;
    }
    // Rounds toward zero: -7 / 2 is -3.
    return left / right;
}

// The messages stand in the order in which Apply checks: 2nd operand missing, 2nd null, 1st
// missing, 1st null.
const CTokenBinary::Rule addRule = {kTokenAdd,
                                    2,
                                    u"+",
                                    u"add missing 2nd operand",
                                    u"add null 2nd operand",
                                    u"add missing 1st operand",
                                    u"add null 1st operand",
                                    false,
                                    Add};
const CTokenBinary::Rule subtractRule = {kTokenSubtract,
                                         2,
                                         u"-",
                                         u"subtract missing 2nd operand",
                                         u"subtract null 2nd operand",
                                         u"subtract missing 1st operand",
                                         u"subtract null 1st operand",
                                         false,
                                         Subtract};
const CTokenBinary::Rule multiplyRule = {kTokenMultiply,
                                         3,
                                         u"*",
                                         u"multiply missing 2nd operand",
                                         u"multiply null 2nd operand",
                                         u"multiply missing 1st operand",
                                         u"multiply null 1st operand",
                                         false,
                                         Multiply};
// The one rule that refuses a zero right operand; Divide relies on Apply having thrown before it
// is called.
const CTokenBinary::Rule divideRule = {kTokenDivide,
                                       3,
                                       u"/",
                                       u"divide missing 2nd operand",
                                       u"divide null 2nd operand",
                                       u"divide missing 1st operand",
                                       u"divide null 1st operand",
                                       true,
                                       Divide};

} // namespace

int32_t CTokenNotOperator::GetPrecedence() const
{
    throw ParseEx(m_syntax);
}

int32_t CTokenNotOperator::GetAssociativity() const
{
    throw ParseEx(m_syntax);
}

EvalContinuation CTokenUnknown::Evaluate(EvalStatement&, std::u16string_view, int32_t, OperatorStack&,
                                         const IsFuncCall&)
{
    // Tokenize does not fail on a misplaced token but makes this one, so the error surfaces here.
    // In "2(3)" the "(" after a number ends this way.
    throw ParseEx(u"invalid operator or operator sequence");
}

void CTokenFunction::SetText(std::u16string_view text)
{
    m_name = text;
    // The matched text includes the parenthesis; "name(" is kept as "name", the form looked up in
    // the function table.
    if (const size_t open = m_name.find(u'('); open != Lang::String::npos) {
        m_name.erase(open, 1);
    }
}

EvalContinuation CTokenFunction::Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t depth,
                                          OperatorStack&, const IsFuncCall&)
{
    // The call token has already consumed its "(", so a new open parenthesis stands as the
    // previous token and lets an argument, a unary minus or an immediate ")" follow. The current
    // operand count marks where the arguments will begin; Call reads it back as call.depth.
    return EvaluateExpression(statement, rest, depth + 1, CTokenBasePtr(new CTokenOpenParen),
                              IsFuncCall{true, m_name, statement.operands.size()});
}

EvalContinuation CTokenSymbol::Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t, OperatorStack&,
                                        const IsFuncCall&)
{
    // The lookup is exact although the token patterns ignore case, so "Size" does not find "SIZE".
    const auto found = statement.symbols.find(m_name);
    if (found == statement.symbols.end()) {
        statement.trace.Append(u"%ls", m_name);
        throw ParseEx(u"symbol not found");
    }
    statement.trace.Append(u"%ls(=%I64d)", m_name, found->second);
    statement.operands.push_back({found->second, false});
    // Answering this takes a reference, which keeps the token alive as the previous one.
    return {rest, this};
}

Lang::String CTokenNumeric::GetText() const
{
    // The text is rebuilt from the value, not kept from the source: "007." reads back as "7".
    return Xtl::format(u"%I64d", m_value);
}

void CTokenNumeric::SetText(std::u16string_view text)
{
    // Only the leading digits count, so the optional "." of a number is dropped.
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9') {
        ++digits;
    }
    // A first chunk of (length mod 9) digits, then chunks of 9, each step modulo 2^64.
    uint64_t value = 0;
    size_t at = 0;
    // "12345678901" has 11 digits: the first chunk is 11 mod 9 = 2 digits, 12, and the next step
    // gives 12 * 1000000000 + 345678901. When the length is a multiple of 9, the first chunk is a
    // full 9.
    for (size_t chunk = digits % 9 ? digits % 9 : 9; at < digits; at += chunk, chunk = 9) {
        uint64_t part = 0;
        for (size_t i = at; i < at + chunk; ++i) {
            part = part * 10 + uint64_t(text[i] - u'0');
        }
        value = at == 0 ? part : value * 1000000000u + part;
    }
    // A literal above the signed range wraps: 9223372036854775808 becomes the smallest int64_t.
    m_value = int64_t(value);
}

EvalContinuation CTokenNumeric::Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t, OperatorStack&,
                                         const IsFuncCall&)
{
    statement.trace.Append(u"%ls", GetText());
    statement.operands.push_back({m_value, false});
    return {rest, this};
}

EvalContinuation CTokenOperator::Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t,
                                          OperatorStack& operators, const IsFuncCall&)
{
    PushOperator(this, operators, statement.operands, statement.trace);
    return {rest, this};
}

void CTokenBinary::Apply(OperandStack& operands)
{
    // The 2nd operand was pushed last and is on top: for 7-3 the stack gives 3, then 7, and
    // compute(7, 3) pushes 4.
    if (operands.empty()) {
        throw ParseEx(m_rule.missing2nd);
    }
    if (operands.back().isVoid) {
        throw ParseEx(m_rule.null2nd);
    }
    const int64_t right = operands.back().value;
    // Checked before the 1st operand is looked at, so a zero divisor is reported even when that
    // operand is missing or null.
    if (m_rule.refusesZero && right == 0) {
        throw ParseEx(u"divide divide by zero");
    }
    operands.pop_back();
    if (operands.empty()) {
        throw ParseEx(m_rule.missing1st);
    }
    if (operands.back().isVoid) {
        throw ParseEx(m_rule.null1st);
    }
    const int64_t left = operands.back().value;
    operands.pop_back();
    operands.push_back({m_rule.compute(left, right), false});
}

CTokenAdd::CTokenAdd() : CTokenBinary(addRule) {}

CTokenSubtract::CTokenSubtract() : CTokenBinary(subtractRule) {}

CTokenMultiply::CTokenMultiply() : CTokenBinary(multiplyRule) {}

CTokenDivide::CTokenDivide() : CTokenBinary(divideRule) {}

EvalContinuation CTokenOpenParen::Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t depth,
                                           OperatorStack&, const IsFuncCall&)
{
    // The group starts with an empty call context, so its ")" closes a group rather than a call,
    // and a comma directly inside it is refused even within an argument list.
    return EvaluateExpression(statement, rest, depth + 1, this, IsFuncCall{});
}

EvalContinuation CTokenCloseParen::Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t depth,
                                            OperatorStack& operators, const IsFuncCall& call)
{
    // A call's ")" must branch off first, since it also has to gather arguments and run the
    // function.
    if (call.isCall) {
        return Call(statement, rest, operators, call);
    }
    // Tokenize accepts ")" after any operand without counting parentheses; an unmatched one, as in
    // "1)", is caught here at the outermost level.
    if (depth == 0) {
        throw ParseEx(u"token \")\" not valid in this context");
    }
    FlushOperators(operators, statement.operands, statement.trace);
    return {rest, this};
}

EvalContinuation CTokenCloseParen::Call(EvalStatement& statement, std::u16string_view rest, OperatorStack& operators,
                                        const IsFuncCall& call)
{
    OperandStack& operands = statement.operands;
    // Finishes the last argument, so that its value is on the stack before the arguments are
    // counted.
    FlushOperators(operators, operands, statement.trace);
    // The values the argument list left, in order.
    const size_t count = operands.size() > call.depth ? operands.size() - call.depth : 0;
    std::vector<int64_t> arguments;
    size_t voids = 0;
    // Arguments come off last first. In 10+f(2,3) the stack holds 10, 2, 3 and call.depth is 1, so
    // 3 and 2 are taken, the 10 stays, and the reversal below restores 2, 3.
    for (size_t taken = 0; taken < count && !operands.empty(); ++taken) {
        if (operands.back().isVoid) {
            ++voids;
        } else {
            arguments.push_back(operands.back().value);
        }
        operands.pop_back();
    }
    std::reverse(arguments.begin(), arguments.end());
    // Arguments that are all void pass: the function then gets an empty list, while the trace
    // still shows their count.
    if (voids != 0 && voids < count) {
        throw ParseEx(u"mixture of null and integer arguments in function argument list");
    }
    const int32_t shown = int32_t(count);
    const auto function = statement.functions.find(call.name);
    if (function == statement.functions.end()) {
        statement.trace.Append(u"%ls(%d args)", call.name, shown);
        throw ParseEx(u"function name not found");
    }
    const COperand result = function->second(arguments, statement.device, statement.context);
    if (result.isVoid) {
        statement.trace.Append(u"%ls(%d args ret void)", call.name, shown);
    } else {
        statement.trace.Append(u"%s(%d args ret %I64d)", call.name, shown, result.value);
    }
    // A void result is pushed too. It can stand as an argument of an outer call, but an operator
    // applied to it fails with its null operand message.
    operands.push_back(result);
    return {rest, this};
}

EvalContinuation CTokenComma::Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t,
                                       OperatorStack& operators, const IsFuncCall&)
{
    // Reduces the argument just ended to its value, which stays on the operand stack: in f(1+2,4)
    // the sum becomes 3 before 4 is read.
    FlushOperators(operators, statement.operands, statement.trace);
    return {rest, this};
}

void CTokenUnaryNeg::Apply(OperandStack& operands)
{
    if (operands.empty()) {
        throw ParseEx(u"u- missing operand");
    }
    if (operands.back().isVoid) {
        throw ParseEx(u"u- null operand");
    }
    // Negated in place on the unsigned value, so the smallest int64_t gives itself instead of
    // overflowing.
    operands.back().value = int64_t(0 - uint64_t(operands.back().value));
}

EvalContinuation CTokenBegin::Evaluate(EvalStatement&, std::u16string_view, int32_t, OperatorStack&, const IsFuncCall&)
{
    // This kind only marks the start of a statement for the ordering rules; Tokenize never makes
    // one from text, and evaluating it is an error.
    throw ParseEx(u"begin syntax");
}
