/*
 * Runs statement texts through the evaluator and compares the value or failure message, and the
 * lines it reports, with expected ones. Fixed tables pin down the grammar, the wrapping 64-bit
 * arithmetic, the messages and the postfix trace, and one test drives the tokenizer directly. Two
 * further tests use seeded random input: trees that compute their own value beside their text, and
 * arbitrary strings of token pieces. An Evaluator is reused for many statements, and its
 * context.lines hold the report of the latest one, so they have to be read before the next run.
 */
#include "StatementTest.h"

#include "EvalTrace.h"
#include "Tokens.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace ExpressionTest_test {

using StatementTest::Evaluator;

// A count of 0 gives empty text, so Nested with depth 0 is just the inner text.
std::u16string Repeat(const std::u16string& text, int32_t times)
{
    std::u16string result;
    for (int32_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// The opening text must contain exactly one unclosed parenthesis, since each level is closed by
// one. With "SUM(1," and depth 2 around 7 the result is SUM(1,SUM(1,7)).
std::u16string Nested(const std::u16string& open, const std::u16string& inner, int32_t depth)
{
    return Repeat(open, depth) + inner + Repeat(u")", depth);
}

// Literals and results are kept modulo 2^64 and read as signed. 99999999999999999999 less five
// times 2^64 is 7766279631452241919, and 9223372036854775808 is 2^63, which reads as the smallest
// value. Negating that value gives it back, so the same digits with a minus in front have the same
// result.
TEST(Expression, StatementsGiveAValueOrAMessage)
{
    Evaluator evaluator;
    // A minus is unary only where an operand is expected, and not directly after another unary
    // minus: 5--3 is 5 - (-3) = 8, while --5 is refused and -(-5) is accepted. In 12.5 the token
    // 12. ends at the period, so the 5 stands where an operator is due.
    const struct {
        std::u16string statement;
        std::string expected; // the value, or the message of the failure
    } cases[] = {
        // Symbols: exact names.
        {u"NUM_DISK_SECTORS-33", "767"},
        {u"num_disk_sectors", "symbol not found"},
        {u"NUM_DISK_SECTORS(1)", "function name not found"},
        {u"X", "symbol not found"},
        // Precedence, associativity and unary minus.
        {u"1+2*3", "7"},
        {u"(1+2)*3", "9"},
        {u"10-4-3", "3"},
        {u"2*-3", "-6"},
        {u"-2*3", "-6"},
        {u"5--3", "8"},
        {u"--5", "invalid operator or operator sequence"},
        {u"-(-5)", "5"},
        {u"100/10/5", "2"},
        {u"2*3-4/2", "4"},
        // Division truncates toward zero.
        {u"7/2", "3"},
        {u"-7/2", "-3"},
        {u"7/-2", "-3"},
        {u"1/0", "divide divide by zero"},
        {u"1/(1-1)", "divide divide by zero"},
        // Numbers and blanks.
        {u"12.", "12"},
        {u"12.+1", "13"},
        {u"12.5", "invalid operator or operator sequence"},
        {u"1 + 2", "no operator/operand found but more text in string"},
        {u" 1", "no operator/operand found but more text in string"},
        {u"1\t", "no operator/operand found but more text in string"},
        {u"\n5", "no operator/operand found but more text in string"},
        {u"0009223372036854775807", "9223372036854775807"},
        // Wrapping: the largest + 1, the smallest - 1, products past 64 bits, long literals.
        {u"9223372036854775807+1", "-9223372036854775808"},
        {u"-9223372036854775808-1", "9223372036854775807"},
        {u"9223372036854775807*2", "-2"},
        {u"4294967296*4294967296", "0"},
        {u"3037000500*3037000500", "-9223372036709301616"},
        {u"18446744073709551615", "-1"},
        {u"18446744073709551616", "0"},
        {u"9223372036854775808", "-9223372036854775808"},
        {u"99999999999999999999", "7766279631452241919"},
        {u"100000000000000000000", "7766279631452241920"},
        {u"123456789012345678901", "-5670419503621182411"},
        {u"-9223372036854775808", "-9223372036854775808"},
        // The smallest value divided by -1 wraps to itself.
        {u"-9223372036854775808/-1", "-9223372036854775808"},
        {u"-9223372036854775808/1", "-9223372036854775808"},
        // Operands missing.
        {u"5+", "add missing 1st operand"},
        {u"5-", "subtract missing 1st operand"},
        {u"5*", "multiply missing 1st operand"},
        {u"5/", "divide missing 1st operand"},
        {u"-", "u- missing operand"},
        {u"+5", "invalid operator or operator sequence"},
        {u"", "final operand stack != 1 value"},
        {u"()", "final operand stack != 1 value"},
        {u"(5", "out of data during recursive evaluation"},
        {u"5*(", "out of data during recursive evaluation"},
        {u"5)", "token \")\" not valid in this context"},
        {u"(1+2))", "token \")\" not valid in this context"},
        {u")", "invalid operator or operator sequence"},
        {u"5(", "invalid operator or operator sequence"},
        {u"(1,2)", "invalid operator or operator sequence"},
        {u"1,2", "invalid operator or operator sequence"},
        {u"5 5", "no operator/operand found but more text in string"},
        {u"#", "no operator/operand found but more text in string"},
        // Only ASCII digits and letters make tokens.
        {u"1\u00e9", "no operator/operand found but more text in string"},
        {u"NUM_DISK_SECTORS\u00e9", "no operator/operand found but more text in string"},
        {u"\u212a", "no operator/operand found but more text in string"}, // Kelvin sign
        {u"\u017f", "no operator/operand found but more text in string"}, // long s
        {u"\u0663", "no operator/operand found but more text in string"}, // Arabic-Indic three
        {u"\uff11", "no operator/operand found but more text in string"}, // full-width one
        // Calls: arguments, comma placement, exact names, void results.
        {u"ID(7)", "7"},
        {u"SUM()", "0"},
        {u"SUM(1,2,3)", "6"},
        {u"SUM(1,-2*3,(4))", "-1"},
        {u"SUM(1,SUM(2,3),4)*2", "20"},
        {u"10-SUM(1,2)*2", "4"},
        {u"SUM(,1)", "invalid operator or operator sequence"},
        {u"SUM(1,)", "invalid operator or operator sequence"},
        {u"SUM(1,,2)", "invalid operator or operator sequence"},
        {u"SUM((1,2))", "invalid operator or operator sequence"},
        {u"SUM(1", "out of data during recursive evaluation"},
        {u"Sum(1)", "function name not found"},
        {u"FOO(1)", "function name not found"},
        {u"crc32(1,2)", "function name not found"},
        {u"CRC32(1,2,3)", "function CRC32 requires 2 arguments"},
        {u"CRC32(1)", "function CRC32 requires 2 arguments"},
        {u"ID(1,2)", "function ID requires 1 argument"},
        {u"VOID()", "final operand stack has (void) return value"},
        {u"VOID()+1", "add null 1st operand"},
        {u"1+VOID()", "add null 2nd operand"},
        {u"VOID()-1", "subtract null 1st operand"},
        {u"1*VOID()", "multiply null 2nd operand"},
        {u"1/VOID()", "divide null 2nd operand"},
        {u"VOID()/1", "divide null 1st operand"},
        {u"-VOID()", "u- null operand"},
        {u"SUM(VOID(),1)", "mixture of null and integer arguments in function argument list"},
        {u"SUM(1,VOID())", "mixture of null and integer arguments in function argument list"},
        {u"SUM(VOID(),VOID())", "0"}, // all arguments void: an empty list
        {u"5+VOID()*0", "multiply null 1st operand"},
        // Nesting: 20 levels of groups or calls are accepted, the 21st is refused.
        {Nested(u"(", u"7", 20), "7"},
        {Nested(u"(", u"7", 21), "recursion depth exceeded"},
        {Nested(u"ID(", u"7", 20), "7"},
        {Nested(u"ID(", u"7", 21), "recursion depth exceeded"},
        {Nested(u"SUM(1,", u"7", 20), "27"},
        {Nested(u"SUM(1,", u"7", 21), "recursion depth exceeded"},
        {Nested(u"-(", u"7", 20), "7"},
        {Repeat(u"(", 1000), "recursion depth exceeded"},
    };
    // All rows share one evaluator, so anything a refused statement left behind would show up in
    // the rows after it. In the nesting rows, twenty levels of SUM(1, around 7 add up to 20 + 7 =
    // 27, and twenty negations cancel out to 7.
    for (const auto& c : cases) {
        EXPECT_EQ(evaluator.run(c.statement), c.expected) << platform::toUtf8(c.statement);
    }
}

// Operands come before their operator, in the order of evaluation. Literals are shown as
// converted, not as typed: 0012. appears as 12 and 18446744073709551615 as -1. A symbol carries
// its value, and a call its argument count and result.
TEST(Expression, TracesReadInPostfixOrder)
{
    Evaluator evaluator;
    const struct {
        std::u16string statement;
        std::u16string trace;
    } cases[] = {
        {u"NUM_DISK_SECTORS-33", u"NUM_DISK_SECTORS(=800) 33 - "},
        {u"-2*3", u"2 u- 3 * "},
        {u"1+2*3", u"1 2 3 * + "},
        {u"0012.", u"12 "},
        {u"18446744073709551615", u"-1 "},
        {u"SUM(1,2)-ID(3)", u"1 2 SUM(2 args ret 3) 3 ID(1 args ret 3) - "},
        {u"SUM(VOID(),VOID())", u"VOID(0 args ret void) VOID(0 args ret void) SUM(2 args ret 0) "},
    };
    for (const auto& c : cases) {
        evaluator.run(c.statement);
        // A statement that succeeds reports exactly three lines: the text, the value and the
        // trace. ASSERT is needed because the next check indexes the third line.
        ASSERT_EQ(evaluator.context.lines.size(), 3u) << platform::toUtf8(c.statement);
        EXPECT_EQ(evaluator.context.lines[2], u"text: statement evaluated as: " + c.trace)
            << platform::toUtf8(c.statement);
    }
}

TEST(Expression, ReportsOfAStatement)
{
    Evaluator evaluator;
    int64_t value = 0;
    // 800 - 33 = 767, or 0x2ff, which the report pads to 16 hexadecimal digits.
    EXPECT_TRUE(evaluator.evaluate(u"NUM_DISK_SECTORS-33", value));
    EXPECT_EQ(value, 767);
    EXPECT_EQ(evaluator.context.lines, (std::vector<std::u16string>{
                                           u"text: parsing statement: NUM_DISK_SECTORS-33",
                                           u"text: statement returned 0x00000000000002ff",
                                           u"text: statement evaluated as: NUM_DISK_SECTORS(=800) 33 - ",
                                       }));

    // The report shows the 64-bit pattern, so -1 appears as sixteen f digits and not with a sign.
    EXPECT_TRUE(evaluator.evaluate(u"-1", value));
    EXPECT_EQ(value, -1);
    EXPECT_EQ(evaluator.context.lines[1], u"text: statement returned 0xffffffffffffffff");

    // A failure: the message, then the trace up to the step that failed; the value stays.
    value = 42;
    EXPECT_FALSE(evaluator.evaluate(u"2*(3-VOID())", value));
    EXPECT_EQ(value, 42);
    EXPECT_EQ(evaluator.context.lines, (std::vector<std::u16string>{
                                           u"text: parsing statement: 2*(3-VOID())",
                                           u"error: statement parsing error: subtract null 2nd operand",
                                           u"error: parsing halted at: 2 3 VOID(0 args ret void) - ",
                                       }));

    // The arguments are evaluated before the function name is looked up, so 1 and 2 are in the
    // trace. The entry for FOO has no result because the call never ran, and num, an unknown
    // symbol as well, is not reached.
    EXPECT_FALSE(evaluator.evaluate(u"FOO(1,2)+num", value));
    EXPECT_EQ(evaluator.context.lines[2], u"error: parsing halted at: 1 2 FOO(2 args) ");
}

TEST(Expression, TraceEntriesAreCutTo255Units)
{
    Evaluator evaluator;
    // Longer than the 255-unit limit of one trace entry. The limit concerns the trace alone: the
    // symbol is still looked up by all 300 units.
    const std::u16string name(300, u'A');
    EXPECT_EQ(evaluator.run(name), "symbol not found");
    EXPECT_EQ(evaluator.context.lines.back(), u"error: parsing halted at: " + name.substr(0, 255) + u" ");

    evaluator.symbols[name] = 5;
    EXPECT_EQ(evaluator.run(name + u"+1"), "6");
    // The cut also takes away the "(=5)" that normally follows a symbol, while the value still
    // counts: 5 + 1 = 6. The entries after it are unaffected, since the limit applies to each
    // entry and not to the whole line.
    EXPECT_EQ(evaluator.context.lines.back(), u"text: statement evaluated as: " + name.substr(0, 255) + u" 1 + ");

    EvalTrace trace;
    // 254 units plus a surrogate pair make 256, so the limit falls between the two halves. The cut
    // counts UTF-16 units and keeps the first half alone, which gives 255 and not 254.
    trace.Append(u"%ls", std::u16string(254, u'x') + u"\U0001F600"); // a pair across the cut
    ASSERT_EQ(trace.GetEntries().size(), 1u);
    EXPECT_EQ(trace.GetEntries()[0].size(), 255u);
}

TEST(Expression, TokenizerMatchesAndClassifies)
{
    CTokenizer tokenizer;
    tokenizer.Init();
    // A match starts at the first character, so a leading blank or underscore gives none. A name
    // takes in an opening parenthesis that directly follows it, which is how a call is told from a
    // symbol. A number takes in one trailing period but no digits after it.
    const struct {
        std::u16string text;
        std::u16string token; // empty: no match
    } matches[] = {
        {u"abc(1)", u"abc("}, {u"abc+1", u"abc"}, {u"12.5", u"12."}, {u"007x", u"007"},
        {u"a_1*2", u"a_1"},   {u"*2", u"*"},      {u",x", u","},     {u"Ab9_(", u"Ab9_("},
        {u"_a", u""},         {u" a", u""},       {u".5", u""},      {u"", u""},
    };
    for (const auto& m : matches) {
        std::u16string_view token, rest;
        const bool matched = tokenizer.Match(m.text, token, rest);
        EXPECT_EQ(matched, !m.token.empty()) << platform::toUtf8(m.text);
        if (matched) {
            EXPECT_EQ(token, m.token);
            // Token and rest together must give back the text, so that no character is skipped or
            // read twice.
            EXPECT_EQ(std::u16string(token) + std::u16string(rest), m.text);
        }
    }

    // Kinds after each previous kind: "-" is unary where an operand is expected.
    const CTokenBasePtr begin(new CTokenBegin);
    const CTokenBasePtr number(new CTokenNumeric);
    const CTokenBasePtr negation(new CTokenUnaryNeg);
    // The default state means outside a call. Only inside one is a comma a token of its own;
    // elsewhere the same comma is unknown.
    const IsFuncCall outside;
    const IsFuncCall inside{true, u"F", 0};
    EXPECT_EQ(tokenizer.Tokenize(u"-", begin, outside)->GetType(), kTokenUnaryNeg);
    EXPECT_EQ(tokenizer.Tokenize(u"-", number, outside)->GetType(), kTokenSubtract);
    EXPECT_EQ(tokenizer.Tokenize(u"-", negation, outside)->GetType(), kTokenUnknown);
    EXPECT_EQ(tokenizer.Tokenize(u",", number, outside)->GetType(), kTokenUnknown);
    EXPECT_EQ(tokenizer.Tokenize(u",", number, inside)->GetType(), kTokenComma);
    // The parenthesis belongs to the match but not to the function's name. After a number the same
    // text is unknown, because an operator has to come between them.
    EXPECT_EQ(tokenizer.Tokenize(u"F(", begin, outside)->GetText(), u"F");
    EXPECT_EQ(tokenizer.Tokenize(u"F(", number, outside)->GetType(), kTokenUnknown);

    // Operators answer their precedence and associativity; other tokens refuse with their text.
    EXPECT_EQ(CTokenAdd().GetPrecedence(), 2);
    EXPECT_EQ(CTokenDivide().GetPrecedence(), 3);
    EXPECT_EQ(CTokenUnaryNeg().GetPrecedence(), 4);
    EXPECT_EQ(CTokenUnaryNeg().GetAssociativity(), 1);
    EXPECT_EQ(CTokenSubtract().GetAssociativity(), 0);
    try {
        CTokenComma().GetPrecedence();
        // Reached only when the call above does not throw; without this line a missing exception
        // would pass unnoticed.
        ADD_FAILURE() << "a comma has no precedence";
    } catch (const ParseEx& e) {
        EXPECT_EQ(e.GetMessage(), u"comma syntax");
        EXPECT_EQ(e.GetLine(), -1);
    }
}

// A random expression tree: numbers, the one symbol, + - * / with divisors that are not 0,
// and unary minus that never stands directly on another.
class Tree {
public:
    // The four binary operators must stay together and in this order: make() picks one by adding 0
    // to 3 to Add, and print() uses the distance from Add as an index into its signs.
    enum Kind { Number, Symbol, Add, Subtract, Multiply, Divide, Negate };

    // The generator is held by reference and has to outlive the tree. Sharing it lets successive
    // trees continue one sequence instead of repeating the same tree.
    Tree(std::mt19937_64& random, int64_t symbol) : random(random), symbol(symbol) {}

    struct Node {
        Kind kind;
        uint64_t number = 0; // the literal, as written (modulo 2^64)
        // -1 means no child: leaves have none, and a negation uses only the left one.
        int32_t left = -1;
        int32_t right = -1;
        int64_t value = 0;
    };

    // Returns the index of the new subtree's root. The height falls by one with each level and
    // ends in a leaf at 1, which bounds the recursion. underNegate is set only for the direct
    // child of a negation, because two adjacent minus signs would be refused as a statement.
    int32_t make(int32_t height, bool underNegate = false)
    {
        // Of ten picks, 0 to 2 end in a leaf, 3 is a negation and the rest are binary operators. A
        // 3 directly under a negation falls through to a binary operator.
        const uint64_t pick = random() % 10;
        if (height <= 1 || pick < 3) {
            return leaf();
        }
        if (pick == 3 && !underNegate) {
            const int32_t child = make(height - 1, true);
            // Negated as unsigned, since negating the smallest signed value would overflow, which
            // is undefined. Here it wraps to itself, as the evaluator is expected to do.
            return add({Negate, 0, child, -1, int64_t(0 - uint64_t(nodes[child].value))});
        }
        const Kind kind = Kind(Add + random() % 4);
        // Two separate statements fix the order of the random draws, so one seed gives the same
        // tree everywhere. Only indices are kept over these calls, because each one can grow the
        // vector and move its nodes.
        const int32_t left = make(height - 1);
        int32_t right = make(height - 1);
        // A zero divisor is replaced by the literal 3, so no generated tree ends in the division
        // message. The replaced subtree stays in the vector, but no node refers to it.
        if (kind == Divide && nodes[right].value == 0) {
            right = add({Number, 3, -1, -1, 3});
        }
        const int64_t a = nodes[left].value;
        const int64_t b = nodes[right].value;
        int64_t value = 0;
        switch (kind) {
        // Sums, differences and products are formed as unsigned numbers, which wrap modulo 2^64,
        // and are then read as signed. Signed overflow would be undefined.
        case Add: value = int64_t(uint64_t(a) + uint64_t(b)); break;
        case Subtract: value = int64_t(uint64_t(a) - uint64_t(b)); break;
        case Multiply: value = int64_t(uint64_t(a) * uint64_t(b)); break;
        // The one quotient that does not fit: 2^63 is beyond the largest signed value, so the
        // expected result is the dividend itself.
        default: value = (a == std::numeric_limits<int64_t>::min() && b == -1) ? a : a / b; break;
        }
        return add({kind, 0, left, right, value});
    }

    // The text, with every group in parentheses (redundant) or with only those needed.
    std::u16string print(int32_t index, bool redundant) const
    {
        const Node& node = nodes[index];
        switch (node.kind) {
        case Number: return widen(std::to_string(node.number));
        case Symbol: return u"NUM_DISK_SECTORS";
        // Asks for precedence 4, so a sum or product below a minus gets parentheses, as in -(2*3),
        // and a leaf does not.
        case Negate: return u"-" + operand(node.left, 4, redundant);
        default: break;
        }
        static const char16_t signs[] = u"+-*/";
        // The right side must bind one step tighter than the operator, because equal precedence
        // groups from the left: 10-(4-3) needs its parentheses, (10-4)-3 does not. A negation, at
        // 4, passes even to the right of a product, which gives texts such as 2*-3.
        const int32_t precedence = precedenceOf(node.kind);
        return operand(node.left, precedence, redundant) + signs[node.kind - Add] +
               operand(node.right, precedence + 1, redundant);
    }

    const Node& operator[](int32_t index) const { return nodes[index]; }

private:
    // These numbers have to agree with GetPrecedence() of the operator tokens; otherwise the
    // sparse form would leave out parentheses the evaluator needs. Leaves get 5, above every
    // demand, so they are not enclosed.
    static int32_t precedenceOf(Kind kind)
    {
        switch (kind) {
        case Add:
        case Subtract: return 2;
        case Multiply:
        case Divide: return 3;
        case Negate: return 4;
        default: return 5;
        }
    }

    // A child in parentheses when it binds less tightly than needed (or always, when redundant).
    std::u16string operand(int32_t index, int32_t needed, bool redundant) const
    {
        const std::u16string text = print(index, redundant);
        const Kind kind = nodes[index].kind;
        const bool leaf = kind == Number || kind == Symbol;
        return (redundant && !leaf) || precedenceOf(kind) < needed ? u"(" + text + u")" : text;
    }

    // Copies unit by unit, which is right here because the text consists of ASCII digits only.
    static std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

    int32_t leaf()
    {
        // About one leaf in five is the symbol. Its value is taken from the constructor and must
        // be the one the evaluator holds for NUM_DISK_SECTORS.
        if (random() % 5 == 0) {
            return add({Symbol, 0, -1, -1, symbol});
        }
        uint64_t number = 0;
        // Mixes short literals with ones that use all 64 bits, so that ordinary results and
        // wrapped ones both occur.
        switch (random() % 4) {
        case 0: number = random() % 10; break;
        case 1: number = random() % 100000; break;
        case 2: number = random() % 10000000000ull; break;
        default: number = random(); break; // up to 20 digits, read modulo 2^64
        }
        // A literal of 2^63 or more turns negative here, as the evaluator reads it:
        // 18446744073709551615 has the value -1.
        return add({Number, number, -1, -1, int64_t(number)});
    }

    int32_t add(Node node)
    {
        nodes.push_back(node);
        return int32_t(nodes.size() - 1);
    }

    std::mt19937_64& random;
    int64_t symbol;
    std::vector<Node> nodes;
};

TEST(Expression, GeneratedTreesEvaluateToTheirValue)
{
    // A fixed seed makes a failing round repeatable. The results are reduced with % and not by a
    // library distribution, whose output may differ between implementations.
    std::mt19937_64 random(20240611);
    const int64_t symbol = 123456789;
    // The tree and the evaluator must be given the same symbol value, or each statement that uses
    // the symbol would differ.
    Evaluator evaluator(symbol);
    for (int32_t round = 0; round < 3000; ++round) {
        Tree tree(random, symbol);
        // Heights run from 1 to 12. With parentheses around every inner group, a tree of height 12
        // nests at most 10 deep, which stays below the evaluator's limit of 20.
        const int32_t root = tree.make(1 + int32_t(random() % 12));
        const std::string expected = std::to_string(tree[root].value);
        // Both texts of one tree must give the same value. The sparse form relies on precedence
        // and grouping, the redundant one on parentheses.
        for (bool redundant : {false, true}) {
            const std::u16string text = tree.print(root, redundant);
            ASSERT_EQ(evaluator.run(text), expected) << platform::toUtf8(text);
        }
    }
}

TEST(Expression, RandomTextEndsInAValueOrAMessage)
{
    // Pieces and not single characters, so that names, calls and long numbers turn up often enough
    // to get past the tokenizer. Blanks, a lone period and non-ASCII text are mixed in to make it
    // stop.
    const std::u16string pieces[] = {u"0",      u"7",
                                     u"12",     u"9999999999999999999",
                                     u".",      u"NUM_DISK_SECTORS",
                                     u"num",    u"A",
                                     u"ID(",    u"SUM(",
                                     u"VOID(",  u"CRC32(",
                                     u"+",      u"-",
                                     u"*",      u"/",
                                     u"(",      u")",
                                     u",",      u" ",
                                     u"\t",     u"#",
                                     u"\u00e9", u"\U0001F600",
                                     u"_"};
    std::mt19937_64 random(77);
    Evaluator evaluator(800, 0); // CRC32 refuses every read of this empty device
    for (int32_t round = 0; round < 20000; ++round) {
        std::u16string text;
        // 0 to 23 pieces; 0 gives the empty statement, which has to end in a message as well.
        const uint64_t length = random() % 24;
        for (uint64_t i = 0; i < length; ++i) {
            text += pieces[random() % std::size(pieces)];
        }
        const std::string outcome = evaluator.run(text);
        ASSERT_NE(outcome, "(failed without a report)") << platform::toUtf8(text);
        // A failure ends in its two error lines, and only there.
        const std::vector<std::u16string>& lines = evaluator.context.lines;
        // A value ends in a digit and a message does not, which is how the two are told apart. A
        // new message ending in a digit would upset this. The cast keeps a negative char from
        // reaching isdigit, where it would be undefined.
        const bool value = std::isdigit(uint8_t(outcome.back())) != 0;
        size_t errors = 0;
        for (const std::u16string& line : lines) {
            errors += line.starts_with(u"error: ") ? 1 : 0;
        }
        // A failure writes the message and the halted trace, a value writes no error line. ASSERT
        // ends the test at the first text that breaks this and prints it.
        ASSERT_EQ(errors, value ? 0u : 2u) << platform::toUtf8(text);
        if (!value) {
            ASSERT_TRUE(lines.back().starts_with(u"error: parsing halted at: ")) << platform::toUtf8(text);
        }
    }
}

TEST(Expression, LongStatementsEvaluate)
{
    // 200,000 tokens in one level and in one argument list.
    Evaluator evaluator;
    // One leading number and 100,000 pairs of operator and operand. The nesting limit counts
    // groups and calls, not tokens, so this flat statement must pass.
    EXPECT_EQ(evaluator.run(u"0" + Repeat(u"+1", 100000)), "100000");
    EXPECT_EQ(evaluator.run(u"SUM(0" + Repeat(u",1", 100000) + u")"), "100000");
    const std::u16string name(100000, u'B');
    // Nearly all of this text is one name, far beyond the trace limit, and it must still end in
    // the usual message.
    EXPECT_EQ(evaluator.run(name + u"+" + name), "symbol not found");
}

} // namespace ExpressionTest_test
