/*
 * Checks the error object kept for each thread, the `_com_error` that carries one, and the
 * apartment count of each thread, against exact results. makeErrorInfo builds an object, which
 * goes either to the thread's slot or into a `_com_error`, and is then read back. Calls that must
 * start from a fresh thread run in a std::thread joined at once, so they leave the test thread's
 * own state alone. References are balanced by hand, because a leak shows only in a sanitizer
 * build.
 */
#include "FakeObject.h"

#include "com/Apartment.h"
#include "com/ComError.h"
#include "com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace RuntimeTest_test {

// The caller owns the returned reference. QueryInterface takes it before the creation reference is
// dropped, so the object outlives the change of interface. The help file is left unset on purpose:
// a test reads it back as null.
IErrorInfo* makeErrorInfo(const char16_t* description)
{
    ICreateErrorInfo* create = nullptr;
    EXPECT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(description));
    create->SetSource(const_cast<LPOLESTR>(u"Brevanta.TovikMobileIdent.1"));
    create->SetGUID(IID_IProbe);
    IErrorInfo* info = nullptr;
    EXPECT_EQ(create->QueryInterface(&info), S_OK);
    create->Release();
    return info;
}

// Only borrows info. The text is copied before its BSTR is freed, and a null text becomes "<null>"
// so that it can't pass for an empty one.
std::u16string description(IErrorInfo* info)
{
    BSTR text = nullptr;
    info->GetDescription(&text);
    std::u16string result = text ? std::u16string(text) : u"<null>";
    SysFreeString(text);
    return result;
}

TEST(ComErrorInfo, PerThreadAndReadingClears)
{
    IErrorInfo* info = makeErrorInfo(u"MobileIdContainer(191)");
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);
    // The slot holds its own reference, so the object lives on after this release.
    info->Release();

    HRESULT otherResult = S_OK;
    // Starts as a non-null value, so the null check below proves that the call wrote to it even
    // though it found nothing.
    IErrorInfo* otherInfo = reinterpret_cast<IErrorInfo*>(1);
    std::thread([&] { otherResult = GetErrorInfo(0, &otherInfo); }).join();
    EXPECT_EQ(otherResult, S_FALSE);
    EXPECT_EQ(otherInfo, nullptr);

    IErrorInfo* got = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    EXPECT_EQ(description(got), u"MobileIdContainer(191)");
    GUID guid{};
    got->GetGUID(&guid);
    EXPECT_EQ(guid, IID_IProbe);
    BSTR help = reinterpret_cast<BSTR>(1);
    got->GetHelpFile(&help);
    EXPECT_EQ(help, nullptr) << "a text never set reads as null";
    got->Release();
    // The successful read above emptied the slot, so a second read finds nothing and nulls the
    // pointer.
    EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
    EXPECT_EQ(got, nullptr);

    // Replacing and emptying release the previous object; what a thread leaves behind is
    // released when it ends (the sanitizer build sees a leak otherwise).
    std::thread([] {
        IErrorInfo* first = makeErrorInfo(u"first");
        SetErrorInfo(0, first);
        first->Release();
        IErrorInfo* second = makeErrorInfo(u"second");
        SetErrorInfo(0, second);
        second->Release();
    }).join();
    EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
}

TEST(ComError, CarriesResultAndInformation)
{
    struct Case {
        HRESULT hr;
        const char* message;
    } cases[] = {
        {E_INVALIDARG, "The parameter is incorrect."},
        {E_FAIL, "Unspecified error"},
        {static_cast<HRESULT>(0x80040205), "IDispatch error #5"},
        {static_cast<HRESULT>(0x8123ABCD), "Unknown error 0x8123ABCD"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(_com_error(c.hr).ErrorMessage(), c.message);
    }

    IErrorInfo* info = makeErrorInfo(u"no response");
    {
        _com_error error(E_FAIL, info); // takes the reference over
        _com_error copy(E_POINTER);
        // The target already holds another result, so the assignment has to replace it as well as
        // share the information.
        copy = error;
        EXPECT_EQ(copy.Error(), E_FAIL);
        EXPECT_EQ(copy.Description(), u"no response");
        EXPECT_EQ(copy.Source(), u"Brevanta.TovikMobileIdent.1");
        // ErrorInfo hands out a counted reference, which is why it is released below.
        IErrorInfo* shared = copy.ErrorInfo();
        EXPECT_EQ(shared, info);
        shared->Release();
    }
    // All references released: the sanitizer build reports the object otherwise.
    EXPECT_EQ(_com_error(E_POINTER).Description(), u"");
    EXPECT_EQ(_com_error(E_POINTER).ErrorInfo(), nullptr);
}

TEST(ComApartment, CountAndMode)
{
    std::thread([] {
        EXPECT_EQ(Com::currentApartment(), Com::ApartmentKind::None);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
        EXPECT_EQ(Com::apartmentInitCount(), 2u) << "a refused call counts nothing";
        // Takes the count from 2 to 1, so the mode stays; only the next call brings it to 0 and
        // ends the apartment.
        CoUninitialize();
        EXPECT_EQ(Com::currentApartment(), Com::ApartmentKind::MultiThreaded);
        CoUninitialize();
        EXPECT_EQ(Com::currentApartment(), Com::ApartmentKind::None);
        CoUninitialize(); // one too many: ignored
        EXPECT_EQ(Com::apartmentInitCount(), 0u);
        EXPECT_EQ(CoInitialize(nullptr), S_OK) << "the mode may change once all are ended";
        EXPECT_EQ(Com::currentApartment(), Com::ApartmentKind::SingleThreaded);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        int reserved = 0;
        EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
    }).join();
    EXPECT_EQ(Com::currentApartment(), Com::ApartmentKind::None) << "each thread has its own";
}

} // namespace RuntimeTest_test
