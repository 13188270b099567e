/*
 * Checks the operator tables cell by cell, first by comparing the stored function pointers and
 * then by calling each position with sample operands and looking at the result and at what reached
 * std::cerr. Row and column 0 stand for Empty and index 16 for Blob, and the helpers at the top
 * encode which shared cell belongs on those borders. Later tests go through the C++ operators, the
 * table setup, the replacement of an Equal cell and use from several threads. The tables are
 * shared by the whole process, so a test that changes a cell has to put it back before it ends.
 */
#include "Lang/Private/Operator.h"

#include "OperatorTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace OperatorTableTest_test {

using namespace OperatorTest;
using Op = Atom::Operator;

// Row and column of Blob in each table, the last index; a position here is undefined whatever the
// other operand is.
constexpr size_t blobIndex = 16;

// The table-wide tests loop over this list, so an operator left out of it would go unchecked
// there.
const Op allOperators[] = {Op::Add,        Op::Subtract,  Op::Multiply,  Op::Divide,   Op::Modulus,
                           Op::ShiftRight, Op::ShiftLeft, Op::BinaryAnd, Op::BinaryOr, Op::BinaryXor,
                           Op::Equal,      Op::Less,      Op::Cast};

// The two cells an operator reuses at many positions: one for Empty operands, one for Blob
// operands.
struct SharedCells {
    Atom::OperatorCell empty;
    Atom::OperatorCell undefined;
};

// The cells are templates on the operator, so each operator has its own pair of addresses, and the
// operator must be known at compile time to name them.
template<Op O>
constexpr SharedCells sharedCells()
{
    return {&Atom::emptyCell<O>, &Atom::undefinedCell<O>};
}

// Turns an operator known only at run time into its pair of cells.
SharedCells sharedCellsOf(Op op)
{
    // Indexed by the enumerator's value, so the entries must stand in enumerator order. An entry
    // missing at the end would still compile and leave null pointers.
    static const std::array<SharedCells, Atom::operatorCount> cells = {
        sharedCells<Op::Add>(),       sharedCells<Op::Subtract>(),  sharedCells<Op::Multiply>(),
        sharedCells<Op::Divide>(),    sharedCells<Op::Modulus>(),   sharedCells<Op::ShiftRight>(),
        sharedCells<Op::ShiftLeft>(), sharedCells<Op::BinaryAnd>(), sharedCells<Op::BinaryOr>(),
        sharedCells<Op::BinaryXor>(), sharedCells<Op::Equal>(),     sharedCells<Op::Less>(),
        sharedCells<Op::Cast>()};
    return cells[static_cast<size_t>(op)];
}

// Equal answers a real Bool at three border positions: Empty with Empty (0,0), Empty with Bool
// (0,1) and Bool with Empty (1,0). Everywhere else on the Empty borders it uses the shared empty
// cell.
bool isEqualEmptyPosition(Op op, size_t row, size_t column)
{
    return op == Op::Equal && ((row == 0 && column <= 1) || (row == 1 && column == 0));
}

// Builds the expected diagnostic with the same printer as the failure messages, so it checks the
// operator name, the operand order and the layout. FrontEndsReachTheirOwnOperator spells one such
// line out in full.
std::string undefinedLine(Op op, const Atom& lhs, const Atom& rhs)
{
    return std::string("Undefined: struct Lang::`anonymous namespace'::") + Lang::operatorName(op) + "<void,void>(" +
           typed(lhs) + ", " + typed(rhs) + ")\n";
}

// Goes through the operator's entry pointer as the C++ operators' callers would see it, but with a
// result atom separate from both operands.
Atom callEntry(Op op, const Atom& lhs, const Atom& rhs)
{
    Atom out;
    Lang::operatorEntry(op).load()(&out, lhs, rhs);
    return out;
}

// The left operand of a table position: Cast takes the target's prototype.
Atom leftOf(Op op, size_t row)
{
    // Only the type of Cast's left operand chooses the row, so a prototype is enough; the other
    // operators need a real value.
    return op == Op::Cast ? Atom::prototype(Lang::atomTypeAt(row)) : sampleOf(row);
}

