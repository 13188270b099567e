/*
 * Makes, reads, prints and orders 128-bit GUID values held as separate fields. The default
 * constructor asks the system for a new value, while fromString() and null() start from the
 * private all-zero constructor and so draw no random value. The text form prints the first three
 * fields as numbers and the last eight bytes one by one, and fromString() undoes exactly that.
 * Equality and isNull() both rest on compare().
 */
#include "System/Guid.h"

#include "Lang/Throw.h"
#include "com/Guid.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace System {

namespace {

// Returns -1 for anything but a hexadecimal digit, which readHex() takes as failure.
int hexValue(uint32_t unit)
{
    if (unit >= '0' && unit <= '9') {
        return static_cast<int>(unit - '0');
    }
    if (unit >= 'a' && unit <= 'f') {
        return static_cast<int>(unit - 'a' + 10);
    }
    if (unit >= 'A' && unit <= 'F') {
        return static_cast<int>(unit - 'A' + 10);
    }
    return -1;
}

// The value of `digits` hexadecimal digits at `at`, or false.
bool readHex(const Lang::String& text, size_t at, size_t digits, uint32_t& value)
{
    value = 0;
    for (size_t i = at; i < at + digits; ++i) {
        // Going through the unsigned type keeps a negative character from being sign-extended.
        const int digit = hexValue(static_cast<std::make_unsigned_t<Lang::Char>>(text[i]));
        if (digit < 0) {
            return false;
        }
        // Each digit moves the earlier ones up four bits: "1f" gives 1, then 16 + 15 = 31. Eight
        // digits just fill the 32 bits, so callers must not ask for more.
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

template<class T>
int32_t order(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

Guid::Guid()
{
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid))) {
        LANG_THROW(Lang::Exception("Failed to create Uuid."));
    }
    m_data1 = guid.Data1;
    m_data2 = guid.Data2;
    m_data3 = guid.Data3;
    std::memcpy(m_data4, guid.Data4, sizeof m_data4);
}

Guid::Guid(uint32_t data1, uint16_t data2, uint16_t data3, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4,
           uint8_t b5, uint8_t b6, uint8_t b7)
    : m_data1(data1), m_data2(data2), m_data3(data3), m_data4{b0, b1, b2, b3, b4, b5, b6, b7}
{}

Guid Guid::fromString(const Lang::String& text)
{
    Guid guid{NilTag{}};
    uint32_t fields[5] = {};
    // The length is tested first, and && stops at the first failure, so no index here or in
    // readHex() goes past the 36 characters.
    bool ok = text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-';
    ok = ok && readHex(text, 0, 8, fields[0]) && readHex(text, 9, 4, fields[1]) && readHex(text, 14, 4, fields[2]) &&
         readHex(text, 19, 4, fields[3]);
    uint32_t tail[6] = {};
    for (size_t i = 0; ok && i < 6; ++i) {
        ok = readHex(text, 24 + 2 * i, 2, tail[i]);
    }
    if (!ok) {
        LANG_THROW(Lang::Exception("Failed to create Uuid."));
    }
    guid.m_data1 = fields[0];
    guid.m_data2 = static_cast<uint16_t>(fields[1]);
    guid.m_data3 = static_cast<uint16_t>(fields[2]);
    // The fourth group is read as one number but stored as two bytes, high one first: b31d becomes
    // b3 and 1d.
    guid.m_data4[0] = static_cast<uint8_t>(fields[3] >> 8);
    guid.m_data4[1] = static_cast<uint8_t>(fields[3]);
    for (size_t i = 0; i < 6; ++i) {
        guid.m_data4[2 + i] = static_cast<uint8_t>(tail[i]);
    }
    return guid;
}

Guid Guid::null()
{
    return Guid{NilTag{}};
}

bool Guid::isNull() const
{
    return compare(*this, null()) == 0;
}

Lang::String Guid::toString() const
{
    // Holds the 36 characters and the closing NUL.
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", m_data1, m_data2, m_data3,
                  m_data4[0], m_data4[1], m_data4[2], m_data4[3], m_data4[4], m_data4[5], m_data4[6], m_data4[7]);
    const std::string narrow(text);
    return Lang::String(narrow.begin(), narrow.end());
}

// The first field that differs decides, and m_data4 is compared from its first byte on.
int32_t Guid::compare(const Guid& a, const Guid& b)
{
    if (int32_t r = order(a.m_data1, b.m_data1)) {
        return r;
    }
    if (int32_t r = order(a.m_data2, b.m_data2)) {
        return r;
    }
    if (int32_t r = order(a.m_data3, b.m_data3)) {
        return r;
    }
    for (int i = 0; i < 8; ++i) {
        if (int32_t r = order(a.m_data4[i], b.m_data4[i])) {
            return r;
        }
    }
    return 0;
}

} // namespace System
