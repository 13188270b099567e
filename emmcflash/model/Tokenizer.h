// Splits a statement into tokens. Init compiles four case-insensitive regular expressions in
// Perl syntax, each anchored at the start of the text: the combined token pattern (a call "name(",
// a name, a number "digits" with an optional ".", an operator, a parenthesis or a comma, tried in
// that order), and the call, number and name patterns. A digit is 0-9 and a name character
// A-Z, a-z, 0-9 or "_", whatever the locale. Blanks are not skipped.
//
// Match takes the next token off the text; Tokenize decides what it is given the token before
// it, and makes a CTokenUnknown of anything that may not stand there (which fails when it is
// evaluated).
#pragma once

#include "IsFuncCall.h"
#include "TokenBase.h"

#include <memory>
#include <string_view>

class CTokenizer {
public:
    CTokenizer();
    ~CTokenizer();
    CTokenizer(const CTokenizer&) = delete;
    CTokenizer& operator=(const CTokenizer&) = delete;

    // Compiles the expressions; any failure is ParseEx "exception in CTokenizer::Init".
    void Init();
    // The token at the very start of text and what follows it; false when no token starts there.
    bool Match(std::u16string_view text, std::u16string_view& token, std::u16string_view& rest) const;
    // The token that text (a matched token) makes after previous, in the call context call.
    CTokenBasePtr Tokenize(std::u16string_view text, const CTokenBasePtr& previous, const IsFuncCall& call) const;

private:
    struct Patterns;
    std::unique_ptr<Patterns> m_patterns;
};
