// A counted object on the test's stack whose reference count the tests read. The count starts at
// 1 for the test's own reference, so balanced calls leave count() at 1.
#pragma once

#include "TestInterfaces.h"

#include <atomic>

class Probe final : public IAlpha {
public:
    explicit Probe(int32_t value = 0) : m_value(value) {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IAlpha) {
            *object = static_cast<IAlpha*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override { return --m_count; }
    int32_t alpha() override { return m_value; }

    ULONG count() const { return m_count; }

private:
    std::atomic<ULONG> m_count{1};
    int32_t m_value;
};
