// The tokens of the statement language. A token object knows its kind, its text and, for an
// operator, its precedence and associativity; its Evaluate carries the grammar (what the token
// does to the evaluation) and, for an operator, Apply computes it on the operand stack.
//
// Tokens are counted: CTokenBasePtr holds one reference, taken and given back atomically, and
// the last reference destroys the token. The token classes are in Tokens.h.
#pragma once

#include "IsFuncCall.h"
#include "Operand.h"

#include "Lang/String.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

class CBuildParamsBase;
class CFileHandleAccess;
class CTokenBase;
class CTokenizer;
class EvalTrace;

// An intrusive pointer to a token.
class CTokenBasePtr {
public:
    CTokenBasePtr() = default;
    // Takes a reference to the token (a new token starts with none).
    CTokenBasePtr(CTokenBase* token);
    CTokenBasePtr(const CTokenBasePtr& other) : CTokenBasePtr(other.m_token) {}
    CTokenBasePtr(CTokenBasePtr&& other) noexcept : m_token(std::exchange(other.m_token, nullptr)) {}
    CTokenBasePtr& operator=(CTokenBasePtr other) noexcept
    {
        std::swap(m_token, other.m_token);
        return *this;
    }
    ~CTokenBasePtr();

    CTokenBase* get() const { return m_token; }
    CTokenBase* operator->() const { return m_token; }
    CTokenBase& operator*() const { return *m_token; }
    explicit operator bool() const { return m_token != nullptr; }

private:
    CTokenBase* m_token = nullptr;
};

using OperandStack = std::vector<COperand>;
using OperatorStack = std::vector<CTokenBasePtr>;

// The named values of a statement, compared exactly.
using SymbolTable = std::map<Lang::String, int64_t>;
// A function a statement may call: its arguments in order, the device it may read and the
// operation context it reports through. It fails with ParseEx.
using ExpressionFunction = COperand (*)(const std::vector<int64_t>& arguments, CFileHandleAccess& device,
                                        CBuildParamsBase& context);
// The functions of a statement by name, compared exactly.
using FunctionTable = std::map<Lang::String, ExpressionFunction>;

// Where an evaluation goes on: the text after the last token and the token that now counts as
// the previous one.
struct EvalContinuation {
    std::u16string_view rest;
    CTokenBasePtr token;
};

// What every level of one statement shares.
struct EvalStatement {
    const CTokenizer& tokenizer;
    OperandStack& operands;
    const SymbolTable& symbols;
    const FunctionTable& functions;
    EvalTrace& trace;
    CFileHandleAccess& device;
    CBuildParamsBase& context;
};

// The kinds GetType answers.
enum TokenKind : int32_t {
    kTokenUnknown = 0,
    kTokenFunction = 1,
    kTokenSymbol = 2,
    kTokenNumeric = 3,
    kTokenAdd = 4,
    kTokenSubtract = 5,
    kTokenMultiply = 6,
    kTokenDivide = 7,
    kTokenOpenParen = 8,
    kTokenCloseParen = 9,
    kTokenComma = 10,
    kTokenUnaryNeg = 11,
    kTokenBegin = 12,
};

class CTokenBase {
public:
    CTokenBase() = default;
    CTokenBase(const CTokenBase&) = delete;
    CTokenBase& operator=(const CTokenBase&) = delete;

    virtual ~CTokenBase();
    // Operators only: 2 for + and -, 3 for * and /, 4 for unary minus.
    virtual int32_t GetPrecedence() const = 0;
    // Operators only: 0 left, 1 right.
    virtual int32_t GetAssociativity() const = 0;
    virtual int32_t GetType() const = 0;
    virtual Lang::String GetText() const = 0;
    // Gives the token its matched text; the base ignores it.
    virtual void SetText(std::u16string_view text);
    // The literal's value for a number, 0 for every other token.
    virtual int64_t GetValue() const;
    // Performs the token's effect on the evaluation of rest at depth, with this level's operators
    // and call context, and answers where the evaluation goes on.
    virtual EvalContinuation Evaluate(EvalStatement& statement, std::u16string_view rest, int32_t depth,
                                      OperatorStack& operators, const IsFuncCall& call) = 0;
    // Applies an operator to the operand stack; the base fails with "base syntax".
    virtual void Apply(OperandStack& operands);

    void AddRef() { m_references.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

private:
    std::atomic<int32_t> m_references{0};
};

inline CTokenBasePtr::CTokenBasePtr(CTokenBase* token) : m_token(token)
{
    if (m_token) {
        m_token->AddRef();
    }
}

inline CTokenBasePtr::~CTokenBasePtr()
{
    if (m_token) {
        m_token->Release();
    }
}
