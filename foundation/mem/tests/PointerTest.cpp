/*
 * Exercises the counted, shared and checked pointers through small classes whose destructors bump
 * one global counter. Tests compare that counter and the reference counts at chosen points, often
 * around an inner block whose end releases the pointers. The fixture zeroes the counter before
 * each test, because objects still held at the end of a test die after its last check. Null
 * accesses are checked twice, by the exception and by the debugger output that a temporary hook
 * collects.
 */
#include "Mem/CheckedPointer.h"
#include "Mem/RefCount.h"
#include "Mem/SharedPointer.h"

#include "Xtl/StringCast.h"
#include "win32/process/DebugOutput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace PointerTest_test {

namespace MemTest {

// Shared by Node and Plain. It is a plain int, so counted objects must not die on several threads
// at once.
int destroyed = 0;

// A counted object that records its destruction and may hold the next one of a chain.
class Node : public Rc::IRefCount {
public:
    explicit Node(int value = 0) : value(value) {}
    // Not virtual, yet the last release reaches it: Rc::Heap deletes itself through its own type,
    // which runs this destructor as the base part.
    ~Node() { ++destroyed; }

    int value;
    // Released when this node dies, so dropping the head of a chain can destroy the nodes behind
    // it.
    Rc::Pointer<Node> next;
};

// A class whose constructor throws, counting its own allocations.
int allocations = 0;
class Throwing : public Rc::IRefCount {
public:
    explicit Throwing(bool fail)
    {
        if (fail) {
            throw std::runtime_error("constructor failed");
        }
    }
    // Rc::Heap inherits this pair of operators, so its new-expression and its `delete this` both
    // go through the counter.
    static void* operator new(size_t size)
    {
        ++allocations;
        return ::operator new(size);
    }
    // Also called by the new-expression itself when the constructor throws, which brings the
    // counter back to its old value.
    static void operator delete(void* p)
    {
        --allocations;
        ::operator delete(p);
    }
};

// Carries no count of its own, so it suits SharedPointer, which keeps the count beside the object.
class Plain {
public:
    virtual ~Plain() { ++destroyed; }
    Mem::SharedPointer<Plain> next;
};

// Leaves the count methods pure and so cannot be instantiated; it serves only as the pointee of
// null pointers.
class File : public Rc::IRefCount {};

} // namespace MemTest

using MemTest::Node;

// Collects the debugger output of one test.
class TraceCapture {
public:
    TraceCapture()
    {
        // The hook captures `this`, so the object has to stay where it is until its destructor
        // puts the previous hook back.
        m_previous = platform::setDebugOutputHook([this](std::string_view text) { m_text.append(text); });
    }
    ~TraceCapture() { platform::setDebugOutputHook(m_previous); }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    platform::DebugOutputHook m_previous;
};

bool endsWith(const std::string& text, const std::string& tail)
{
    // The size test comes first because the subtraction is unsigned: for "ab" and "abc" it would
    // wrap around and compare would throw std::out_of_range. For "x : f" and " : f" the comparison
    // starts at 5 - 4 = 1.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class PointerTest : public ::testing::Test {
protected:
    void SetUp() override { MemTest::destroyed = 0; }
};

TEST_F(PointerTest, HeapCountsCopiesAndDestroysOnce)
{
    {
        Rc::Pointer<Node> a = Rc::Heap<Node>::create(7);
        EXPECT_EQ(a->getRefCount(), 1);
        EXPECT_EQ(a->value, 7);
        {
            Rc::Pointer<Node> b = a;
            EXPECT_EQ(a->getRefCount(), 2);
            // Moving hands over b's reference without touching the count, so it stays at 2 and b
            // becomes null.
            Rc::Pointer<Node> c(std::move(b));
            EXPECT_EQ(a->getRefCount(), 2);
            EXPECT_TRUE(b.isNull());
        }
        EXPECT_EQ(a->getRefCount(), 1);
        EXPECT_EQ(MemTest::destroyed, 0);
    }
    EXPECT_EQ(MemTest::destroyed, 1);

    // release answers the count the object answered, and nulls the pointer.
    Rc::Pointer<Node> a = Rc::Heap<Node>::create();
    Rc::Pointer<Node> b = a;
    EXPECT_EQ(b.release(), 1);
    EXPECT_TRUE(b.isNull());
    // This 0 comes from the null pointer, not from the object, which a still holds with a count of
    // 1. The next 0 is the object's own answer as it is destroyed.
    EXPECT_EQ(b.release(), 0);
    EXPECT_EQ(a.release(), 0);
    EXPECT_EQ(MemTest::destroyed, 2);
}

