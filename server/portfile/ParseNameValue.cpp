/*
 * Turns a line of text into a map of pairs by feeding it, one character at a time, through state
 * objects wired together in the constructor. The working name, value and type are locals of parse,
 * lent to each state by reference, so the states hold only pointers to their successors. A state
 * throws on a character it cannot accept, while parse itself throws when the line stops at a bad
 * place.
 */
#include "ParseNameValue.h"

#include "CrtText.h"

CNameValuePair::CNameValuePair(const std::string& name, const std::string& value, int32_t type)
    : m_name(name), m_value(value), m_type(type)
{}

CNVStates* CNVStatesS0::next(char c, std::string& name, std::string&, int32_t&)
{
    if (Crt::isBlank(c)) {
        return this;
    }
    if (Crt::isLetter(c)) {
        // Only here is the previous pair's name dropped: parse leaves it in place after a comma,
        // so blanks in this state still see the old name.
        name.assign(1, c);
        return m_s1;
    }
    throw CNVStatesException(c, 0);
}

CNVStates* CNVStatesS1::next(char c, std::string& name, std::string&, int32_t&)
{
    if (Crt::isBlank(c)) {
        return m_s2;
    }
    if (Crt::isLetter(c) || Crt::isDigit(c)) {
        name += c;
        return this;
    }
    if (c == '=') {
        return m_s3;
    }
    throw CNVStatesException(c, 1);
}

CNVStates* CNVStatesS2::next(char c, std::string&, std::string&, int32_t&)
{
    if (Crt::isBlank(c)) {
        return this;
    }
    if (c == '=') {
        return m_s3;
    }
    throw CNVStatesException(c, 2);
}

CNVStates* CNVStatesS3::next(char c, std::string&, std::string& value, int32_t& type)
{
    if (Crt::isBlank(c)) {
        return this;
    }
    if (Crt::isLetter(c)) {
        value.assign(1, c);
        type = CNameValuePair::typeIdentifier;
        return m_s4;
    }
    if (Crt::isDigit(c)) {
        // The first character fixes the kind of value. 7F starts a number here, and S5 then
        // refuses the F.
        value.assign(1, c);
        type = CNameValuePair::typeNumber;
        return m_s5;
    }
    if (c == '"') {
        // S6 only appends, so the value left by an earlier pair must go first; a closing quote
        // straight after this gives an empty quoted value.
        value.clear();
        type = CNameValuePair::typeQuoted;
        return m_s6;
    }
    throw CNVStatesException(c, 3);
}

CNVStates* CNVStatesS4::next(char c, std::string&, std::string& value, int32_t&)
{
    if (Crt::isBlank(c)) {
        return m_s7;
    }
    if (Crt::isLetter(c) || Crt::isDigit(c)) {
        value += c;
        return this;
    }
    if (c == ',') {
        return m_s8;
    }
    throw CNVStatesException(c, 4);
}

CNVStates* CNVStatesS5::next(char c, std::string&, std::string& value, int32_t&)
{
    if (Crt::isBlank(c)) {
        return m_s7;
    }
    if (Crt::isDigit(c)) {
        value += c;
        return this;
    }
    if (c == ',') {
        return m_s8;
    }
    throw CNVStatesException(c, 5);
}

CNVStates* CNVStatesS6::next(char c, std::string&, std::string& value, int32_t&)
{
    if (c == '"') {
        return m_s7;
    }
    value += c;
    return this;
}

CNVStates* CNVStatesS7::next(char c, std::string&, std::string&, int32_t&)
{
    if (Crt::isBlank(c)) {
        return this;
    }
    if (c == ',') {
        return m_s8;
    }
    throw CNVStatesException(c, 7);
}

CNVStates* CNVStatesS8::next(char c, std::string&, std::string&, int32_t&)
{
    throw CNVStatesException(c, 8);
}

CParseNameValue::CParseNameValue()
{
    // The pointers lead to members of this same object, so a copy's states would point into the
    // original.
    m_s0.wire(&m_s1);
    m_s1.wire(&m_s2, &m_s3);
    m_s2.wire(&m_s3);
    m_s3.wire(&m_s4, &m_s5, &m_s6);
    m_s4.wire(&m_s7, &m_s8);
    m_s5.wire(&m_s7, &m_s8);
    m_s6.wire(&m_s7);
    m_s7.wire(&m_s8);
}

CParseNameValue::Pairs CParseNameValue::parse(const std::string& line)
{
    CNVStates* state = &m_s0;
    std::string name;
    std::string value;
    int32_t type = CNameValuePair::typeNone;
    Pairs result;
    bool endedWithPair = false;
    for (const char c : line) {
        state = state->next(c, name, value, type);
        // The name is lower-cased after every character. It was lower-case before this one,
        // which either left it, appended one character or started it anew: lowering the last
        // character lowers the whole name, without a pass over it per character.
        if (!name.empty()) {
            name.back() = Crt::toLower(name.back());
        }
        endedWithPair = state->pairComplete();
        if (endedWithPair) {
            // A repeated name overwrites its earlier pair.
            result[name] = CNameValuePair(name, value, type);
            state = &m_s0;
        }
    }
    // The comma was the last character, as in "a=1,".
    if (endedWithPair) {
        throw CNVSyntaxException(0);
    }
    if (!state->mayEnd()) {
        throw CNVSyntaxException(1);
    }
    // The last pair has no comma to complete it, so it is stored here. The name is empty only for
    // an empty or blank line.
    if (!name.empty()) {
        result[name] = CNameValuePair(name, value, type);
    }
    // Catches blanks after a final comma: "a=1, " ends in S0 with a pair already stored, and the
    // blank has reset endedWithPair.
    if (state->isStart() && !result.empty()) {
        throw CNVSyntaxException(0);
    }
    return result;
}
