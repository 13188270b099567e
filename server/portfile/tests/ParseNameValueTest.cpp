// The name/value line parser (ParseNameValue.h): the edge cases of its transition table, and
// random lines, which give a map or one of the parser's two exceptions and nothing else.
#include "ParseNameValue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ParseNameValueTest_test {

// What a parse gave, as one comparable text: the pairs as "name:type:value;" or the exception.
std::string outcome(const std::string& line)
{
    try {
        std::string text;
        for (const auto& [key, pair] : CParseNameValue().parse(line)) {
            EXPECT_EQ(key, pair.getName());
            text += pair.getName() + ":" + std::to_string(pair.getType()) + ":" + pair.getValue() + ";";
        }
        return text;
    } catch (const CNVStatesException& e) {
        return "state error " + std::string(1, e.getCharacter()) + " in " + std::to_string(e.getState());
    } catch (const CNVSyntaxException& e) {
        return "syntax error " + std::to_string(e.getFlag());
    }
}

TEST(ParseNameValue, EdgeCases)
{
    const struct {
        std::string line;
        std::string result;
    } cases[] = {
        // Empty, or blanks only: an empty map.
        {"", ""},
        {"   ", ""},
        {"\t\r \v\f", ""},
        // A port record: identifier, identifier, number, quoted.
        {"rectype=port, port=COM1, state=1, label=\"My phone\"",
         "label:3:My phone;port:1:COM1;rectype:1:port;state:2:1;"},
        // Names are lower-cased; values keep their case.
        {"A=1", "a:2:1;"},
        {"NaMe=VaLuE", "name:1:VaLuE;"},
        {"a = x1y", "a:1:x1y;"},
        // Commas, equals signs and blanks inside quotes.
        {"a=\"x, y=z\"", "a:3:x, y=z;"},
        {"a=\"\"", "a:3:;"},
        // A later pair of a name replaces an earlier one.
        {"a=1, a=2", "a:2:2;"},
        {"a=1, A=x", "a:1:x;"},
        // Ending after a separator.
        {"a=1,", "syntax error 0"},
        {"a=1, ", "syntax error 0"},
        // Ending inside a pair.
        {"a", "syntax error 1"},
        {"a=", "syntax error 1"},
        {"a =", "syntax error 1"},
        {"a=\"x", "syntax error 1"},
        {"a ", "syntax error 1"},
        // A refused character and the state that refused it.
        {"1a=2", "state error 1 in 0"},
        {"a_b=1", "state error _ in 1"},
        {"a b=1", "state error b in 2"},
        {"a==1", "state error = in 3"},
        {"a=x-y", "state error - in 4"},
        {"a=12b", "state error b in 5"},
        {"a=1 2", "state error 2 in 7"},
        {"a=1,,b=2", "state error , in 0"},
        // Tab and carriage return count as blanks.
        {"a\t=\t1\t,\tb\r=\r2\r", "a:2:1;b:2:2;"},
        {"a=1\r", "a:2:1;"},
        // A byte above 127 is refused wherever it falls under "anything else", kept inside quotes.
        {"\xE9=1", "state error \xE9 in 0"},
        {"a\xE9=1", "state error \xE9 in 1"},
        {"a \xE9", "state error \xE9 in 2"},
        {"a=\xE9", "state error \xE9 in 3"},
        {"a=x\xE9", "state error \xE9 in 4"},
        {"a=1\xE9", "state error \xE9 in 5"},
        {"a=\"x\" \xE9", "state error \xE9 in 7"},
        {"a=\"\xE9\xFF\"", "a:3:\xE9\xFF;"},
        // A NUL byte is a character like any other.
        {std::string("a=\"x\0y\"", 7), "a:3:" + std::string("x\0y", 3) + ";"},
        {std::string("a=\0", 3), "state error " + std::string(1, '\0') + " in 3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.line), c.result) << "line: " << c.line;
    }
}

TEST(ParseNameValue, OneParserServesManyLines)
{
    CParseNameValue parser;
    EXPECT_THROW(parser.parse("a=\"x"), CNVSyntaxException);
    const auto pairs = parser.parse("b=2");
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs.at("b").getValue(), "2");
    EXPECT_EQ(pairs.at("b").getType(), CNameValuePair::typeNumber);
}

TEST(ParseNameValue, TheStatesAnswerTheirQuestions)
{
    CNameValuePair none;
    EXPECT_EQ(none.getType(), CNameValuePair::typeNone);
    EXPECT_EQ(none.getName(), "");
    CNVStatesS0 s0;
    CNVStatesS6 s6;
    CNVStatesS8 s8;
    EXPECT_TRUE(s0.mayEnd() && s0.isStart() && !s0.pairComplete());
    EXPECT_FALSE(s6.mayEnd() || s6.isStart() || s6.pairComplete());
    EXPECT_TRUE(s8.mayEnd() && s8.pairComplete() && !s8.isStart());
    std::string name;
    std::string value;
    int32_t type = 0;
    try {
        s8.next('a', name, value, type);
        ADD_FAILURE() << "S8 takes no character";
    } catch (const CNVStatesException& e) {
        EXPECT_EQ(e.getState(), 8);
        EXPECT_EQ(e.getCharacter(), 'a');
    }
}

// Random lines over the characters the grammar cares about and some bytes it refuses: a parse
// answers a map whose keys are its pairs' lower-case names, or throws one of its two
// exceptions. Run under the sanitizers, this also shows that no line reads out of bounds.
TEST(ParseNameValue, RandomLinesGiveAMapOrOneOfTheTwoExceptions)
{
    const std::string alphabet = "aZ9=,\" \t\r\n_-\x80\xFF";
    std::mt19937 random(20261212);
    CParseNameValue parser;
    int32_t maps = 0;
    int32_t stateErrors = 0;
    int32_t syntaxErrors = 0;
    for (int32_t i = 0; i < 20000; ++i) {
        std::string line(random() % 24, ' ');
        for (char& c : line) {
            c = random() % 4 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
        }
        try {
            for (const auto& [key, pair] : parser.parse(line)) {
                ASSERT_EQ(key, pair.getName());
                ASSERT_FALSE(key.empty());
                for (const char c : key) {
                    ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << line;
                }
                ASSERT_GE(pair.getType(), CNameValuePair::typeIdentifier);
                ASSERT_LE(pair.getType(), CNameValuePair::typeQuoted);
            }
            ++maps;
        } catch (const CNVStatesException& e) {
            ASSERT_GE(e.getState(), 0);
            ASSERT_LE(e.getState(), 8);
            ASSERT_NE(e.getState(), 6);
            ++stateErrors;
        } catch (const CNVSyntaxException& e) {
            ASSERT_TRUE(e.getFlag() == 0 || e.getFlag() == 1);
            ++syntaxErrors;
        }
    }
    // Every road was taken.
    EXPECT_GT(maps, 100);
    EXPECT_GT(stateErrors, 100);
    EXPECT_GT(syntaxErrors, 100);
}

} // namespace ParseNameValueTest_test
