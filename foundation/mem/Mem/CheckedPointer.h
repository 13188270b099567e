// A non-owning pointer whose one service is a checked access: `->` through a null pointer
// throws Lang::NullPointerException instead of crashing. It adds, removes and frees nothing.
#pragma once

#include "Mem/RefCount.h"

#include <cstddef>

namespace Mem {

template<class T>
class CheckedPointer {
public:
    using element_type = T;

    CheckedPointer() noexcept = default;
    CheckedPointer(std::nullptr_t) noexcept {}
    CheckedPointer(T* object) noexcept : m_ptr(object) {}

    CheckedPointer& operator=(T* object) noexcept
    {
        m_ptr = object;
        return *this;
    }

    T* get() const noexcept { return m_ptr; }
    bool isNull() const noexcept { return m_ptr == nullptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

    T* operator->() const
    {
        if (!m_ptr) [[unlikely]] {
            LANG_THROW(Lang::NullPointerException(typeid(m_ptr)));
        }
        return m_ptr;
    }

    friend bool operator==(const CheckedPointer& a, const CheckedPointer& b) noexcept { return a.m_ptr == b.m_ptr; }

private:
    T* m_ptr = nullptr;
};

} // namespace Mem