TEST(OperatorTable, EveryTableHoldsTheSharedCellsOnItsBordersAndTypedCellsInside)
{
    for (Op op : allOperators) {
        const Atom::OperatorTable& table = Lang::operatorTable(op);
        const SharedCells shared = sharedCellsOf(op);
        // For these three, inner cells must differ from both shared cells. For the remaining
        // operators an inner cell is only required not to be null.
        const bool ownCells = op == Op::Equal || op == Op::Less || op == Op::Cast;
        for (size_t row = 0; row < Lang::atomTypeCount; ++row) {
            for (size_t column = 0; column < Lang::atomTypeCount; ++column) {
                const Atom::OperatorCell cell = table.at(row, column);
                SCOPED_TRACE(std::string(Lang::operatorName(op)) + " at " + std::to_string(row) + "," +
                             std::to_string(column));
                // A null cell ends the test at once, as the comparisons below would say nothing
                // useful about it.
                ASSERT_NE(cell, nullptr);
                // The order of the branches matters: Blob wins over Empty, so (0,16) is undefined
                // and not empty, and Equal's three exceptions must be taken out before the general
                // Empty border.
                if (row == blobIndex || column == blobIndex) {
                    EXPECT_EQ(cell, shared.undefined);
                } else if (isEqualEmptyPosition(op, row, column)) {
                    EXPECT_TRUE(cell != shared.empty && cell != shared.undefined);
                } else if (row == 0 || column == 0) {
                    EXPECT_EQ(cell, shared.empty);
                } else if (ownCells) {
                    EXPECT_TRUE(cell != shared.empty && cell != shared.undefined);
                }
            }
        }
    }
}

// Every position of every table, called with operands of its types: Empty silently on the
// Empty borders, one "Undefined:" line and Empty at a Blob, a result of the cell's type inside.
TEST(OperatorTable, DispatchGivesTheOutcomeOfEachPosition)
{
    for (Op op : allOperators) {
        for (size_t row = 0; row < Lang::atomTypeCount; ++row) {
            for (size_t column = 0; column < Lang::atomTypeCount; ++column) {
                const Atom lhs = leftOf(op, row);
                const Atom rhs = sampleOf(column);
                SCOPED_TRACE(std::string(Lang::operatorName(op)) + " of " + typed(lhs) + " and " + typed(rhs));
                // One capture for each position, so the text compared below comes from this single
                // call.
                CerrCapture err;
                const Atom result = callEntry(op, lhs, rhs);
                if (row == blobIndex || column == blobIndex) {
                    EXPECT_EQ(err.text(), undefinedLine(op, lhs, rhs));
                    EXPECT_TRUE(sameAtom(result, Atom()));
                } else if (isEqualEmptyPosition(op, row, column)) {
                    EXPECT_EQ(err.text(), "");
                    EXPECT_EQ(result.getType(), AtomType::Bool);
                } else if (row == 0 || column == 0) {
                    EXPECT_EQ(err.text(), "");
                    EXPECT_TRUE(sameAtom(result, Atom()));
                } else if (op == Op::Equal || op == Op::Less) {
                    EXPECT_EQ(err.text(), "");
                    EXPECT_EQ(result.getType(), AtomType::Bool);
                } else if (op == Op::Cast && lhs.getType() == AtomType::Char16 && rhs.getType() == AtomType::String8) {
                    // The length is given because the text holds a zero character, the value of
                    // the Char16 prototype; without it the string would end there. The 38
                    // characters include the newline.
                    EXPECT_EQ(err.text(), std::string("Invalid: Cast(Char16: \0, String8: 12)\n", 38));
                    EXPECT_TRUE(sameAtom(result, Atom()));
                } else if (op == Op::Cast) {
                    EXPECT_EQ(err.text(), "");
                    // Only the type is checked here, which must be the target's, not the converted
                    // value.
                    EXPECT_EQ(result.getType(), lhs.getType());
                }
            }
        }
    }
}

