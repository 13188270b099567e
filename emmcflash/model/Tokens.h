// The token classes of the statement language, one per kind (see TokenKind in TokenBase.h).
// Tokens that are not operators refuse GetPrecedence and GetAssociativity with their own
// "... syntax" text; only operators ever reach an operator stack, so the grammar never asks.
#pragma once

#include "TokenBase.h"

// A token that is not an operator.
class CTokenNotOperator : public CTokenBase {
public:
    int32_t GetPrecedence() const override;
    int32_t GetAssociativity() const override;

protected:
    explicit CTokenNotOperator(const char16_t* syntax) : m_syntax(syntax) {}

private:
    const char16_t* m_syntax;
};

// Any text that is not valid where it stands; it fails when evaluated.
class CTokenUnknown : public CTokenNotOperator {
public:
    CTokenUnknown() : CTokenNotOperator(u"unknown syntax") {}
    int32_t GetType() const override { return kTokenUnknown; }
    Lang::String GetText() const override { return {}; }
    EvalContinuation Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t depth,
                              OperatorStack& operators, const IsFuncCall& call) override;
};

// A name followed by "(": a call, made by the ")" that closes its argument list.
class CTokenFunction : public CTokenNotOperator {
public:
    CTokenFunction() : CTokenNotOperator(u"function syntax") {}
    int32_t GetType() const override { return kTokenFunction; }
    Lang::String GetText() const override { return m_name; }
    // Keeps the text without its first "(".
    void SetText(std::u16string_view text) override;
    EvalContinuation Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t depth,
                              OperatorStack& operators, const IsFuncCall& call) override;

private:
    Lang::String m_name;
};

// A name, looked up in the symbol table.
class CTokenSymbol : public CTokenNotOperator {
public:
    CTokenSymbol() : CTokenNotOperator(u"symbol syntax") {}
    int32_t GetType() const override { return kTokenSymbol; }
    Lang::String GetText() const override { return m_name; }
    void SetText(std::u16string_view text) override { m_name = text; }
    EvalContinuation Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t depth,
                              OperatorStack& operators, const IsFuncCall& call) override;

private:
    Lang::String m_name;
};

// Decimal digits, optionally followed by one ".".
class CTokenNumeric : public CTokenNotOperator {
public:
    CTokenNumeric() : CTokenNotOperator(u"numeric syntax") {}
    int32_t GetType() const override { return kTokenNumeric; }
    // The value as signed decimal.
    Lang::String GetText() const override;
    // Reads the leading decimal digits modulo 2^64, as a signed value.
    void SetText(std::u16string_view text) override;
    int64_t GetValue() const override { return m_value; }
    EvalContinuation Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t depth,
                              OperatorStack& operators, const IsFuncCall& call) override;

private:
    int64_t m_value = 0;
};

// An operator: evaluating it pushes it on the level's operator stack (PushOperator), which
// applies it when an operator that binds less tightly follows or the level ends.
class CTokenOperator : public CTokenBase {
public:
    EvalContinuation Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t depth,
                              OperatorStack& operators, const IsFuncCall& call) override;
};

// The four binary operators, left-associative. Sums, differences and products wrap modulo
// 2^64; the quotient truncates toward zero, and the smallest value divided by -1 wraps to
// itself.
class CTokenBinary : public CTokenOperator {
public:
    // One operator: its kind, precedence and text, its four failure texts and its result.
    struct Rule {
        int32_t kind;
        int32_t precedence;
        const char16_t* text;
        const char16_t* missing2nd;
        const char16_t* null2nd;
        const char16_t* missing1st;
        const char16_t* null1st;
        bool refusesZero; // the right operand may not be 0
        int64_t (*compute)(int64_t left, int64_t right);
    };

    int32_t GetPrecedence() const override { return m_rule.precedence; }
    int32_t GetAssociativity() const override { return 0; }
    int32_t GetType() const override { return m_rule.kind; }
    Lang::String GetText() const override { return m_rule.text; }
    void Apply(OperandStack& operands) override;

protected:
    explicit CTokenBinary(const Rule& rule) : m_rule(rule) {}

private:
    const Rule& m_rule;
};

class CTokenAdd : public CTokenBinary {
public:
    CTokenAdd();
};

class CTokenSubtract : public CTokenBinary {
public:
    CTokenSubtract();
};

class CTokenMultiply : public CTokenBinary {
public:
    CTokenMultiply();
};

class CTokenDivide : public CTokenBinary {
public:
    CTokenDivide();
};

class CTokenOpenParen : public CTokenNotOperator {
public:
    CTokenOpenParen() : CTokenNotOperator(u"open paren syntax") {}
    int32_t GetType() const override { return kTokenOpenParen; }
    Lang::String GetText() const override { return u"("; }
    EvalContinuation Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t depth,
                              OperatorStack& operators, const IsFuncCall& call) override;
};

class CTokenCloseParen : public CTokenNotOperator {
public:
    CTokenCloseParen() : CTokenNotOperator(u"close paren syntax") {}
    int32_t GetType() const override { return kTokenCloseParen; }
    Lang::String GetText() const override { return u")"; }
    EvalContinuation Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t depth,
                              OperatorStack& operators, const IsFuncCall& call) override;

private:
    EvalContinuation Call(EvalStatement& statement, std::u16string_view rest, OperatorStack& operators,
                          const IsFuncCall& call);
};

class CTokenComma : public CTokenNotOperator {
public:
    CTokenComma() : CTokenNotOperator(u"comma syntax") {}
    int32_t GetType() const override { return kTokenComma; }
    Lang::String GetText() const override { return u","; }
    EvalContinuation Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t depth,
                              OperatorStack& operators, const IsFuncCall& call) override;
};

// "-" where an operand is expected: right-associative, above the binary operators. The
// smallest value stays itself.
class CTokenUnaryNeg : public CTokenOperator {
public:
    int32_t GetPrecedence() const override { return 4; }
    int32_t GetAssociativity() const override { return 1; }
    int32_t GetType() const override { return kTokenUnaryNeg; }
    Lang::String GetText() const override { return u"u-"; }
    void Apply(OperandStack& operands) override;
};

// Stands before the first token of a statement.
class CTokenBegin : public CTokenNotOperator {
public:
    CTokenBegin() : CTokenNotOperator(u"begin syntax") {}
    int32_t GetType() const override { return kTokenBegin; }
    Lang::String GetText() const override { return {}; }
    // Fails with "begin syntax": it is never evaluated.
    EvalContinuation Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t depth,
                              OperatorStack& operators, const IsFuncCall& call) override;
};
