// An interface the test objects do not have.
#pragma once

#include "com/Guid.h"
#include "com/Unknown.h"

namespace ComTest {

struct IAbsent : IUnknown {
protected:
    ~IAbsent() = default;
};
inline constexpr IID IID_IAbsent = Com::guidFromText("{5A0C3E62-2B7D-4F19-9C2E-7D41A0B3C852}");

} // namespace ComTest

ZELK_INTERFACE_ID(ComTest::IAbsent, ComTest::IID_IAbsent);
