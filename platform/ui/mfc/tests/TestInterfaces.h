// The interfaces the tests of the interface maps give their objects.
#pragma once

#include "com/Guid.h"
#include "com/Unknown.h"

namespace MfcTest {

struct ITestEvents : IUnknown {
    virtual HRESULT Changed(LONG value) = 0;

protected:
    ~ITestEvents() = default;
};
inline constexpr IID IID_ITestEvents = Com::guidFromText("{6A0F3C21-8E54-4B7A-9D10-2C3B4D5E6F71}");

struct ITestOther : IUnknown {
    virtual HRESULT Ping() = 0;

protected:
    ~ITestOther() = default;
};
inline constexpr IID IID_ITestOther = Com::guidFromText("{6A0F3C22-8E54-4B7A-9D10-2C3B4D5E6F71}");

} // namespace MfcTest

ZELK_INTERFACE_ID(MfcTest::ITestEvents, MfcTest::IID_ITestEvents);
ZELK_INTERFACE_ID(MfcTest::ITestOther, MfcTest::IID_ITestOther);
