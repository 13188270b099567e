/*
 * Everything here rests on LoadVersionBlock, which copies a file's whole version record into a new
 * array. The text and number readers load such a block, look up one value inside it, copy that
 * value out and free the block before they return. The copy is needed because VerQueryValueA
 * answers a pointer into the block.
 */
#include "VersionInfo.h"

#include "win32/files/FileSystem.h"
#include "win32/modules/Version.h"
#include "win32/process/System.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// The file of the program's own module.
bool ownFile(char (&path)[MAX_PATH + 1])
{
    // A path that does not fit is cut and the full buffer size returned, so a length equal to the
    // size counts as failure, like 0.
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return length > 0 && length < sizeof path;
}

} // namespace

HRESULT LoadVersionBlock(BYTE** block, LPCSTR file)
{
    if (!block) {
        return E_POINTER;
    }
    *block = nullptr;
    char own[MAX_PATH + 1];
    if (!file) {
        if (!ownFile(own)) {
            return E_FAIL;
        }
        file = own;
    }
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(file, &handle);
    if (size == 0) {
        return E_FAIL;
    }
    // Callers of this function free the block with delete[]; the failure path below does the same
    // before it leaves, with *block still null.
    BYTE* data = new (std::nothrow) BYTE[size];
    if (!data) {
        return E_OUTOFMEMORY;
    }
    if (!GetFileVersionInfoA(file, handle, size, data)) {
        delete[] data;
        return E_FAIL;
    }
    *block = data;
    return S_OK;
}

HRESULT QueryVersionString(LPCSTR subBlock, LPSTR* text, LPCSTR file)
{
    if (!subBlock || !text) {
        return E_OUTOFMEMORY;
    }
    *text = nullptr;
    BYTE* block = nullptr;
    HRESULT result = LoadVersionBlock(&block, file);
    if (FAILED(result)) {
        return result;
    }
    LPVOID value = nullptr;
    UINT length = 0;
    // A missing value does not end the function: length 0 leads to a one-byte allocation below,
    // which becomes the empty text returned with E_FAIL.
    if (!VerQueryValueA(block, subBlock, &value, &length) || length == 0 || !value) {
        result = E_FAIL;
        value = nullptr;
        length = 0;
    }
    // The value's characters with its NUL, or nothing; one more for the end either way.
    *text = new (std::nothrow) char[length + 1];
    // This replaces an earlier E_FAIL, so a caller that sees E_OUTOFMEMORY has no text to free.
    if (!*text) {
        result = E_OUTOFMEMORY;
    } else {
        // Clearing all length + 1 bytes ends the text even if the value carries no NUL of its own.
        std::memset(*text, 0, length + 1);
        if (value) {
            std::memcpy(*text, value, length);
        }
    }
    delete[] block;
    return result;
}

HRESULT GetLegalNotice(LPSTR* text)
{
    return QueryVersionString((std::string(versionStringTable) + versionLegalNoticeKey).c_str(), text);
}

HRESULT GetProductName(LPSTR* text)
{
    return QueryVersionString((std::string(versionStringTable) + "ProductName").c_str(), text);
}

HRESULT GetFileVersionNumbers(WORD* major, WORD* minor, WORD* build, WORD* revision)
{
    if (!major || !minor || !build || !revision) {
        return E_FAIL;
    }
    BYTE* block = nullptr;
    HRESULT result = LoadVersionBlock(&block);
    if (FAILED(result)) {
        return result;
    }
    LPVOID value = nullptr;
    UINT length = 0;
    // The path "\\" names the fixed part of the record; the size check keeps the copy below inside
    // the value.
    if (VerQueryValueA(block, "\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        VS_FIXEDFILEINFO fixed;
        // Each 32-bit half holds two numbers, the higher one in the upper word: 0x00020007 and
        // 0x00000179 give 2, 7, 0 and 377. The out values are written on success alone.
        std::memcpy(&fixed, value, sizeof fixed);
        *major = static_cast<WORD>(fixed.dwFileVersionMS >> 16);
        *minor = static_cast<WORD>(fixed.dwFileVersionMS & 0xFFFF);
        *build = static_cast<WORD>(fixed.dwFileVersionLS >> 16);
        *revision = static_cast<WORD>(fixed.dwFileVersionLS & 0xFFFF);
    } else {
        result = E_FAIL;
    }
    delete[] block;
    return result;
}
