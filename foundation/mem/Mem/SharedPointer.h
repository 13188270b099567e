// A shared pointer for objects that carry no count of their own: the count lives on the heap
// beside the object, created with the first reference (never for null), and the last
// release deletes both. The count is atomic; the object is deleted through T's destructor
// (virtual when a SharedPointer<Base> holds a Derived).
#pragma once

#include "Mem/RefCount.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace Mem {

template<class T>
class SharedPointer {
public:
    using element_type = T;
    using Count = std::atomic<int32_t>;

    SharedPointer() noexcept = default;
    SharedPointer(std::nullptr_t) noexcept {}

    // Takes ownership of the object (a new count when it is not null).
    explicit SharedPointer(T* object) { take(object, nullptr); }

    SharedPointer(const SharedPointer& other) noexcept { take(other.m_ptr, other.m_count); }

    template<class U>
        requires std::is_convertible_v<U*, T*>
    SharedPointer(const SharedPointer<U>& other) noexcept
    {
        take(other.get(), other.count());
    }

    SharedPointer(SharedPointer&& other) noexcept
        : m_count(std::exchange(other.m_count, nullptr)), m_ptr(std::exchange(other.m_ptr, nullptr))
    {}

    ~SharedPointer() { release(); }

    SharedPointer& operator=(const SharedPointer& other) noexcept
    {
        take(other.m_ptr, other.m_count);
        return *this;
    }

    template<class U>
        requires std::is_convertible_v<U*, T*>
    SharedPointer& operator=(const SharedPointer<U>& other) noexcept
    {
        take(other.get(), other.count());
        return *this;
    }

    SharedPointer& operator=(SharedPointer&& other) noexcept
    {
        if (this != &other) {
            SharedPointer old(std::move(*this));
            m_count = std::exchange(other.m_count, nullptr);
            m_ptr = std::exchange(other.m_ptr, nullptr);
        }
        return *this;
    }

    // Takes ownership of another object; the one held is released. Assigning the held
    // object changes nothing.
    SharedPointer& operator=(T* object)
    {
        take(object, nullptr);
        return *this;
    }

    SharedPointer& operator=(std::nullptr_t) noexcept
    {
        release();
        return *this;
    }

    // Drops this pointer's reference; the last one deletes the object and the count.
    void release() noexcept
    {
        if (!m_ptr) {
            return;
        }
        T* object = std::exchange(m_ptr, nullptr);
        Count* count = std::exchange(m_count, nullptr);
        if (count->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete count;
            delete object;
        }
    }

    T* get() const noexcept { return m_ptr; }
    // The shared count (null while the pointer is empty).
    Count* count() const noexcept { return m_count; }
    int32_t useCount() const noexcept { return m_count ? m_count->load(std::memory_order_relaxed) : 0; }
    bool isNull() const noexcept { return m_ptr == nullptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

    T& operator*() const
    {
        if (!m_ptr) [[unlikely]] {
            LANG_THROW(Lang::NullPointerException(typeid(m_ptr)));
        }
        return *m_ptr;
    }

    T* operator->() const
    {
        if (!m_ptr) [[unlikely]] {
            LANG_THROW(Lang::NullPointerException(typeid(m_ptr)));
        }
        return m_ptr;
    }

    template<class U>
    friend bool operator==(const SharedPointer& a, const SharedPointer<U>& b) noexcept
    {
        return a.get() == b.get();
    }
    friend bool operator==(const SharedPointer& a, std::nullptr_t) noexcept { return a.m_ptr == nullptr; }

private:
    // Holds object with the given count (a new one when missing), adding a reference.
    void take(T* object, Count* count)
    {
        if (object == m_ptr) {
            return;
        }
        if (object) {
            if (!count) {
                try {
                    count = new Count(0);
                } catch (...) {
                    delete object; // ownership was handed over: do not leak it
                    throw;
                }
            }
            count->fetch_add(1, std::memory_order_relaxed);
        }
        SharedPointer old(std::move(*this));
        m_ptr = object;
        m_count = object ? count : nullptr;
    }

    Count* m_count = nullptr;
    T* m_ptr = nullptr;
};

} // namespace Mem
