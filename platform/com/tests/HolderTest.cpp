// The counted holders: Com::Ref and Com::OwnedBstr.
#include "FakeObject.h"

#include "com/OwnedBstr.h"
#include "com/Ref.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace HolderTest_test {

// Fills an out parameter the way a COM method does.
void fill(IProbe** out, IProbe* with)
{
    *out = with;
    with->AddRef();
}

TEST(ComHolder, RefCountsBalance)
{
    FakeObject a, b;
    {
        Com::Ref<IProbe> ref(&a);
        EXPECT_EQ(a.count(), 2u);
        Com::Ref<IProbe> copy = ref;
        EXPECT_EQ(a.count(), 3u);
        Com::Ref<IProbe> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(moved.get(), &a);
        EXPECT_EQ(a.count(), 3u) << "a move hands the reference on";
        moved = &b;
        EXPECT_EQ(a.count(), 2u);
        EXPECT_EQ(b.count(), 2u);
        moved = moved;
        EXPECT_EQ(b.count(), 2u) << "assigning itself keeps the reference";
        moved = std::move(ref);
        EXPECT_EQ(b.count(), 1u);
        EXPECT_EQ(a.count(), 2u);

        fill(&moved, &b);
        EXPECT_EQ(a.count(), 1u) << "the address releases what the holder held";
        EXPECT_EQ(b.count(), 2u);
        EXPECT_EQ(moved->Ping(), 42);

        IProbe* detached = moved.detach();
        EXPECT_FALSE(moved);
        EXPECT_EQ(b.count(), 2u) << "detach hands the reference to the caller";
        moved.attach(detached);
        EXPECT_EQ(b.count(), 2u) << "attach takes it over without adding one";
        moved.reset();
        EXPECT_EQ(moved.get(), nullptr);
        EXPECT_EQ(b.count(), 1u);
        moved = &b;
    }
    EXPECT_EQ(a.count(), 1u);
    EXPECT_EQ(b.count(), 1u);
}

// The texts are freed once each (the sanitizer builds see a leak or a double free).
TEST(ComHolder, OwnedBstrOwnsOneText)
{
    Com::OwnedBstr text(SysAllocString(u"first"));
    ASSERT_NE(text.get(), nullptr);
    Com::OwnedBstr moved(std::move(text));
    EXPECT_EQ(text.get(), nullptr);
    EXPECT_EQ(std::u16string(moved.get()), u"first");

    BSTR same = moved.get();
    moved.attach(same);
    EXPECT_EQ(moved.get(), same) << "attaching the held text keeps it";

    BSTR* out = &moved;
    EXPECT_EQ(*out, nullptr) << "the address frees what the holder held";
    *out = SysAllocString(u"second");
    EXPECT_EQ(std::u16string(moved.get()), u"second");

    Com::OwnedBstr other(SysAllocString(u"third"));
    other = std::move(moved);
    EXPECT_EQ(moved.get(), nullptr);
    EXPECT_EQ(std::u16string(other.get()), u"second");
    other = std::move(other);
    EXPECT_EQ(std::u16string(other.get()), u"second") << "moving into itself keeps the text";

    BSTR detached = other.detach();
    EXPECT_EQ(other.get(), nullptr);
    EXPECT_EQ(std::u16string(detached), u"second");
    SysFreeString(detached);

    Com::OwnedBstr empty(SysAllocString(u""));
    EXPECT_NE(empty.get(), nullptr) << "an empty text is not a null one";
    empty.reset();
    EXPECT_EQ(empty.get(), nullptr);
}

} // namespace HolderTest_test
