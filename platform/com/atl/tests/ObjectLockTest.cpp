// The object's lock: recursive for the thread that holds it, exclusive between threads, and let
// go in a forked child by the thread that held it across the fork.
#include "TestInterfaces.h"

#include "com/atl/ComObject.h"
#include "testing/Child.h"
#include "win32/sync/ThreadAnnotations.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace ObjectLockTest_test {

class CCounter : public CComObjectRootEx<CComMultiThreadModel>, public IAlpha {
public:
    BEGIN_COM_MAP(CCounter)
    COM_INTERFACE_ENTRY(IAlpha)
    END_COM_MAP()

    int32_t alpha() override
    {
        ObjectLock lock(this);
        return count;
    }
    void add()
    {
        ObjectLock lock(this);
        ++count;
    }

    int32_t count ZELK_GUARDED_BY(objectLock()) = 0; // not atomic: only the lock keeps it whole
};

// A counter object, with a reference held for the test.
CComObject<CCounter>* makeCounter()
{
    CComObject<CCounter>* object = nullptr;
    if (CComObject<CCounter>::CreateInstance(&object) != S_OK) {
        return nullptr;
    }
    object->AddRef();
    return object;
}

TEST(AtlObjectLock, IsRecursiveForItsHolderAndHeldUntilItsLastRelease)
{
    CComObject<CCounter>* object = makeCounter();
    ASSERT_NE(object, nullptr);
    auto heldElsewhere = [&] {
        bool held = true;
        std::thread other([&] { held = object->objectLock().heldByMe(); });
        other.join();
        return held;
    };
    {
        CCounter::ObjectLock outer(object);
        {
            CCounter::ObjectLock inner(object); // the holder takes it again without waiting
            object->count = 1;
        }
        EXPECT_TRUE(object->objectLock().heldByMe()) << "still held once after the inner release";
        EXPECT_FALSE(heldElsewhere());
        object->count = 2;
    }
    EXPECT_FALSE(object->objectLock().heldByMe());
    EXPECT_EQ(object->alpha(), 2);
    object->Release();
}

TEST(AtlObjectLock, KeepsTwoThreadsFromLosingEachOthersWrites)
{
    CComObject<CCounter>* object = makeCounter();
    ASSERT_NE(object, nullptr);
    constexpr int perThread = 20000;
    auto adder = [&] {
        for (int i = 0; i < perThread; ++i) {
            object->add();
        }
    };
    std::thread first(adder);
    std::thread second(adder);
    first.join();
    second.join();
    EXPECT_EQ(object->alpha(), 2 * perThread);
    object->Release();
}

// The forking thread is the child's only thread: holding the lock across fork(), it lets it go
// there as often as it took it, and then takes it again.
TEST(AtlObjectLock, AThreadHoldingItAcrossForkLetsItGoInTheChild)
{
    CComObject<CCounter>* object = makeCounter();
    ASSERT_NE(object, nullptr);
    object->Lock();
    object->Lock();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        object->Unlock();
        object->Unlock();
        object->add(); // waits for ever if the lock stayed taken
        object->Lock();
        object->Lock();
        object->Unlock();
        object->Unlock();
        ::_exit(object->alpha() == 1 ? 0 : 1);
    }
    object->Unlock();
    object->Unlock();
    EXPECT_EQ(ZelkTest::reapChild(child, 30000), 0);
    EXPECT_EQ(object->alpha(), 0) << "the child's write stays in the child";
    object->Release();
}

} // namespace ObjectLockTest_test