TEST_F(PointerTest, SelfAssignmentKeepsTheCount)
{
    Rc::Pointer<Node> a = Rc::Heap<Node>::create();
    Rc::Pointer<Node>& alias = a;
    // The copy and the raw pointer both end in the assignment that skips an equal object; the move
    // stops at its comparison of addresses.
    a = alias;
    a = a.get();
    a = std::move(alias);
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(MemTest::destroyed, 0);

    // A pointer to the base shares the object and its count.
    Rc::Pointer<Rc::IRefCount> base = a;
    // The converting copy takes a reference of its own, and setting base to null gives it back.
    EXPECT_EQ(a->getRefCount(), 2);
    EXPECT_TRUE(base == a && a == a.get() && !(a == nullptr));
    base = nullptr;
    EXPECT_EQ(a->getRefCount(), 1);
}

// The new object is only kept alive by the old one: it must get its reference first.
TEST_F(PointerTest, AssigningAnObjectOnlyTheOldOneKeepsAlive)
{
    Rc::Pointer<Node> head = Rc::Heap<Node>::create(1);
    head->next = Rc::Heap<Node>::create(2);
    // The second node goes from 1 to 2 references, then the first node dies and its `next` drops
    // it back to 1. In the opposite order the second node would be gone before head could take it.
    head = head->next;
    EXPECT_EQ(MemTest::destroyed, 1);
    EXPECT_EQ(head->value, 2);
    EXPECT_EQ(head->getRefCount(), 1);

    Mem::SharedPointer<MemTest::Plain> plain(new MemTest::Plain);
    plain->next = Mem::SharedPointer<MemTest::Plain>(new MemTest::Plain);
    // Holds no reference; it only allows the identity check once the first object is gone.
    MemTest::Plain* second = plain->next.get();
    // The source lives inside the object about to die. Its pointer and count are passed by value
    // and the new reference is added before the old object is released.
    plain = plain->next;
    EXPECT_EQ(MemTest::destroyed, 2);
    EXPECT_EQ(plain.get(), second);
    EXPECT_EQ(plain.useCount(), 1);
}

TEST_F(PointerTest, CreateFreesTheMemoryWhenTheConstructorThrows)
{
    // The fixture resets only the destruction counter, so this one is cleared here.
    MemTest::allocations = 0;
    EXPECT_THROW(Rc::Heap<MemTest::Throwing>::create(true), std::runtime_error);
    EXPECT_EQ(MemTest::allocations, 0);
    {
        Rc::Pointer<MemTest::Throwing> ok = Rc::Heap<MemTest::Throwing>::create(false);
        EXPECT_EQ(MemTest::allocations, 1);
    }
    EXPECT_EQ(MemTest::allocations, 0);
}

TEST_F(PointerTest, LocalAnswersMinusOne)
{
    Rc::Local<Node> local(5);
    EXPECT_EQ(local.getRefCount(), -1);
    {
        // Local ignores the counting calls, so these pointers come and go without ever destroying
        // the object. They have to be gone before it is.
        Rc::Pointer<Node> a = &local;
        Rc::Pointer<Node> b = a;
        Rc::Pointer<Node> c;
        c = b;
        EXPECT_EQ(local.addRef(), -1);
        EXPECT_EQ(local.getRefCount(), -1);
        // The object's own answer is passed on; a null pointer would give 0.
        EXPECT_EQ(c.release(), -1);
    }
    EXPECT_EQ(local.release(), -1);
    EXPECT_EQ(local.value, 5);
    EXPECT_EQ(MemTest::destroyed, 0);
}

TEST_F(PointerTest, SharedPointerCountsLazily)
{
    // The cast selects the constructor that takes an object; a bare nullptr would pick the other
    // one. Null equals the pointer's initial value, so no count is allocated.
    Mem::SharedPointer<MemTest::Plain> empty(static_cast<MemTest::Plain*>(nullptr));
    EXPECT_EQ(empty.count(), nullptr);
    empty.release();
    Mem::SharedPointer<MemTest::Plain> copy = empty;
    EXPECT_EQ(copy.count(), nullptr);

    {
        Mem::SharedPointer<MemTest::Plain> a(new MemTest::Plain);
        ASSERT_NE(a.count(), nullptr);
        EXPECT_EQ(a.useCount(), 1);
        Mem::SharedPointer<MemTest::Plain> b = a;
        Mem::SharedPointer<MemTest::Plain> c;
        c = b;
        c = c; // the held object: nothing happens
        EXPECT_EQ(a.count(), c.count());
        EXPECT_EQ(a.useCount(), 3);
        b.release();
        // The pointer is already empty, so the count falls only once, from 3 to 2.
        b.release();
        EXPECT_EQ(a.useCount(), 2);
        EXPECT_EQ(MemTest::destroyed, 0);
    }
    EXPECT_EQ(MemTest::destroyed, 1);
}

