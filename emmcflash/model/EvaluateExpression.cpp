/*
 * Evaluates one nesting level by matching a token, letting it evaluate itself, and going on with
 * the rest of the text and the token it hands back. Operands and trace belong to the statement and
 * are shared by the levels, while each call has its own operator stack.
 */
#include "EvaluateExpression.h"

#include "EvalTrace.h"
#include "ParseEx.h"
#include "Tokenizer.h"

namespace {

void ApplyTop(OperatorStack& operators, OperandStack& operands, EvalTrace& trace)
{
    const CTokenBasePtr top = operators.back();
    trace.Append(u"%ls", top->GetText());
    top->Apply(operands);
    operators.pop_back();
}

} // namespace

EvalContinuation EvaluateExpression(EvalStatement& statement, std::u16string_view text, int32_t depth,
                                    CTokenBasePtr previous, const IsFuncCall& call)
{
    try {
        if (depth > maxEvaluationDepth) {
            throw ParseEx(u"recursion depth exceeded");
        }
        OperatorStack operators;
        for (;;) {
            if (text.empty()) {
                if (depth > 0) {
                    throw ParseEx(u"out of data during recursive evaluation");
                }
                FlushOperators(operators, statement.operands, statement.trace);
                return {text, previous};
            }
            std::u16string_view token;
            std::u16string_view rest;
            if (!statement.tokenizer.Match(text, token, rest)) {
                throw ParseEx(u"no operator/operand found but more text in string");
            }
            const CTokenBasePtr current = statement.tokenizer.Tokenize(token, previous, call);
            EvalContinuation next = current->Evaluate(statement, rest, depth, operators, call);
            // The closing parenthesis ends this level, and its continuation tells the caller where
            // to resume. This function flushes operators only at the end of depth 0, not here.
            if (current->GetType() == kTokenCloseParen) {
                return next;
            }
            text = next.rest;
            previous = std::move(next.token);
        }
    } catch (const ParseEx&) {
        // A ParseEx passes through unchanged, so the message of a deeper level survives; anything
        // else becomes a ParseEx.
        throw;
    } catch (...) {
        throw ParseEx(u"exception in CTokenizer::Tokenize");
    }
}

void PushOperator(const CTokenBasePtr& newOperator, OperatorStack& operators, OperandStack& operands, EvalTrace& trace)
{
    const int32_t precedence = newOperator->GetPrecedence();
    const bool left = newOperator->GetAssociativity() == 0;
    while (!operators.empty()) {
        const int32_t top = operators.back()->GetPrecedence();
        // In 2 - 3 - 4 the second minus finds an equal precedence on top, so the first is applied
        // and the result is -5. A right-associative operator leaves its equal waiting, which would
        // group as 2 - (3 - 4).
        if (!(left ? top >= precedence : top > precedence)) {
            break;
        }
        ApplyTop(operators, operands, trace);
    }
    operators.push_back(newOperator);
}

void FlushOperators(OperatorStack& operators, OperandStack& operands, EvalTrace& trace)
{
    while (!operators.empty()) {
        ApplyTop(operators, operands, trace);
    }
}
