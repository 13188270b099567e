// Intrusive reference counting: the counted-object interface Rc::IRefCount, its two
// implementations Rc::Heap (a counted heap object) and Rc::Local (an object its owner keeps
// alive), and the smart pointer Rc::Pointer.
//
//     Rc::Pointer<App::Property> p = Rc::Heap<App::Property>::create(name);
//
// The counts of Rc::Heap are atomic, so pointers to one object may be copied and released on
// several threads at once (the object itself is not made thread-safe by that).
#pragma once

#include "Lang/Exception.h"
#include "Lang/Throw.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <typeinfo>
#include <utility>

// A null access through a library pointer: the trace line names `expression` as written, the
// location is the enclosing operator, the exception names `type`.
#define ZELK_MEM_THROW_NULL(expression, type)                                                                          \
    do {                                                                                                               \
        const ::Lang::Location memThrowLocation_(__FILE__, __LINE__, __PRETTY_FUNCTION__);                             \
        ::Lang::Private::traceThrow(memThrowLocation_, expression);                                                    \
        throw ::Lang::Private::located(::Lang::NullPointerException(typeid(type)), memThrowLocation_);                 \
    } while (false)

namespace Rc {

// An object that carries its own reference count. The interface has no destructor of its
// own: an object is destroyed by its Rc::Heap wrapper or by its owner, never through it.
class IRefCount {
public:
    // Adds a reference; answers the new count.
    virtual int32_t addRef() = 0;
    virtual int32_t getRefCount() const = 0;
    // Drops a reference; answers the new count (0: the object is gone).
    virtual int32_t release() = 0;

protected:
    IRefCount() = default;
    IRefCount(const IRefCount&) = default;
    IRefCount& operator=(const IRefCount&) = default;
    ~IRefCount() = default;
};

template<class T>
class Pointer;

// T on the heap with its reference count. Built only by create, which hands out the first
// reference; the release that brings the count to 0 destroys the object.
template<class T>
class Heap final : public T {
public:
    template<class... Args>
    static Pointer<T> create(Args&&... args)
    {
        // A throwing constructor of T frees the memory again (new-expression semantics).
        Heap* object = new Heap(std::forward<Args>(args)...);
        return Pointer<T>::adopt(object);
    }

    int32_t addRef() override { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }

    int32_t getRefCount() const override { return m_count.load(std::memory_order_relaxed); }

    int32_t release() override
    {
        const int32_t count = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) {
            delete this;
        }
        return count;
    }

    // Virtual, so that release also destroys objects whose own class has no virtual destructor.
    virtual ~Heap() = default;

private:
    template<class... Args>
    explicit Heap(Args&&... args) : T(std::forward<Args>(args)...)
    {}

    std::atomic<int32_t> m_count{1};
};

// T kept alive by its owner (a member or a local). Pointers to it count nothing and must not
// outlive it.
template<class T>
class Local : public T {
public:
    using T::T;
    Local() = default;

    int32_t addRef() override { return -1; }
    int32_t getRefCount() const override { return -1; }
    int32_t release() override { return -1; }
};

// The intrusive smart pointer. A null pointer is allowed; an access through it throws
// Lang::NullPointerException naming T.
template<class T>
class Pointer {
public:
    using element_type = T;

    Pointer() noexcept = default;
    Pointer(std::nullptr_t) noexcept {}

    // Takes a new reference to the object.
    Pointer(T* object) noexcept : m_ptr(object)
    {
        if (m_ptr) {
            m_ptr->addRef();
        }
    }

    Pointer(const Pointer& other) noexcept : Pointer(other.m_ptr) {}

    template<class U>
        requires std::is_convertible_v<U*, T*>
    Pointer(const Pointer<U>& other) noexcept : Pointer(other.get())
    {}

    Pointer(Pointer&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}

    template<class U>
        requires std::is_convertible_v<U*, T*>
    Pointer(Pointer<U>&& other) noexcept : m_ptr(other.detach())
    {}

    ~Pointer() { release(); }

    // The new object gets its reference before the old one loses its own, so assigning an
    // object that only the old one keeps alive is safe; assigning the held object changes
    // nothing.
    Pointer& operator=(T* object) noexcept
    {
        if (object != m_ptr) {
            if (object) {
                object->addRef();
            }
            T* old = std::exchange(m_ptr, object);
            if (old) {
                old->release();
            }
        }
        return *this;
    }

    Pointer& operator=(const Pointer& other) noexcept { return *this = other.m_ptr; }

    template<class U>
        requires std::is_convertible_v<U*, T*>
    Pointer& operator=(const Pointer<U>& other) noexcept
    {
        return *this = static_cast<T*>(other.get());
    }

    Pointer& operator=(Pointer&& other) noexcept
    {
        if (this != &other) {
            T* old = std::exchange(m_ptr, std::exchange(other.m_ptr, nullptr));
            if (old) {
                old->release();
            }
        }
        return *this;
    }

    Pointer& operator=(std::nullptr_t) noexcept
    {
        release();
        return *this;
    }

    // Drops the reference (nothing when null) and answers what the object's release
    // answered (0 when null).
    int32_t release() noexcept
    {
        T* old = std::exchange(m_ptr, nullptr);
        return old ? old->release() : 0;
    }

    T* get() const noexcept { return m_ptr; }
    bool isNull() const noexcept { return m_ptr == nullptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

    T& operator*() const
    {
        if (!m_ptr) [[unlikely]] {
            ZELK_MEM_THROW_NULL("Lang::NullPointerException(typeid(_PT))", T);
        }
        return *m_ptr;
    }

    T* operator->() const
    {
        if (!m_ptr) [[unlikely]] {
            ZELK_MEM_THROW_NULL("Lang::NullPointerException(typeid(_PT))", T);
        }
        return m_ptr;
    }

    // Takes over one reference that the caller already holds (no addRef).
    static Pointer adopt(T* object) noexcept
    {
        Pointer p;
        p.m_ptr = object;
        return p;
    }

    // Gives up the held reference without releasing it; the caller now owns it.
    T* detach() noexcept { return std::exchange(m_ptr, nullptr); }

    template<class U>
    friend bool operator==(const Pointer& a, const Pointer<U>& b) noexcept
    {
        return a.get() == b.get();
    }
    friend bool operator==(const Pointer& a, const T* b) noexcept { return a.m_ptr == b; }
    friend bool operator==(const Pointer& a, std::nullptr_t) noexcept { return a.m_ptr == nullptr; }

private:
    T* m_ptr = nullptr;
};

} // namespace Rc
