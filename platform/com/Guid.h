// GUID, CLSID and IID, with the registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
//
// The text is written in upper case and read in either case. Interface ids are tied to their
// interface types with ZELK_INTERFACE_ID so that templates can find them (Com::uuidOf<I>()).
#pragma once

#include "com/HResult.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

constexpr bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}

inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return a == b;
}
inline bool IsEqualIID(REFIID a, REFIID b)
{
    return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b)
{
    return a == b;
}

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

// A new random GUID (version 4) from the kernel's random source.
HRESULT CoCreateGuid(GUID* guid);

// Writes the braced upper-case text and a terminating NUL into `text` of `capacity` characters.
// Answers the characters written including the NUL (39), or 0 when the buffer is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity);

// The braced text in memory from the task allocator, which the caller frees with
// CoTaskMemFree. E_INVALIDARG for a null out pointer, E_OUTOFMEMORY when allocation fails.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);

// The braced text of an interface id; CO_E_IIDSTRING (and IID_NULL) when it is not one.
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);

namespace Com {

namespace Detail {
constexpr int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads the 36 characters "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; false on any other text. Shared by the compile-time and the run-time readers.
template<class CharT>
constexpr bool parseGuidBody(std::basic_string_view<CharT> text, GUID& out)
{
    if (text.size() != 36) {
        return false;
    }
    // Offsets of the 32 hexadecimal digits.
    uint8_t bytes[16]{};
    size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
            if (text[pos] != CharT('-')) {
                return false;
            }
            ++pos;
        }
        uint32_t a = static_cast<std::make_unsigned_t<CharT>>(text[pos]);
        uint32_t b = static_cast<std::make_unsigned_t<CharT>>(text[pos + 1]);
        if (a > 0x7F || b > 0x7F) {
            return false;
        }
        int hi = hexValue(static_cast<char>(a)), lo = hexValue(static_cast<char>(b));
        if (hi < 0 || lo < 0) {
            return false;
        }
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
        pos += 2;
    }
    out.Data1 = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
    out.Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    out.Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        out.Data4[i] = bytes[8 + i];
    }
    return true;
}

template<class CharT>
constexpr std::optional<GUID> parseGuid(std::basic_string_view<CharT> text)
{
    if (text.size() == 38) {
        if (text.front() != CharT('{') || text.back() != CharT('}')) {
            return std::nullopt;
        }
        text = text.substr(1, 36);
    }
    GUID g{};
    if (!parseGuidBody(text, g)) {
        return std::nullopt;
    }
    return g;
}
} // namespace Detail

// A GUID constant from its text, braced or not, checked at compile time.
consteval GUID guidFromText(std::string_view text)
{
    auto g = Detail::parseGuid(text);
    if (!g) {
        throw "malformed GUID text"; // not a constant expression: stops the build
    }
    return *g;
}

// Run-time readers: braced or bare, either case; nothing for anything else.
std::optional<GUID> guidFromString(std::u16string_view text);
std::optional<GUID> guidFromString(std::string_view text);

// The braced upper-case text.
std::u16string guidToString(const GUID& guid);
std::string guidToString8(const GUID& guid);

// Ordering and hashing, for tables keyed by GUID.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const;
};
struct GuidHash {
    size_t operator()(const GUID& g) const;
};

// The interface id of an interface type. Specialised once per interface with ZELK_INTERFACE_ID;
// an interface without one does not compile in uuidOf.
template<class Interface>
struct InterfaceId;

template<class Interface>
constexpr const IID& uuidOf()
{
    return InterfaceId<Interface>::value;
}

} // namespace Com

// Ties an interface type to its id. Use at global namespace scope after the interface:
//   inline constexpr IID IID_IFoo = Com::guidFromText("{...}");
//   ZELK_INTERFACE_ID(IFoo, IID_IFoo);
#define ZELK_INTERFACE_ID(Interface, iid)                                                                              \
    template<>                                                                                                         \
    struct Com::InterfaceId<Interface> {                                                                               \
        static constexpr const IID& value = iid;                                                                       \
    }
