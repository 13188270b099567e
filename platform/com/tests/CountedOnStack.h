// A counted object for the tests of the COM layer and of what stands on it: it lives on the
// test's stack, answers IUnknown and I, and lets the test read its reference count. The count
// starts at 1 for the test's own reference, so a balanced sequence of calls leaves count() at 1;
// the object never deletes itself.
#pragma once

#include "com/Unknown.h"

#include <atomic>

template<class I>
class CountedOnStack : public I {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == Com::uuidOf<I>()) {
            *object = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override { return --m_count; }

    ULONG count() const { return m_count; }

private:
    std::atomic<ULONG> m_count{1};
};