TEST(OperatorTable, FrontEndsReachTheirOwnOperator)
{
    const Atom blob = blobOfByte(0x01);
    const Atom one(int8_t{1});
    // A Blob on the left makes each operator write a line with its own name, so the line shows
    // which table the C++ operator reached. Cast has no operator symbol and is not listed.
    const struct {
        Op op;
        std::function<void()> call;
    } cases[] = {
        {Op::Add, [&] { (void)(blob + one); }},          {Op::Subtract, [&] { (void)(blob - one); }},
        {Op::Multiply, [&] { (void)(blob * one); }},     {Op::Divide, [&] { (void)(blob / one); }},
        {Op::Modulus, [&] { (void)(blob % one); }},      {Op::ShiftRight, [&] { (void)(blob >> one); }},
        {Op::ShiftLeft, [&] { (void)(blob << one); }},   {Op::BinaryAnd, [&] { (void)(blob & one); }},
        {Op::BinaryOr, [&] { (void)(blob | one); }},     {Op::BinaryXor, [&] { (void)(blob ^ one); }},
        {Op::Equal, [&] { EXPECT_FALSE(blob == one); }}, {Op::Less, [&] { EXPECT_FALSE(blob < one); }},
    };
    for (const auto& c : cases) {
        CerrCapture err;
        c.call();
        EXPECT_EQ(err.text(), undefinedLine(c.op, blob, one)) << Lang::operatorName(c.op);
    }
    // The exact "Undefined:" line for Less of an 8-bit Blob and Int8 1.
    CerrCapture err;
    // Written out literally, independent of undefinedLine. Byte 0x01 prints as 10000000 because
    // bits are shown lowest first.
    EXPECT_FALSE(blob < one);
    EXPECT_EQ(err.text(),
              "Undefined: struct Lang::`anonymous namespace'::Less<void,void>(blob<8>: 10000000, Int8: 1)\n");
}

TEST(OperatorTable, ComparisonFrontEndsOnEmptyAndBool)
{
    const Atom empty;
    // An atom with an unknown type code behaves as Empty in comparisons: equal to itself and to
    // false, but not to Int32 0.
    const Atom invalid = Atom::prototype(static_cast<AtomType>(99));
    const Atom stringEmpty("");
    const struct {
        const char* what;
        bool actual;
        bool expected;
    } cases[] = {
        {"Empty == Empty", empty == empty, true},
        {"Empty == false", empty == Atom(false), true},
        {"false == Empty", Atom(false) == empty, true},
        {"Empty == true", empty == Atom(true), false},
        {"true == Empty", Atom(true) == empty, false},
        {"Empty == Int8 0", empty == Atom(int8_t{0}), false},
        {"Empty == \"\"", empty == stringEmpty, false},
        {"Empty != Int8 0", empty != Atom(int8_t{0}), true},
        {"code 99 == code 99", invalid == invalid, true},
        {"code 99 == false", invalid == Atom(false), true},
        {"code 99 == Int32 0", invalid == Atom(int32_t{0}), false},
        {"Empty < Int32 5", empty < Atom(int32_t{5}), false},
        {"Int32 5 < Empty", Atom(int32_t{5}) < empty, false},
        {"Empty > Empty", empty > empty, false},
        {"Empty <= Empty", empty <= empty, true},
        {"Empty >= Empty", empty >= empty, true},
        {"Int32 1 > Int8 0", Atom(int32_t{1}) > Atom(int8_t{0}), true},
        {"Int32 1 <= Int8 1", Atom(int32_t{1}) <= Atom(int8_t{1}), true},
        {"Int32 2 <= Int8 1", Atom(int32_t{2}) <= Atom(int8_t{1}), false},
        {"Int32 1 >= Int8 2", Atom(int32_t{1}) >= Atom(int8_t{2}), false},
        {"Int32 1 && \"\"", Atom(int32_t{1}) && stringEmpty, false},
        {"Int32 1 && 'a'", Atom(int32_t{1}) && Atom('a'), true},
        {"Empty || Empty", empty || empty, false},
        {"Empty || 0.5", empty || Atom(0.5), true},
        {"-0.0 || NaN", Atom(-0.0) || Atom(std::nan("")), true},
        {"-0.0 || Empty", Atom(-0.0) || empty, false},
    };
    CerrCapture err;
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.what;
    }
    EXPECT_EQ(err.text(), "");
}

