#include "Tokenizer.h"

#include "ParseEx.h"
#include "Tokens.h"

#include <boost/regex.hpp>

#include <initializer_list>
#include <locale>
#include <stdexcept>
#include <string>

// The expressions run on wide copies of the text, one UTF-16 unit per wchar_t, in the classic
// locale.
struct CTokenizer::Patterns {
    boost::wregex combined;
    boost::wregex function;
    boost::wregex number;
    boost::wregex name;
};

namespace {

// \d and \w of the language, spelled out so that no locale widens them.
const std::wstring digit = L"[0-9]";
const std::wstring word = L"[A-Za-z0-9_]";

const std::wstring operatorsPart = L"\\*|/|\\+|-";
const std::wstring numberPart = digit + L"+\\.?";
const std::wstring namePart = L"[a-zA-Z]" + word + L"*";
const std::wstring functionPart = L"(" + namePart + L"\\()";

bool IsWordUnit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

std::wstring Widen(std::u16string_view text)
{
    return std::wstring(text.begin(), text.end());
}

void Compile(boost::wregex& expression, const std::wstring& pattern)
{
    expression.imbue(std::locale::classic());
    expression.assign(L"^" + pattern, boost::regex_constants::perl | boost::regex_constants::icase);
}

// A match that starts at the first character of text, as a length.
bool MatchAtStart(const boost::wregex& expression, const std::wstring& text, size_t& length)
{
    boost::wsmatch match;
    if (!boost::regex_search(text, match, expression) || match[0].first != text.begin()) {
        return false;
    }
    length = size_t(match[0].second - match[0].first);
    return true;
}

bool Matches(const boost::wregex& expression, std::u16string_view text)
{
    size_t length = 0;
    return MatchAtStart(expression, Widen(text), length);
}

// The kinds of previous token after which a token may stand, as masks of kind bits. An
// operand, "(" or a call follows the start, an operator, "(" or ","; a binary operator or ","
// follows an operand; ")" follows an operand or "(" (an empty group or argument list); a unary
// minus never follows another.
constexpr uint32_t Kinds(std::initializer_list<int32_t> kinds)
{
    uint32_t mask = 0;
    for (int32_t kind : kinds) {
        mask |= 1u << kind;
    }
    return mask;
}

constexpr uint32_t operandAfter = Kinds({kTokenFunction, kTokenAdd, kTokenSubtract, kTokenMultiply, kTokenDivide,
                                         kTokenOpenParen, kTokenComma, kTokenUnaryNeg, kTokenBegin});
constexpr uint32_t operatorAfter = Kinds({kTokenSymbol, kTokenNumeric, kTokenCloseParen});
constexpr uint32_t closeAfter = Kinds({kTokenFunction, kTokenSymbol, kTokenNumeric, kTokenOpenParen, kTokenCloseParen});
constexpr uint32_t callAfter = Kinds({kTokenAdd, kTokenSubtract, kTokenMultiply, kTokenDivide, kTokenOpenParen,
                                      kTokenComma, kTokenUnaryNeg, kTokenBegin});
constexpr uint32_t unaryAfter =
    Kinds({kTokenAdd, kTokenSubtract, kTokenMultiply, kTokenDivide, kTokenOpenParen, kTokenComma, kTokenBegin});

bool Allowed(int32_t previous, uint32_t kinds)
{
    return previous >= 0 && previous < 32 && (kinds & (1u << previous)) != 0;
}

// The token when it may follow a token of kind previous, else an unknown token.
CTokenBasePtr ValidAfter(CTokenBasePtr token, int32_t previous, uint32_t allowed)
{
    return Allowed(previous, allowed) ? token : CTokenBasePtr(new CTokenUnknown);
}

} // namespace

CTokenizer::CTokenizer() = default;

CTokenizer::~CTokenizer() = default;

void CTokenizer::Init()
{
    try {
        auto patterns = std::make_unique<Patterns>();
        Compile(patterns->combined,
                L"(" + functionPart + L"|" + namePart + L"|" + numberPart + L"|" + operatorsPart + L"|\\(|\\)|,)");
        Compile(patterns->function, functionPart);
        Compile(patterns->number, numberPart);
        Compile(patterns->name, namePart);
        m_patterns = std::move(patterns);
    } catch (...) {
        throw ParseEx(u"exception in CTokenizer::Init");
    }
}

bool CTokenizer::Match(std::u16string_view text, std::u16string_view& token, std::u16string_view& rest) const
{
    if (!m_patterns) {
        throw std::logic_error("tokenizer not initialised");
    }
    // No token reaches past a run of name characters and the one character after it (the "(" of
    // a call, the "." of a number, or a token of one character), so only that much is copied.
    size_t end = 0;
    while (end < text.size() && IsWordUnit(text[end])) {
        ++end;
    }
    if (end < text.size()) {
        ++end;
    }
    size_t length = 0;
    if (!MatchAtStart(m_patterns->combined, Widen(text.substr(0, end)), length)) {
        return false;
    }
    token = text.substr(0, length);
    rest = text.substr(length);
    return true;
}

CTokenBasePtr CTokenizer::Tokenize(std::u16string_view text, const CTokenBasePtr& previous,
                                   const IsFuncCall& call) const
{
    if (!m_patterns) {
        throw std::logic_error("tokenizer not initialised");
    }
    const int32_t kind = previous ? previous->GetType() : kTokenBegin;
    if (text == u"(") {
        return ValidAfter(new CTokenOpenParen, kind, operandAfter);
    }
    if (text == u")") {
        return ValidAfter(new CTokenCloseParen, kind, closeAfter);
    }
    if (text == u"," && call.isCall) {
        return ValidAfter(new CTokenComma, kind, operatorAfter);
    }
    const struct {
        const boost::wregex& expression;
        CTokenBase* (*make)();
        uint32_t allowed;
    } matched[] = {
        {m_patterns->function, []() -> CTokenBase* { return new CTokenFunction; }, callAfter},
        {m_patterns->number, []() -> CTokenBase* { return new CTokenNumeric; }, operandAfter},
        {m_patterns->name, []() -> CTokenBase* { return new CTokenSymbol; }, operandAfter},
    };
    for (const auto& rule : matched) {
        if (Matches(rule.expression, text)) {
            CTokenBasePtr token(rule.make());
            token->SetText(text);
            return ValidAfter(std::move(token), kind, rule.allowed);
        }
    }
    if (text == u"-" && Allowed(kind, unaryAfter)) {
        return CTokenBasePtr(new CTokenUnaryNeg);
    }
    if (text == u"+") {
        return ValidAfter(new CTokenAdd, kind, operatorAfter);
    }
    if (text == u"-") {
        return ValidAfter(new CTokenSubtract, kind, operatorAfter);
    }
    if (text == u"*") {
        return ValidAfter(new CTokenMultiply, kind, operatorAfter);
    }
    if (text == u"/") {
        return ValidAfter(new CTokenDivide, kind, operatorAfter);
    }
    return CTokenBasePtr(new CTokenUnknown);
}
