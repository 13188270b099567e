// BSTR: a counted UTF-16 string. The pointer addresses the first character; the four bytes
// before it hold the length in bytes, and a NUL character follows the text. A null BSTR and
// an empty one are different values; the functions below treat null as empty when they read.
#pragma once

#include "com/HResult.h"

using BSTR = OLECHAR*;
using LPBSTR = BSTR*;
using LCID = DWORD;

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_NEUTRAL = 0x0000;
constexpr LCID LOCALE_INVARIANT = 0x007F;

// A copy of a NUL-terminated string; null for a null source or when memory runs out.
BSTR SysAllocString(const OLECHAR* text);
// `length` characters copied from `text` (which may hold NULs), or zeros when `text` is null.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// `length` bytes copied from `bytes`, or zeros when `bytes` is null; the length may be odd.
BSTR SysAllocStringByteLen(const char* bytes, UINT length);
void SysFreeString(BSTR text);
// Characters (the byte length halved, rounded down); 0 for null.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

constexpr HRESULT VARCMP_LT = 0;
constexpr HRESULT VARCMP_EQ = 1;
constexpr HRESULT VARCMP_GT = 2;
constexpr HRESULT VARCMP_NULL = 3;

// Ordinal comparison of two BSTRs by UTF-16 code units (the locale and the flags are taken
// but do not change the order); null compares as empty. Answers VARCMP_LT, _EQ or _GT.
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID lcid, ULONG flags);
