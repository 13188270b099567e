// The value and path helpers of the element store.
//
// Values, as the definition files write them:
//   - decimal: an unsigned 32-bit number over the whole text, as the C library's unsigned-long
//     conversion of a 32-bit system reads it: white space, one sign, digits to the end; an
//     empty text reads 0; a magnitude above 4294967295 reads 4294967295 whatever the sign,
//     otherwise "-" negates modulo 2^32;
//   - kilobytes: a decimal number with an optional fraction and exponent, times 1024, truncated
//     to a signed 64-bit byte count;
//   - path: every slash turned into a backslash.
//
// Paths are Windows paths split into drive, folder, name and extension by the C run-time
// library's rules (platform/win32/files/PathSplit); no part or result has a length limit.
#pragma once

#include "ElemStoreBase.h"

#include <cstdint>
#include <string_view>

// The decimal (base 10) or hexadecimal (base 16) number; refuses the text with the type index
// unless the number runs to its end.
uint32_t ElemStoreParseNumber(const Lang::String& text, int32_t base, uint32_t typeIndex);
// "true" or "false" in any case; anything else is refused with the type index.
bool ElemStoreParseBool(const Lang::String& text, uint32_t typeIndex);
// The byte count of a kilobyte value. Refused with index 7: a text of more than 15 characters
// in its narrow form (character references counted), a number out of the range of a double,
// and a byte count out of the signed 64-bit range. A text without a leading number reads 0.
int64_t ElemStoreParseKilobytes(const Lang::String& text);
Lang::String ElemStoreSlashesToBackslashes(std::u16string_view text);

// The folder part of a path without its drive ("C:\a\b\c" gives "\a\b\").
Lang::String ElemStoreGetFolder(std::u16string_view path);
// The path without its name and extension ("C:\a\b\c.xml" gives "C:\a\b\").
Lang::String ElemStoreGetDriveFolder(std::u16string_view path);
// The two with one backslash at the seam; either alone when the other is empty.
Lang::String ElemStoreJoinPath(std::u16string_view a, std::u16string_view b);
// The folder a build's path names: its folder part under the build's root folder, which is
// the root path's drive and folder, or taken relative to the base file's folder when the root
// path starts with ".\" or is empty.
Lang::String ElemStoreResolvePath(std::u16string_view base, std::u16string_view root, std::u16string_view path);
// The drive and folder of the first path, then the name and extension of the second.
Lang::String ElemStoreMakeFilePath(std::u16string_view folderPath, std::u16string_view namePath);
Lang::String ElemStoreResolveFile(std::u16string_view base, std::u16string_view root, std::u16string_view path,
                                  std::u16string_view name);

// ---- attribute setters by syntax, for the rule tables ----------------------------------------
// Field and flag are members of the owner; a null flag is not kept. Decimal values are refused
// with the owner's type index (Owner::kTypeIndex).

template<auto Field, auto Flag, class Owner>
void ElemStoreText(Owner& element, const Lang::String&, const Lang::String& value)
{
    element.*Field = value;
    if constexpr (Flag != nullptr) {
        element.*Flag = true;
    }
}

template<auto Field, auto Flag, class Owner>
void ElemStoreDecimal(Owner& element, const Lang::String&, const Lang::String& value)
{
    element.*Field = ElemStoreParseNumber(value, 10, Owner::kTypeIndex);
    element.*Flag = true;
}

template<auto Field, auto Flag, class Owner>
void ElemStoreBool(Owner& element, const Lang::String&, const Lang::String& value)
{
    element.*Field = ElemStoreParseBool(value, Owner::kTypeIndex);
    element.*Flag = true;
}

// An attribute that is named and has no effect.
template<class Owner>
void ElemStoreNoEffect(Owner&, const Lang::String&, const Lang::String&)
{}

template<auto Field, auto Flag, class Owner>
void ElemStoreKilobytes(Owner& element, const Lang::String&, const Lang::String& value)
{
    element.*Field = ElemStoreParseKilobytes(value);
    element.*Flag = true;
}

// "physical_partition_number": a decimal that must be 0, refused by the attribute's name.
template<class Owner>
void ElemStorePartitionZero(Owner&, const Lang::String& name, const Lang::String& value)
{
    if (ElemStoreParseNumber(value, 10, Owner::kTypeIndex) != 0) {
        throw CExcElemStore(Owner::kTypeIndex, name);
    }
}
