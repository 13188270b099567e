// A GUID value in the Windows layout (a 32-bit number, two 16-bit numbers, eight bytes).
// New values are random (version 4); the text form is 36 lower-case hexadecimal characters
// with hyphens and no braces: "6b29fc40-ca47-1067-b31d-00dd010662da".
#pragma once

#include "Lang/String.h"

#include <cstdint>

namespace System {

class Guid {
public:
    // A new random GUID. Throws Lang::Exception "Failed to create Uuid." when the system has
    // no random bytes to give.
    Guid();
    Guid(uint32_t data1, uint16_t data2, uint16_t data3, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4,
         uint8_t b5, uint8_t b6, uint8_t b7);
    Guid(const Guid& other) = default;
    Guid& operator=(const Guid& other) = default;

    // Reads the 36-character text (either case); anything else throws Lang::Exception
    // "Failed to create Uuid.".
    static Guid fromString(const Lang::String& text);

    // The nil GUID (all zeros).
    static Guid null();

    bool isNull() const;

    Lang::String toString() const;

    // -1, 0 or 1: a before b, equal, after, comparing the fields in order as unsigned numbers.
    static int32_t compare(const Guid& a, const Guid& b);

    uint32_t getData1() const { return m_data1; }
    uint16_t getData2() const { return m_data2; }
    uint16_t getData3() const { return m_data3; }
    const uint8_t* getData4() const { return m_data4; }

    friend bool operator==(const Guid& a, const Guid& b) { return compare(a, b) == 0; }

private:
    struct NilTag {};
    explicit Guid(NilTag) {}

    uint32_t m_data1 = 0;
    uint16_t m_data2 = 0;
    uint16_t m_data3 = 0;
    uint8_t m_data4[8] = {};
};

static_assert(sizeof(Guid) == 16, "a Guid has the layout of the system's GUID");

} // namespace System
