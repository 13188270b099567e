// Helpers of the storage tests: counted holders, element listings and files written by libgsf
// directly.
#pragma once

#include "storage/Storage.h"

#include "com/Ref.h"
#include "com/TaskMem.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace StorageTest {

inline constexpr DWORD createMode = STGM_CREATE | STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
inline constexpr DWORD openWriteMode = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
inline constexpr DWORD openReadMode = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ;
inline constexpr DWORD elementMode = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

inline std::string narrow(std::u16string_view text)
{
    return std::string(text.begin(), text.end()); // ASCII names only
}

// The names and types of a storage's elements, in the order of its enumeration; names are
// freed as the caller of EnumElements must.
inline std::vector<std::pair<std::string, DWORD>> elements(IStorage* storage)
{
    std::vector<std::pair<std::string, DWORD>> result;
    Com::Ref<IEnumSTATSTG> walk;
    EXPECT_EQ(storage->EnumElements(0, nullptr, 0, &walk), S_OK);
    if (!walk) {
        return result;
    }
    STATSTG stat{};
    ULONG fetched = 0;
    while (walk->Next(1, &stat, &fetched) == S_OK && fetched == 1) {
        result.emplace_back(narrow(stat.pwcsName), stat.type);
        CoTaskMemFree(stat.pwcsName);
    }
    return result;
}

inline Com::Ref<IStream> createStream(IStorage* storage, const char16_t* name, const std::string& content)
{
    Com::Ref<IStream> stream;
    EXPECT_EQ(storage->CreateStream(name, STGM_CREATE | elementMode, 0, 0, &stream), S_OK);
    if (stream) {
        ULONG written = 0;
        EXPECT_EQ(stream->Write(content.data(), static_cast<ULONG>(content.size()), &written), S_OK);
        EXPECT_EQ(written, content.size());
    }
    return stream;
}

inline std::string readStream(IStorage* storage, const char16_t* name)
{
    Com::Ref<IStream> stream;
    if (storage->OpenStream(name, nullptr, elementMode, 0, &stream) != S_OK) {
        return "<none>";
    }
    std::string content;
    char buffer[4096];
    ULONG read = 0;
    while (stream->Read(buffer, sizeof buffer, &read) == S_OK && read != 0) {
        content.append(buffer, read);
    }
    return content;
}

// A compound file written with libgsf itself: streams by path ("a/b/c": storages a and b, stream
// c) with their sizes, each filled with one byte value.
void writeWithLibgsf(const std::string& nativePath, const std::vector<std::pair<std::string, size_t>>& streams);

} // namespace StorageTest
