// Com::Ref<T>: a counted interface pointer.
//
// The holder keeps one reference to the object it points to: taking a pointer adds one,
// attach() takes over one the caller owns, and letting go releases it. Copies add a reference;
// moves hand it on. Taking the address (&ref, for an out parameter) releases what the holder
// held first, so that the call fills it without a leak.
#pragma once

#include "com/Unknown.h"

#include <cstddef>
#include <memory>
#include <utility>

namespace Com {

template<class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    // Adds a reference to `other`.
    Ref(T* other) noexcept : p(other)
    {
        if (p != nullptr) {
            p->AddRef();
        }
    }
    Ref(const Ref& other) noexcept : Ref(other.p) {}
    Ref(Ref&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    ~Ref() { reset(); }

    Ref& operator=(T* other) noexcept
    {
        if (other != nullptr) {
            other->AddRef();
        }
        attach(other);
        return *this;
    }
    Ref& operator=(const Ref& other) noexcept { return *this = other.p; }
    Ref& operator=(Ref&& other) noexcept
    {
        if (this != std::addressof(other)) {
            attach(std::exchange(other.p, nullptr));
        }
        return *this;
    }

    T* get() const noexcept { return p; }
    T* operator->() const noexcept { return p; }
    T& operator*() const noexcept { return *p; }
    explicit operator bool() const noexcept { return p != nullptr; }
    // For an out parameter: releases what the holder held.
    T** operator&() noexcept
    {
        reset();
        return &p;
    }

    // Takes over a reference the caller owns, and releases the one the holder had.
    void attach(T* other) noexcept
    {
        T* old = std::exchange(p, other);
        if (old != nullptr) {
            old->Release();
        }
    }
    // Hands the reference over to the caller.
    T* detach() noexcept { return std::exchange(p, nullptr); }
    // Releases the reference; the holder is null afterwards.
    void reset() noexcept { attach(nullptr); }

protected:
    T* p = nullptr;
};

// The object's interface I, or null when the object is null or has no I.
template<class I>
Ref<I> query(IUnknown* object)
{
    Ref<I> result;
    if (object != nullptr) {
        object->QueryInterface(&result);
    }
    return result;
}

} // namespace Com
