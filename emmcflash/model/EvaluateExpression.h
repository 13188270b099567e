// The operator-precedence loop of the statement language. EvaluateExpression evaluates one
// nesting level: the whole statement at depth 0, and a parenthesised group or an argument list
// one level deeper, up to 20 levels. Values collect on the statement's operand stack, operators
// on the level's own stack; PushOperator applies the operators that bind at least as tightly
// before it pushes a new one, and FlushOperators applies all of them. Each applied operator is
// traced first.
#pragma once

#include "TokenBase.h"

#include <string_view>

// Nesting levels beyond this depth are refused.
constexpr int32_t maxEvaluationDepth = 20;

// Evaluates text at depth after the token previous, in the call context call. At depth 0 it
// answers {empty text, last token} at the end of the text; deeper it answers the continuation
// of the ")" that ends the level. Any failure is a ParseEx.
EvalContinuation EvaluateExpression(EvalStatement& statement, std::u16string_view text, int32_t depth,
                                    CTokenBasePtr previous, const IsFuncCall& call);

void PushOperator(const CTokenBasePtr& newOperator, OperatorStack& operators, OperandStack& operands, EvalTrace& trace);

void FlushOperators(OperatorStack& operators, OperandStack& operands, EvalTrace& trace);
