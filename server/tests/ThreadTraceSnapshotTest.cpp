// Thread trace lists (ThreadTraceSnapshot.h): the snapshot's answers in and out of range, its
// entries in call order, aggregation, and CThreadTraceList's first-name-wins and ordered fill.
#include "ThreadTraceSnapshot.h"

#include "com/Ref.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ThreadTraceSnapshotTest_test {

// Checks the thread snapshot through its COM interface, and the list that fills one. The tests
// start from newSnapshot, whose returned reference owns the object, and most of the content checks
// go through entries, which turns a snapshot into id and name pairs so that content and order are
// compared in one step. The list tests collect threads in a CThreadTraceList, let fill hand them
// to an object and look at what arrived there.
Com::Ref<IThreadTraceSnapshot> newSnapshot()
{
    Com::Ref<IThreadTraceSnapshot> snapshot;
    EXPECT_EQ(CThreadTraceSnapshot::CreateInstance(&snapshot), S_OK);
    return snapshot;
}

// Every entry of a snapshot, read through the interface.
std::vector<std::pair<LONG, std::u16string>> entries(IThreadTraceSnapshot* snapshot)
{
    std::vector<std::pair<LONG, std::u16string>> all;
    LONG count = 0;
    EXPECT_EQ(snapshot->get_ThreadCount(&count), S_OK);
    for (int i = 0; i < count; ++i) {
        LONG id = 0;
        BSTR name = nullptr;
        EXPECT_EQ(snapshot->get_ThreadId(i, &id), S_OK);
        EXPECT_EQ(snapshot->get_ThreadName(i, &name), S_OK);
        // A null name becomes the text <null>, which keeps it apart from an empty name in the
        // comparisons.
        all.emplace_back(id, name == nullptr ? u"<null>" : std::u16string(name, SysStringLen(name)));
        // The string handed out belongs to the caller; SysFreeString accepts null, so a null name
        // needs no check.
        SysFreeString(name);
    }
    return all;
}

TEST(ThreadTraceSnapshot, AFreshSnapshotIsEmptyAndAnswersSFalseOutOfRange)
{
    const Com::Ref<IThreadTraceSnapshot> snapshot = newSnapshot();
    LONG count = -1;
    EXPECT_EQ(snapshot->get_ThreadCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    // With no entries even index 0 is one past the end, and -1 shows that a negative index gets
    // the same answer.
    for (int i : {0, 1, -1}) {
        LONG id = 77;
        // A marker that is no real string: it must only be compared, not read or freed.
        BSTR name = reinterpret_cast<BSTR>(1);
        EXPECT_EQ(snapshot->get_ThreadId(i, &id), S_FALSE) << i;
        EXPECT_EQ(id, 77) << "unwritten";
        EXPECT_EQ(snapshot->get_ThreadName(i, &name), S_FALSE) << i;
        EXPECT_EQ(name, reinterpret_cast<BSTR>(1)) << "unwritten";
    }
    EXPECT_EQ(snapshot->get_ThreadCount(nullptr), E_POINTER);
    EXPECT_EQ(snapshot->get_ThreadId(0, nullptr), E_POINTER);
    EXPECT_EQ(snapshot->get_ThreadName(0, nullptr), E_POINTER);
}

TEST(ThreadTraceSnapshot, EntriesStayInCallOrderWithRepeatedIdsAndNullNames)
{
    const Com::Ref<IThreadTraceSnapshot> snapshot = newSnapshot();
    BSTR first = SysAllocString(u"main");
    BSTR second = SysAllocString(u"events");
    EXPECT_EQ(snapshot->AddThread(12, first), S_OK);
    EXPECT_EQ(snapshot->AddThread(12, second), S_OK);
    EXPECT_EQ(snapshot->AddThread(-3, nullptr), S_OK);
    SysFreeString(first); // the snapshot keeps copies
    SysFreeString(second);
    const std::vector<std::pair<LONG, std::u16string>> expected = {{12, u"main"}, {12, u"events"}, {-3, u"<null>"}};
    EXPECT_EQ(entries(snapshot.get()), expected);
    LONG id = 0;
    EXPECT_EQ(snapshot->get_ThreadId(3, &id), S_FALSE);
}

TEST(ThreadTraceSnapshot, CanBeAggregated)
{
    // The outer object: anything with an identity of its own.
    const Com::Ref<IThreadTraceSnapshot> outer = newSnapshot();
    Com::Ref<IClassFactory> factory;
    ASSERT_EQ(Com::createClassObject<CThreadTraceSnapshot>(COM_IID_OUT(&factory)), S_OK);
    Com::Ref<IUnknown> inner;
    // COM lets an outer object ask only for IUnknown here; what comes back is the inner object's
    // own identity.
    ASSERT_EQ(factory->CreateInstance(outer.get(), COM_IID_OUT(&inner)), S_OK);
    // Declared last so that it is released first, while inner and outer still exist.
    Com::Ref<IThreadTraceSnapshot> snapshot;
    ASSERT_EQ(inner->QueryInterface(&snapshot), S_OK);
    EXPECT_EQ(snapshot->AddThread(1, nullptr), S_OK);
    LONG count = 0;
    EXPECT_EQ(snapshot->get_ThreadCount(&count), S_OK);
    EXPECT_EQ(count, 1);
}

TEST(ThreadTraceList, TheFirstNameOfAThreadWinsAndFillCopiesInIdOrder)
{
    CThreadTraceList list;
    EXPECT_TRUE(list.add(30, "port monitor"));
    EXPECT_TRUE(list.add(10, "main"));
    EXPECT_FALSE(list.add(30, "other name"));
    // A null name enters the list as empty text, whereas AddThread keeps null as null.
    EXPECT_TRUE(list.add(20, nullptr));
    // As a LONG this id is -16, yet it comes out after 30, so the order is by unsigned value. The
    // byte E9 arrives as U+00E9.
    EXPECT_TRUE(list.add(0xFFFFFFF0u, "caf\xE9"));

    const Com::Ref<IThreadTraceSnapshot> snapshot = newSnapshot();
    list.fill(snapshot.get());
    const std::vector<std::pair<LONG, std::u16string>> expected = {
        {10, u"main"}, {20, u""}, {30, u"port monitor"}, {static_cast<LONG>(0xFFFFFFF0u), u"caf\u00E9"}};
    EXPECT_EQ(entries(snapshot.get()), expected);
}

TEST(ThreadTraceList, AnObjectWithoutTheSnapshotInterfaceReceivesNothing)
{
    CThreadTraceList list;
    list.add(1, "main");
    struct Bare : IUnknown {
        HRESULT QueryInterface(REFIID, void** object) override
        {
            *object = nullptr;
            ++asked;
            return E_NOINTERFACE;
        }
        // The object lives on the stack, so the counts are constants and nothing deletes it.
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
        int asked = 0;
    } bare;
    list.fill(&bare);
    list.fill(nullptr);
    // The null object returned before any query, so only the first fill asked.
    EXPECT_EQ(bare.asked, 1);
}

} // namespace ThreadTraceSnapshotTest_test
