// The name/value line parser of the port text file: a line of pairs "name=value" separated by
// commas becomes a map from the lower-cased name to its pair. Nine state objects read the line a
// character at a time; each answers the state for the next character or refuses the character.
//
// A name is a letter followed by letters and digits. A value is an identifier (a letter
// followed by letters and digits), a number (digits only) or a string in double quotes, which
// may hold any character but the double quote (there is no escape). Blanks may stand around
// names, equals signs, values and commas. Character classes are the C locale's (CrtText.h):
// bytes above 127 are in no class, so outside quotes they are refused.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// One pair of a line: its name, its value and the kind of token the value was.
class CNameValuePair {
public:
    // The kinds of value.
    static constexpr int32_t typeNone = 0; // a default-constructed pair
    static constexpr int32_t typeIdentifier = 1;
    static constexpr int32_t typeNumber = 2;
    static constexpr int32_t typeQuoted = 3;

    CNameValuePair() = default;
    CNameValuePair(const std::string& name, const std::string& value, int32_t type);
    CNameValuePair(const CNameValuePair&) = default;
    CNameValuePair& operator=(const CNameValuePair&) = default;
    virtual ~CNameValuePair() = default;

    std::string getName() const { return m_name; }
    std::string getValue() const { return m_value; }
    int32_t getType() const { return m_type; }

private:
    std::string m_name;
    std::string m_value;
    int32_t m_type = typeNone;
};

// A state of the parser. next() reads one character into the parse's working name, value and
// type, and answers the state for the following character, or throws CNVStatesException.
class CNVStates {
public:
    CNVStates() = default;
    CNVStates(const CNVStates&) = delete;
    CNVStates& operator=(const CNVStates&) = delete;
    virtual ~CNVStates() = default;

    // Whether the line may end in this state.
    virtual bool mayEnd() const { return false; }
    // Whether a pair has just been completed.
    virtual bool pairComplete() const { return false; }
    // Whether this is the start state.
    virtual bool isStart() const { return false; }
    virtual CNVStates* next(char c, std::string& name, std::string& value, int32_t& type) = 0;
};

// Before a name.
class CNVStatesS0 : public CNVStates {
public:
    void wire(CNVStates* s1) { m_s1 = s1; }
    bool mayEnd() const override { return true; }
    bool isStart() const override { return true; }
    CNVStates* next(char c, std::string& name, std::string& value, int32_t& type) override;

private:
    CNVStates* m_s1 = nullptr;
};

// In the name.
class CNVStatesS1 : public CNVStates {
public:
    void wire(CNVStates* s2, CNVStates* s3)
    {
        m_s2 = s2;
        m_s3 = s3;
    }
    CNVStates* next(char c, std::string& name, std::string& value, int32_t& type) override;

private:
    CNVStates* m_s2 = nullptr;
    CNVStates* m_s3 = nullptr;
};

// After the name.
class CNVStatesS2 : public CNVStates {
public:
    void wire(CNVStates* s3) { m_s3 = s3; }
    CNVStates* next(char c, std::string& name, std::string& value, int32_t& type) override;

private:
    CNVStates* m_s3 = nullptr;
};

// After the equals sign.
class CNVStatesS3 : public CNVStates {
public:
    void wire(CNVStates* s4, CNVStates* s5, CNVStates* s6)
    {
        m_s4 = s4;
        m_s5 = s5;
        m_s6 = s6;
    }
    CNVStates* next(char c, std::string& name, std::string& value, int32_t& type) override;

private:
    CNVStates* m_s4 = nullptr;
    CNVStates* m_s5 = nullptr;
    CNVStates* m_s6 = nullptr;
};

// What the two unquoted values share: the line may end in them, and they move on to S7 or S8.
class CNVStatesInValue : public CNVStates {
public:
    void wire(CNVStates* s7, CNVStates* s8)
    {
        m_s7 = s7;
        m_s8 = s8;
    }
    bool mayEnd() const override { return true; }

protected:
    CNVStates* m_s7 = nullptr;
    CNVStates* m_s8 = nullptr;
};

// In an identifier.
class CNVStatesS4 : public CNVStatesInValue {
public:
    CNVStates* next(char c, std::string& name, std::string& value, int32_t& type) override;
};

// In a number.
class CNVStatesS5 : public CNVStatesInValue {
public:
    CNVStates* next(char c, std::string& name, std::string& value, int32_t& type) override;
};

// In a quoted string.
class CNVStatesS6 : public CNVStates {
public:
    void wire(CNVStates* s7) { m_s7 = s7; }
    CNVStates* next(char c, std::string& name, std::string& value, int32_t& type) override;

private:
    CNVStates* m_s7 = nullptr;
};

// After a value.
class CNVStatesS7 : public CNVStates {
public:
    void wire(CNVStates* s8) { m_s8 = s8; }
    bool mayEnd() const override { return true; }
    CNVStates* next(char c, std::string& name, std::string& value, int32_t& type) override;

private:
    CNVStates* m_s8 = nullptr;
};

// A pair is complete (after its comma). The parse goes on in S0, so S8 is never asked for a
// next state; it refuses every character.
class CNVStatesS8 : public CNVStates {
public:
    bool mayEnd() const override { return true; }
    bool pairComplete() const override { return true; }
    CNVStates* next(char c, std::string& name, std::string& value, int32_t& type) override;
};

// A character that the state numbered state (0 to 8) refused.
class CNVStatesException {
public:
    CNVStatesException(char character, int32_t state) : m_character(character), m_state(state) {}
    char getCharacter() const { return m_character; }
    int32_t getState() const { return m_state; }

private:
    char m_character;
    int32_t m_state;
};

// A line that ends where it may not: flag 1 inside a pair (a name, after a name or the equals
// sign, inside a quoted string), flag 0 after a comma.
class CNVSyntaxException {
public:
    explicit CNVSyntaxException(int32_t flag) : m_flag(flag) {}
    int32_t getFlag() const { return m_flag; }

private:
    int32_t m_flag;
};

class CParseNameValue {
public:
    using Pairs = std::map<std::string, CNameValuePair>;

    CParseNameValue();
    CParseNameValue(const CParseNameValue&) = delete;
    CParseNameValue& operator=(const CParseNameValue&) = delete;
    virtual ~CParseNameValue() = default;

    // The pairs of the line by their lower-cased names (a later pair of a name replaces an
    // earlier one); throws CNVStatesException or CNVSyntaxException. Keeps no state between
    // lines.
    Pairs parse(const std::string& line);

private:
    CNVStatesS0 m_s0;
    CNVStatesS1 m_s1;
    CNVStatesS2 m_s2;
    CNVStatesS3 m_s3;
    CNVStatesS4 m_s4;
    CNVStatesS5 m_s5;
    CNVStatesS6 m_s6;
    CNVStatesS7 m_s7;
    CNVStatesS8 m_s8;
};
