// CComBSTR: a BSTR owned by its holder, freed when the holder ends (a Com::OwnedBstr that copies).
//
// A null BSTR and an empty one stay different. Copies keep the text byte for byte (embedded NULs
// and odd byte lengths included). Making a copy of a text that is not null throws
// CAtlException(E_OUTOFMEMORY) when memory runs out; the functions that answer an HRESULT
// answer E_OUTOFMEMORY instead.
#pragma once

#include "com/OwnedBstr.h"
#include "com/atl/ComObjectRoot.h"

#include <cstddef>
#include <memory>
#include <string_view>

class CComBSTR : public Com::OwnedBstr {
public:
    using Com::OwnedBstr::m_str;

    CComBSTR() noexcept = default;
    CComBSTR(std::nullptr_t) noexcept {}
    // A copy of the NUL-terminated text; null for null.
    CComBSTR(LPCOLESTR text) : OwnedBstr(copyOf(text, text != nullptr ? std::char_traits<OLECHAR>::length(text) : 0)) {}
    // `length` characters of `text` (which may hold NULs), or `length` NULs when `text` is null.
    CComBSTR(int length, LPCOLESTR text)
    {
        if (length < 0) {
            AtlThrow(E_INVALIDARG);
        }
        m_str = SysAllocStringLen(text, static_cast<UINT>(length));
        if (m_str == nullptr) {
            AtlThrow(E_OUTOFMEMORY);
        }
    }
    // The text of the view; an empty view makes an empty BSTR, not a null one.
    explicit CComBSTR(std::u16string_view text)
        : OwnedBstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())))
    {
        if (m_str == nullptr) {
            AtlThrow(E_OUTOFMEMORY);
        }
    }
    CComBSTR(const CComBSTR& other) : OwnedBstr(exactCopy(other.m_str)) {}
    CComBSTR(CComBSTR&& other) noexcept = default;

    CComBSTR& operator=(const CComBSTR& other)
    {
        if (this != std::addressof(other)) {
            Attach(exactCopy(other.m_str));
        }
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& other) noexcept = default;
    CComBSTR& operator=(LPCOLESTR text)
    {
        if (text != m_str) {
            Attach(copyOf(text, text != nullptr ? std::char_traits<OLECHAR>::length(text) : 0));
        }
        return *this;
    }

    operator BSTR() const noexcept { return m_str; }
    bool operator!() const noexcept { return m_str == nullptr; }
    // &text, for an out parameter, frees what the holder held (Com::OwnedBstr).

    UINT Length() const noexcept { return SysStringLen(m_str); }
    UINT ByteLength() const noexcept { return SysStringByteLen(m_str); }
    std::u16string_view view() const noexcept
    {
        return m_str != nullptr ? std::u16string_view(m_str, Length()) : std::u16string_view();
    }

    // A new copy for the caller to free; null for null, and when memory runs out.
    BSTR Copy() const noexcept
    {
        if (m_str == nullptr) {
            return nullptr;
        }
        return SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), ByteLength());
    }
    // E_POINTER for null; E_OUTOFMEMORY (and null) when the copy cannot be made.
    HRESULT CopyTo(BSTR* out) const noexcept
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = Copy();
        return *out == nullptr && m_str != nullptr ? E_OUTOFMEMORY : S_OK;
    }

    void Attach(BSTR text) noexcept { attach(text); }
    BSTR Detach() noexcept { return detach(); }
    void Empty() noexcept { reset(); }

    // Appends text (a null holder becomes the text); E_OUTOFMEMORY leaves the holder as it was.
    HRESULT Append(LPCOLESTR text, int length) noexcept
    {
        if (length < 0) {
            return E_INVALIDARG;
        }
        if (text == nullptr && length > 0) {
            return E_POINTER;
        }
        UINT have = Length();
        BSTR joined = SysAllocStringLen(nullptr, have + static_cast<UINT>(length));
        if (joined == nullptr) {
            return E_OUTOFMEMORY;
        }
        std::char_traits<OLECHAR>::copy(joined, m_str != nullptr ? m_str : joined, have);
        if (length > 0) {
            std::char_traits<OLECHAR>::copy(joined + have, text, static_cast<size_t>(length));
        }
        Attach(joined);
        return S_OK;
    }
    HRESULT Append(LPCOLESTR text) noexcept
    {
        return text == nullptr ? S_OK : Append(text, static_cast<int>(std::char_traits<OLECHAR>::length(text)));
    }
    HRESULT Append(const CComBSTR& text) noexcept { return Append(text.m_str, static_cast<int>(text.Length())); }

private:
    static BSTR copyOf(LPCOLESTR text, size_t length)
    {
        if (text == nullptr) {
            return nullptr;
        }
        BSTR copy = SysAllocStringLen(text, static_cast<UINT>(length));
        if (copy == nullptr) {
            AtlThrow(E_OUTOFMEMORY);
        }
        return copy;
    }
    static BSTR exactCopy(BSTR text)
    {
        if (text == nullptr) {
            return nullptr;
        }
        BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
        if (copy == nullptr) {
            AtlThrow(E_OUTOFMEMORY);
        }
        return copy;
    }
};
