// A counted test object whose reference count the tests read, with one interface of its own.
#pragma once

#include "com/Unknown.h"

#include <atomic>

struct IProbe : IUnknown {
    virtual int32_t Ping() = 0;

protected:
    ~IProbe() = default;
};
inline constexpr IID IID_IProbe = Com::guidFromText("{5A0C3E61-2B7D-4F19-9C2E-7D41A0B3C852}");
ZELK_INTERFACE_ID(IProbe, IID_IProbe);

// Lives on the test's stack; the count starts at 1 for the test's own reference, so a balanced
// sequence of calls leaves count() at 1.
class FakeObject final : public IProbe {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IProbe) {
            *object = static_cast<IProbe*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override { return --m_count; }
    int32_t Ping() override { return 42; }

    ULONG count() const { return m_count; }

private:
    std::atomic<ULONG> m_count{1};
};
