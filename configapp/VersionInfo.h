// The reader of the program's version record (win32/modules/Version.h): its texts and its file version,
// as the About box shows them. The record is read from the program's own file at each call.
// Blocks and texts are handed out as arrays for the caller to free with delete[].
#pragma once

#include "com/HResult.h"
#include "win32/Types.h"

// The standard key of the record's legal notice, and the table the program's texts are in.
inline constexpr const char* versionLegalNoticeKey = "LegalCopyright";
inline constexpr const char* versionStringTable = "\\StringFileInfo\\040904B0\\";

// The record of file (the program's own when null): S_OK and the block; E_FAIL when the file has
// no record or it cannot be read; E_OUTOFMEMORY when no block can be had.
HRESULT LoadVersionBlock(BYTE** block, LPCSTR file = nullptr);

// The text at a sub-block path of the record ("\StringFileInfo\040904B0\ProductName"). A null
// path or out text: E_OUTOFMEMORY. A record that cannot be loaded gives its error and a null
// text. Otherwise the text is always allocated and filled: with the value and S_OK, or empty
// (no value, or an empty one) with E_FAIL.
HRESULT QueryVersionString(LPCSTR subBlock, LPSTR* text, LPCSTR file = nullptr);

// The record's legal notice and product name, as QueryVersionString gives them.
HRESULT GetLegalNotice(LPSTR* text);
HRESULT GetProductName(LPSTR* text);

// The four parts of the file version, most significant first; E_FAIL for a missing out
// pointer or a record without its fixed part.
HRESULT GetFileVersionNumbers(WORD* major, WORD* minor, WORD* build, WORD* revision);
