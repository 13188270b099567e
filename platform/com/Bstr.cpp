/*
 * Builds, measures, compares and frees counted strings held in single blocks from the task
 * allocator. The three SysAlloc functions reduce their input to a byte length and share one
 * allocator. Callers hold a pointer into the middle of the block, so reading the length or freeing
 * first steps back over the prefix.
 */
#include "com/Bstr.h"

#include "com/TaskMem.h"

#include <cstring>
#include <string>

namespace {

constexpr size_t prefixSize = sizeof(uint32_t);
// The terminating NUL character, plus one byte so that an odd byte length still ends in a
// whole NUL character.
constexpr size_t suffixSize = sizeof(OLECHAR) + 1;

// Lays out prefix, text and suffix in one block: 3 bytes of text take 4 + 3 + 3 = 10 bytes.
// Answers null when the length does not fit the 32-bit prefix or memory runs out.
BSTR allocate(const void* source, size_t byteLength)
{
    if (byteLength > UINT32_MAX) {
        return nullptr;
    }
    auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(prefixSize + byteLength + suffixSize));
    if (block == nullptr) {
        return nullptr;
    }
    uint32_t stored = static_cast<uint32_t>(byteLength);
    std::memcpy(block, &stored, prefixSize);
    uint8_t* text = block + prefixSize;
    if (source != nullptr && byteLength != 0) {
        std::memcpy(text, source, byteLength);
    } else {
        std::memset(text, 0, byteLength);
    }
    std::memset(text + byteLength, 0, suffixSize);
    return reinterpret_cast<BSTR>(text);
}

uint8_t* blockOf(BSTR text)
{
    return reinterpret_cast<uint8_t*>(text) - prefixSize;
}

} // namespace

BSTR SysAllocString(const OLECHAR* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    size_t length = std::char_traits<OLECHAR>::length(text);
    return allocate(text, length * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    // Widened before multiplying: in 32 bits, 0x80000000 characters would wrap to 0 bytes; with a
    // 64-bit size_t they reach the limit check in allocate and give null.
    return allocate(text, size_t(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length)
{
    return allocate(bytes, length);
}

void SysFreeString(BSTR text)
{
    if (text != nullptr) {
        CoTaskMemFree(blockOf(text));
    }
}

UINT SysStringByteLen(BSTR text)
{
    if (text == nullptr) {
        return 0;
    }
    uint32_t length;
    std::memcpy(&length, blockOf(text), prefixSize);
    return length;
}

UINT SysStringLen(BSTR text)
{
    return SysStringByteLen(text) / sizeof(OLECHAR);
}

HRESULT VarBstrCmp(BSTR left, BSTR right, LCID, ULONG)
{
    UINT leftLength = SysStringLen(left), rightLength = SysStringLen(right);
    // A null string has length 0, so the loop never reads through it.
    UINT common = leftLength < rightLength ? leftLength : rightLength;
    for (UINT i = 0; i < common; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? VARCMP_LT : VARCMP_GT;
        }
    }
    if (leftLength != rightLength) {
        return leftLength < rightLength ? VARCMP_LT : VARCMP_GT;
    }
    // Same characters: a string made with an odd byte length has one more byte to order by.
    UINT leftBytes = SysStringByteLen(left), rightBytes = SysStringByteLen(right);
    // Lengths of 2 and 3 bytes both count as one character; if those characters match, the 3-byte
    // string is the greater.
    if (leftBytes != rightBytes) {
        return leftBytes < rightBytes ? VARCMP_LT : VARCMP_GT;
    }
    // The character loop leaves out a trailing odd byte: with 3 bytes on each side, index 2 is
    // compared here.
    if (leftBytes % 2 != 0) {
        uint8_t a = reinterpret_cast<const uint8_t*>(left)[leftBytes - 1];
        uint8_t b = reinterpret_cast<const uint8_t*>(right)[rightBytes - 1];
        if (a != b) {
            return a < b ? VARCMP_LT : VARCMP_GT;
        }
    }
    return VARCMP_EQ;
}