TEST(OperatorTable, InitialiseTableChangesNoCellAndDispatches)
{
    // Snapshot of every Less cell, compared after the runs to show that none was replaced.
    std::vector<Atom::OperatorCell> before;
    for (size_t i = 0; i < Lang::atomTypeCount * Lang::atomTypeCount; ++i) {
        before.push_back(Lang::operatorTable(Op::Less).cells[i].load());
    }
    // Run twice, since a repeated initialisation must be harmless: each run still computes 1 < 2
    // into out and leaves the entry pointing at dispatch.
    for (int run = 0; run < 2; ++run) {
        Atom out;
        Atom::initialiseTable<Op::Less>(&out, Atom(int32_t{1}), Atom(int32_t{2}));
        EXPECT_TRUE(sameAtom(out, Atom(true)));
        EXPECT_EQ(Lang::operatorEntry(Op::Less).load(), &Atom::dispatch<Op::Less>);
    }
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(Lang::operatorTable(Op::Less).cells[i].load(), before[i]) << i;
    }
}

TEST(OperatorTable, DispatchMayWriteOverAnOperand)
{
    Atom value("abc");
    // The result atom is also the right operand, so the text must be read before the result
    // replaces it.
    Atom::dispatch<Op::Cast>(&value, Atom::prototype(AtomType::Int32), value);
    EXPECT_TRUE(sameAtom(value, Atom(int32_t{0}))); // "abc" does not parse: 0 for Int32
}

Atom* alwaysFalse(Atom* out, const Atom&, const Atom&)
{
    *out = false;
    return out;
}

TEST(OperatorTable, SetEqualCellStoresOnlyAtValidPositions)
{
    // Kept so that the cell can be restored; otherwise Empty == Empty would stay false for tests
    // that run later in this process.
    const Atom::OperatorCell original = Lang::operatorTable(Op::Equal).at(0, 0);
    // Codes -2 and 16 lie just outside the valid range at either end, and a null function is
    // refused as well. The comparison after these calls shows the table is untouched.
    EXPECT_FALSE(Atom::setEqualCell(static_cast<AtomType>(-2), AtomType::Empty, &alwaysFalse));
    EXPECT_FALSE(Atom::setEqualCell(AtomType::Empty, static_cast<AtomType>(16), &alwaysFalse));
    EXPECT_FALSE(Atom::setEqualCell(AtomType::Empty, AtomType::Empty, nullptr));
    EXPECT_TRUE(Atom() == Atom());

    ASSERT_TRUE(Atom::setEqualCell(AtomType::Empty, AtomType::Empty, &alwaysFalse));
    EXPECT_FALSE(Atom() == Atom());
    ASSERT_TRUE(Atom::setEqualCell(AtomType::Empty, AtomType::Empty, original));
    EXPECT_TRUE(Atom() == Atom());
}

TEST(OperatorTable, RefusedPairLineIsOneWholeLine)
{
    CerrCapture err;
    // Starts with a value, so the Empty found at the end must have been written by invalidCell.
    Atom out(int32_t{5});
    Atom::invalidCell("Subtract", &out, Atom("a"), Atom("b"));
    EXPECT_EQ(err.text(), "Invalid: Subtract(String8: a, String8: b)\n");
    EXPECT_TRUE(sameAtom(out, Atom()));
}

// The tables are complete before their first use: threads that start using them at once all
// see the same cells.
TEST(OperatorTable, ThreadsUseTheTablesTogether)
{
    constexpr int threadCount = 4;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Holds each thread until all four have arrived, so that their first operator calls overlap as
    // much as possible.
    std::latch start(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        // t is captured by value because the loop changes it; the other captures are references,
        // valid because the threads are joined before the function returns.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < 2000; ++i) {
                const Atom number(int32_t{i + t});
                // Each round uses Equal, Less and Cast with mixed types. With t = 3 and i = 1999
                // the number is 2002, which must equal Int64 2002, be below Uint64 2003 and cast
                // to "2002".
                if (!(number == Atom(int64_t{i + t})) || !(number < Atom(uint64_t(i + t + 1))) ||
                    Atom::cast(AtomType::String8, number).getString8() != std::to_string(i + t) ||
                    !(Atom() == Atom(false))) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        // Every thread must have ended before the count is read.
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace OperatorTableTest_test
