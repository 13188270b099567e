// A counted test object whose reference count the tests read, with one interface of its own.
#pragma once

#include "CountedOnStack.h"

struct IProbe : IUnknown {
    virtual int32_t Ping() = 0;

protected:
    ~IProbe() = default;
};
inline constexpr IID IID_IProbe = Com::guidFromText("{5A0C3E61-2B7D-4F19-9C2E-7D41A0B3C852}");
ZELK_INTERFACE_ID(IProbe, IID_IProbe);

// Lives on the test's stack and answers 42.
class FakeObject final : public CountedOnStack<IProbe> {
public:
    int32_t Ping() override { return 42; }
};
