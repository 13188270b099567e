// The counted holders: Com::Ref and Com::OwnedBstr, and the typed queries that fill a Ref.
#include "AbsentInterface.h"
#include "FakeObject.h"

#include "com/OwnedBstr.h"
#include "com/Ref.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace HolderTest_test {

using ComTest::IAbsent;

// A creation-style call: records the id it is asked for and fills the out parameter with `with`
// when that is the probe's id.
struct RecordingMaker {
    // Borrowed from the test, and must be set before the probe's id is requested, as make adds a
    // reference through it.
    FakeObject* with = nullptr;
    IID asked{};
    HRESULT make(REFIID iid, void** object)
    {
        // Recorded ahead of the check, so a refused request can be inspected too.
        asked = iid;
        if (iid != IID_IProbe) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IProbe*>(with);
        with->AddRef();
        return S_OK;
    }
};

// Fills an out parameter the way a COM method does.
void fill(IProbe** out, IProbe* with)
{
    *out = with;
    // Whatever out pointed to before is overwritten without a release, so a holder has to let go
    // of its object when its address is taken.
    with->AddRef();
}

// Both objects start at 1 for the test itself, so anything above that is a reference held by a
// holder or by the detached pointer.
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
        // Assigning a plain pointer adds a reference to b and drops the one on a, which leaves ref
        // as the only holder of a.
        moved = &b;
        EXPECT_EQ(a.count(), 2u);
        EXPECT_EQ(b.count(), 2u);
        moved = moved;
        EXPECT_EQ(b.count(), 2u) << "assigning itself keeps the reference";
        // The reference on b is released and the one in ref changes hands, so a stays at 2
        // although two holders were involved.
        moved = std::move(ref);
        EXPECT_EQ(b.count(), 1u);
        EXPECT_EQ(a.count(), 2u);

        fill(&moved, &b);
        EXPECT_EQ(a.count(), 1u) << "the address releases what the holder held";
        EXPECT_EQ(b.count(), 2u);
        EXPECT_EQ(moved->Ping(), 42);

        // Until attach, the raw pointer carries the reference and no holder would release it.
        IProbe* detached = moved.detach();
        EXPECT_FALSE(moved);
        EXPECT_EQ(b.count(), 2u) << "detach hands the reference to the caller";
        moved.attach(detached);
        EXPECT_EQ(b.count(), 2u) << "attach takes it over without adding one";
        moved.reset();
        EXPECT_EQ(moved.get(), nullptr);
        EXPECT_EQ(b.count(), 1u);
        // Leaves the holder full on purpose, so the count after the block shows that the
        // destructor releases.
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
    // Freeing the old text before comparing the pointers would leave the holder with a dangling
    // one.
    moved.attach(same);
    EXPECT_EQ(moved.get(), same) << "attaching the held text keeps it";

    // The pointer leads into the holder itself, so the text written through it belongs to moved.
    BSTR* out = &moved;
    EXPECT_EQ(*out, nullptr) << "the address frees what the holder held";
    *out = SysAllocString(u"second");
    EXPECT_EQ(std::u16string(moved.get()), u"second");

    Com::OwnedBstr other(SysAllocString(u"third"));
    // The text "third" is freed here, and "second" changes owner without being copied.
    other = std::move(moved);
    EXPECT_EQ(moved.get(), nullptr);
    EXPECT_EQ(std::u16string(other.get()), u"second");
    other = std::move(other);
    EXPECT_EQ(std::u16string(other.get()), u"second") << "moving into itself keeps the text";

    // After detach the holder no longer frees the text, so the test does.
    BSTR detached = other.detach();
    EXPECT_EQ(other.get(), nullptr);
    EXPECT_EQ(std::u16string(detached), u"second");
    SysFreeString(detached);

    Com::OwnedBstr empty(SysAllocString(u""));
    EXPECT_NE(empty.get(), nullptr) << "an empty text is not a null one";
    empty.reset();
    EXPECT_EQ(empty.get(), nullptr);
}

// Com::query asks for the holder's own interface and answers null for a null object or one
// without it; COM_IID_OUT and the member QueryInterface(&holder) give a call the holder's id.
TEST(ComHolder, TypedQueriesAskForTheHoldersInterface)
{
    FakeObject object;
    EXPECT_FALSE(Com::query<IProbe>(nullptr));
    EXPECT_FALSE(Com::query<IAbsent>(&object));
    EXPECT_EQ(object.count(), 1u) << "a refused query holds nothing";
    {
        const Com::Ref<IProbe> probe = Com::query<IProbe>(&object);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->Ping(), 42);
        EXPECT_EQ(object.count(), 2u) << "the answer holds one reference";
        const Com::Ref<IUnknown> identity = Com::query<IUnknown>(probe.get());
        EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&object));
        // One reference for the test, one for probe and one for identity.
        EXPECT_EQ(object.count(), 3u);
    }
    EXPECT_EQ(object.count(), 1u) << "the holders released what the queries added";

    IUnknown* unknown = &object;
    Com::Ref<IProbe> filled;
    EXPECT_EQ(unknown->QueryInterface(&filled), S_OK);
    EXPECT_EQ(filled.get(), &object);
    Com::Ref<IAbsent> absent;
    // The refusal writes null through the out parameter, so the holder has nothing to release.
    EXPECT_EQ(unknown->QueryInterface(&absent), E_NOINTERFACE);
    EXPECT_FALSE(absent);

    RecordingMaker maker{&object};
    Com::Ref<IProbe> made(&object);
    // The test, filled and made account for the three.
    EXPECT_EQ(object.count(), 3u);
    // Taking the address of made lowers the count to 2 and make raises it to 3 again; without that
    // release it would end at 4.
    EXPECT_EQ(maker.make(COM_IID_OUT(&made)), S_OK);
    EXPECT_EQ(maker.asked, IID_IProbe);
    EXPECT_EQ(made.get(), &object);
    EXPECT_EQ(object.count(), 3u) << "the out parameter released what the holder held before the call";
    Com::Ref<IUnknown> other;
    // The maker knows only the probe's id and refuses even IUnknown, but the recorded id shows
    // that it followed the holder's type.
    EXPECT_EQ(maker.make(COM_IID_OUT(&other)), E_NOINTERFACE);
    EXPECT_EQ(maker.asked, IID_IUnknown);
    IProbe* raw = nullptr;
    EXPECT_EQ(maker.make(COM_IID_OUT(&raw)), S_OK) << "a plain pointer's type gives the id too";
    EXPECT_EQ(raw, &object);
    // A plain pointer has no destructor to do this, so the reference from make is returned by
    // hand.
    raw->Release();
}

} // namespace HolderTest_test
