/*
 * Creates random GUIDs and converts GUIDs to and from text, and orders and hashes them for use as
 * table keys. All output goes through writeGuid, whichever character type or buffer the caller
 * wants, and all reading goes through the parser in the header that the compile-time constants
 * also use. The functions keep no state between calls.
 */
#include "com/Guid.h"

#include "com/TaskMem.h"
#include "win32/LastError.h"
#include "win32/Random.h"

#include <cstring>
#include <functional>

namespace {

constexpr char upperHex[] = "0123456789ABCDEF";

// Writes exactly guidTextLength characters and no NUL, so callers with a C string buffer add it
// themselves.
template<class CharT>
void writeGuid(const GUID& g, CharT* out)
{
    // Shifts put the most significant byte first whatever the machine's byte order: a Data1 of
    // 0x00020400 gives 00 02 04 00 and prints as "00020400". Data4 is a byte array, already in
    // text order.
    uint8_t bytes[16] = {
        uint8_t(g.Data1 >> 24), uint8_t(g.Data1 >> 16), uint8_t(g.Data1 >> 8), uint8_t(g.Data1),
        uint8_t(g.Data2 >> 8),  uint8_t(g.Data2),       uint8_t(g.Data3 >> 8), uint8_t(g.Data3),
    };
    std::memcpy(bytes + 8, g.Data4, 8);
    size_t pos = 0;
    out[pos++] = CharT('{');
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give digit groups of 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out[pos++] = CharT('-');
        }
        out[pos++] = CharT(upperHex[bytes[i] >> 4]);
        out[pos++] = CharT(upperHex[bytes[i] & 0xF]);
    }
    out[pos++] = CharT('}');
}

// Two braces, 32 digits and 4 dashes, without the NUL.
constexpr size_t guidTextLength = 38;

HRESULT guidToTaskMem(REFGUID guid, LPOLESTR* text)
{
    if (text == nullptr) {
        return E_INVALIDARG;
    }
    auto* buffer = static_cast<OLECHAR*>(CoTaskMemAlloc((guidTextLength + 1) * sizeof(OLECHAR)));
    *text = buffer;
    if (buffer == nullptr) {
        return E_OUTOFMEMORY;
    }
    writeGuid(guid, buffer);
    buffer[guidTextLength] = 0;
    return S_OK;
}

} // namespace

HRESULT CoCreateGuid(GUID* guid)
{
    if (guid == nullptr) {
        return E_INVALIDARG;
    }
    uint8_t bytes[16];
    if (!platform::randomBytes(bytes, sizeof bytes)) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    // Byte 6 becomes the high byte of Data3, so 0xAB turns into 0x4B and the third group starts
    // with 4. The next line makes the fourth group start with 8, 9, A or B.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4: random
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // the standard variant
    guid->Data1 = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
    guid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    guid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid->Data4, bytes + 8, 8);
    return S_OK;
}

int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity)
{
    if (text == nullptr || capacity < static_cast<int>(guidTextLength + 1)) {
        return 0;
    }
    writeGuid(guid, text);
    text[guidTextLength] = 0;
    return static_cast<int>(guidTextLength + 1);
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text)
{
    return guidToTaskMem(clsid, text);
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* text)
{
    return guidToTaskMem(iid, text);
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid)
{
    if (iid == nullptr) {
        return E_INVALIDARG;
    }
    *iid = IID_NULL;
    if (text == nullptr) {
        return CO_E_IIDSTRING;
    }
    std::u16string_view view(text);
    // Only the braced form is an interface id's text.
    if (view.size() != guidTextLength) {
        // The parser also takes the bare 36 characters, so the length is checked before it is
        // called.
        return CO_E_IIDSTRING;
    }
    auto g = Com::guidFromString(view);
    if (!g) {
        return CO_E_IIDSTRING;
    }
    *iid = *g;
    return S_OK;
}

namespace Com {

std::optional<GUID> guidFromString(std::u16string_view text)
{
    return Detail::parseGuid(text);
}

std::optional<GUID> guidFromString(std::string_view text)
{
    return Detail::parseGuid(text);
}

std::u16string guidToString(const GUID& guid)
{
    std::u16string s(guidTextLength, u'\0');
    writeGuid(guid, s.data());
    return s;
}

std::string guidToString8(const GUID& guid)
{
    std::string s(guidTextLength, '\0');
    writeGuid(guid, s.data());
    return s;
}

// Compares raw memory, which works because the 16 bytes hold no padding. On a little-endian
// machine the order is not that of the text: a Data1 of 0x100 sorts before 1.
bool GuidLess::operator()(const GUID& a, const GUID& b) const
{
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

size_t GuidHash::operator()(const GUID& g) const
{
    // memcpy, because a GUID is not sure to be aligned for a uint64_t.
    uint64_t lo = 0, hi = 0;
    std::memcpy(&lo, &g, 8);
    std::memcpy(&hi, reinterpret_cast<const uint8_t*>(&g) + 8, 8);
    // Without the multiplication, every GUID with two equal halves would fold to 0, and swapping
    // the halves would not change the hash.
    return std::hash<uint64_t>()(lo ^ (hi * 0x9E3779B97F4A7C15ull));
}

} // namespace Com