// Copies and releases of one object on several threads keep an exact count.
TEST_F(PointerTest, CountsHoldAcrossThreads)
{
    // These two outlive the workers and keep each count at 1 or more, so no worker destroys an
    // object. The threads only read the pointers; what changes is the atomic count, 40000 times up
    // and down for each object.
    Rc::Pointer<Node> shared = Rc::Heap<Node>::create();
    Mem::SharedPointer<MemTest::Plain> plain(new MemTest::Plain);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                Rc::Pointer<Node> copy = shared;
                Mem::SharedPointer<MemTest::Plain> other = plain;
            }
        });
    }
    for (auto& t : threads) {
        // The workers use the locals by reference, and the counts are final only after all of them
        // have ended.
        t.join();
    }
    EXPECT_EQ(shared->getRefCount(), 1);
    EXPECT_EQ(plain.useCount(), 1);
    EXPECT_EQ(MemTest::destroyed, 0);
}

// A null access throws naming the type (the pointee for Rc::Pointer, the pointer type for the
// other two) and writes the trace line first.
TEST_F(PointerTest, NullAccessThrowsWithTheTypeAndTraces)
{
    // `function` is the expected end of the location and `expression` the text after "Throwing" in
    // the trace line; `what` labels a failure.
    struct Case {
        const char* what;
        std::function<void()> access;
        std::string message;
        std::string function;
        std::string expression;
    };
    const Case cases[] = {
        {"Rc::Pointer ->", [] { Rc::Pointer<MemTest::File>()->getRefCount(); },
         "NULL class PointerTest_test::MemTest::File pointer",
         "Rc::Pointer<PointerTest_test::MemTest::File>::operator->", "Lang::NullPointerException(typeid(_PT))"},
        {"Rc::Pointer *", [] { (void)*Rc::Pointer<MemTest::File>(); },
         "NULL class PointerTest_test::MemTest::File pointer",
         "Rc::Pointer<PointerTest_test::MemTest::File>::operator*", "Lang::NullPointerException(typeid(_PT))"},
        {"SharedPointer ->", [] { (void)Mem::SharedPointer<MemTest::Plain>()->next; },
         "NULL class PointerTest_test::MemTest::Plain * pointer",
         "Mem::SharedPointer<PointerTest_test::MemTest::Plain>::operator->",
         "Lang::NullPointerException(typeid(m_ptr))"},
        {"SharedPointer *", [] { (void)*Mem::SharedPointer<MemTest::Plain>(); },
         "NULL class PointerTest_test::MemTest::Plain * pointer",
         "Mem::SharedPointer<PointerTest_test::MemTest::Plain>::operator*",
         "Lang::NullPointerException(typeid(m_ptr))"},
        {"CheckedPointer ->", [] { (void)Mem::CheckedPointer<MemTest::Plain>()->next; },
         "NULL class PointerTest_test::MemTest::Plain * pointer",
         "Mem::CheckedPointer<PointerTest_test::MemTest::Plain>::operator->",
         "Lang::NullPointerException(typeid(m_ptr))"},
    };
    for (const auto& c : cases) {
        // One capture per case, so the text holds the output of this access alone.
        TraceCapture trace;
        try {
            c.access();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const Lang::NullPointerException& e) {
            EXPECT_STREQ(e.what(), c.message.c_str()) << c.what;
            const std::string location = Xtl::string_cast<std::string>(e.getLocation());
            // Only the tail is compared, since the front depends on the file path and line of the
            // throw.
            EXPECT_TRUE(endsWith(location, " : " + c.function)) << c.what << ": " << location;
            // Built from the exception's own location, so trace and exception must agree, and a
            // second trace line would fail the comparison.
            EXPECT_EQ(trace.text(), location + ": Throwing " + c.expression + "\r\n") << c.what;
        }
    }
}

TEST_F(PointerTest, CheckedPointerOwnsNothing)
{
    {
        MemTest::Plain object;
        Mem::CheckedPointer<MemTest::Plain> a = &object;
        Mem::CheckedPointer<MemTest::Plain> b = a;
        EXPECT_EQ(b.get(), &object);
        EXPECT_EQ(&a->next, &object.next);
        b = nullptr;
        EXPECT_TRUE(b.isNull());
        EXPECT_EQ(MemTest::destroyed, 0);
    }
    // The one destruction is the local object's own at the end of the block; a still pointed to it
    // and added none.
    EXPECT_EQ(MemTest::destroyed, 1);
}

} // namespace PointerTest_test
