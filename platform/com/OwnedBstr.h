// Com::OwnedBstr: a BSTR owned by its holder and freed when the holder ends.
//
// The holder only owns: it moves but does not copy (a copy can run out of memory, and the
// holders above it answer that each in their own way). A null BSTR and an empty one stay
// different.
#pragma once

#include "com/Bstr.h"

#include <memory>
#include <utility>

namespace Com {

class OwnedBstr {
public:
    OwnedBstr() noexcept = default;
    // Takes over `owned`, which the holder frees.
    explicit OwnedBstr(BSTR owned) noexcept : m_str(owned) {}
    OwnedBstr(OwnedBstr&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
    OwnedBstr& operator=(OwnedBstr&& other) noexcept
    {
        if (this != std::addressof(other)) {
            attach(std::exchange(other.m_str, nullptr));
        }
        return *this;
    }
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    ~OwnedBstr() { SysFreeString(m_str); }

    BSTR get() const noexcept { return m_str; }
    // For an out parameter: frees what the holder held.
    BSTR* operator&() noexcept
    {
        reset();
        return &m_str;
    }

    // Takes over `owned` and frees what the holder held (unless it is the same text).
    void attach(BSTR owned) noexcept
    {
        if (owned != m_str) {
            SysFreeString(std::exchange(m_str, owned));
        }
    }
    // Hands the text over to the caller, who frees it.
    BSTR detach() noexcept { return std::exchange(m_str, nullptr); }
    void reset() noexcept { SysFreeString(std::exchange(m_str, nullptr)); }

protected:
    BSTR m_str = nullptr;
};

} // namespace Com
