/*
 * Turns a phone's identity items into a base name and makes a new backup file under it. The three
 * readers share ReadItem and return an empty string when the item can't be read.
 * MakeUniqueBackupPath picks a path from what the folder holds, and CreateNewBackupFile creates
 * it, moving to higher numbers while names are taken. Both need the same folder and base name,
 * because numbers are parsed against that base.
 */
#include "NvBackupName.h"

#include "Xtl/Format.h"

#include "com/HResult.h"
#include "storage/Storage.h"
#include "win32/ScopeExit.h"
#include "win32/files/FileSystem.h"
#include "win32/text/NameCase.h"

#include <array>
#include <cstdint>
#include <optional>

namespace {

constexpr USHORT imeiItem = 550;
constexpr USHORT meidItem = 1943;
constexpr USHORT esnItem = 0;
// How many names after the chosen one a new backup file tries before it gives up.
constexpr uint32_t maxNameClashes = 1000;

using ItemBuffer = std::array<BYTE, NvItemBufferSize>;

// The item's bytes, or nothing when the call fails or the phone answers a status other than 0.
std::optional<ItemBuffer> ReadItem(ITovikAlmireModule* module, USHORT item)
{
    if (!module) {
        return std::nullopt;
    }
    ItemBuffer buffer{};
    // Starts nonzero, so a call that succeeds without setting the status still counts as failed.
    USHORT status = 4;
    try {
        if (FAILED(module->ReadNvItem(item, 0, buffer.data(), &status)) || status != 0) {
            return std::nullopt;
        }
    } catch (...) {
        return std::nullopt;
    }
    return buffer;
}

// Bytes 01 02 00 00 give 0x201. At most 8 bytes fit; a larger count would shift past the 64-bit
// value.
uint64_t LittleEndian(const ItemBuffer& buffer, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) {
        value |= uint64_t(buffer[i]) << (8 * i);
    }
    return value;
}

Lang::String WithSeparator(const Lang::String& folder)
{
    if (folder.empty() || folder.back() == u'\\' || folder.back() == u'/') {
        return folder;
    }
    return folder + u"\\";
}

// The number of a name of the pattern "<BASE>_<n>.KVB", read as swscanf reads "%u": the name
// must begin with the pattern's text before the number, and the digits that follow are the
// number, whatever comes after them.
std::optional<uint32_t> ScanNumber(const std::u16string& upperName, const std::u16string& upperBase)
{
    // Both arguments must already be in nameKey form, as this compare is exact.
    const std::u16string prefix = upperBase + u"_";
    if (upperName.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    size_t at = prefix.size();
    if (at >= upperName.size() || upperName[at] < u'0' || upperName[at] > u'9') {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (; at < upperName.size() && upperName[at] >= u'0' && upperName[at] <= u'9'; ++at) {
        // Capping at UINT32_MAX on each digit keeps the 64-bit product from overflowing, however
        // long the digit run is.
        value = std::min<uint64_t>(value * 10 + uint64_t(upperName[at] - u'0'), UINT32_MAX);
    }
    return static_cast<uint32_t>(value);
}

Lang::String NumberedName(const Lang::String& baseName, uint32_t number)
{
    return Xtl::format(u"%s_%u.KVB", platform::nameKey(baseName).c_str(), number);
}

} // namespace

Lang::String ReadImeiName(ITovikAlmireModule* module)
{
    const std::optional<ItemBuffer> buffer = ReadItem(module, imeiItem);
    if (!buffer) {
        return {};
    }
    Lang::String digits;
    bool allZero = true;
    // Walks 15 half-bytes, from the high half of byte 1 to the high half of byte 8; even n takes
    // the low half. Bytes 1 and 2 of 3A 53 give the digits 3, 3, 5.
    for (size_t n = 3; n <= 17; ++n) {
        const BYTE byte = (*buffer)[n / 2];
        const unsigned digit = n % 2 == 0 ? byte & 0x0F : byte >> 4;
        allZero = allZero && digit == 0;
        digits += Xtl::format(u"%X", digit);
    }
    return allZero ? Lang::String() : u"IMEI_" + digits;
}

Lang::String ReadMeidName(ITovikAlmireModule* module)
{
    const std::optional<ItemBuffer> buffer = ReadItem(module, meidItem);
    if (!buffer) {
        return {};
    }
    const uint64_t meid = LittleEndian(*buffer, 8);
    // Pads to 14 hex digits, though all 8 bytes are read, so a larger value prints longer. Zero
    // gives no name.
    return meid == 0 ? Lang::String() : Xtl::format(u"MEID_%014I64X", meid);
}

Lang::String ReadEsnName(ITovikAlmireModule* module)
{
    const std::optional<ItemBuffer> buffer = ReadItem(module, esnItem);
    if (!buffer) {
        return {};
    }
    // Unlike the other two readers, a zero value still yields a name, "00000000"; only a failed
    // read returns empty.
    return Xtl::format(u"%08X", static_cast<uint32_t>(LittleEndian(*buffer, 4)));
}

Lang::String MakeUniqueBackupPath(const Lang::String& folder, const Lang::String& baseName)
{
    const Lang::String dir = WithSeparator(folder);
    const Lang::String plainName = baseName + u".kvb";
    const std::u16string upperBase = platform::nameKey(baseName);
    WIN32_FIND_DATAW found{};
    // The wildcard also matches longer names that merely begin with the base, so each hit is
    // checked again below.
    const HANDLE search = FindFirstFileW((dir + baseName + u"*.kvb").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return dir + plainName;
    }
    const platform::ScopeExit endSearch([search] { FindClose(search); });
    bool plainExists = false;
    bool numbered = false;
    uint32_t maximum = 0;
    do {
        const std::u16string upperName = platform::nameKey(found.cFileName);
        if (platform::sameName(upperName, plainName)) {
            plainExists = true;
        }
        if (const std::optional<uint32_t> number = ScanNumber(upperName, upperBase)) {
            numbered = true;
            maximum = std::max(maximum, *number);
        }
    } while (FindNextFileW(search, &found));
    // One past the highest number, not the first gap: X.kvb with X_2.KVB gives X_3.KVB, and X.kvb
    // alone gives X_1.KVB. A numbered file counts even when the plain one is gone.
    if (plainExists || numbered) {
        return dir + NumberedName(baseName, maximum + 1);
    }
    return dir + plainName;
}

Lang::String CreateNewBackupFile(const Lang::String& folder, const Lang::String& baseName, const Lang::String& path)
{
    const Lang::String dir = WithSeparator(folder);
    const std::u16string upperBase = platform::nameKey(baseName);
    Lang::String candidate = path;
    // Tries the given path first, then up to maxNameClashes further names.
    for (uint32_t attempt = 0; attempt <= maxNameClashes; ++attempt) {
        IStorage* root = nullptr;
        // STGM_FAILIFTHERE makes the creation itself the test for a free name, so a file that
        // appeared after the folder was searched is not overwritten.
        const HRESULT hr = StgCreateDocfile(
            candidate.c_str(), STGM_FAILIFTHERE | STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &root);
        if (SUCCEEDED(hr)) {
            // Releasing the root closes the exclusively opened file, so it can be opened again by
            // its path.
            root->Release();
            return candidate;
        }
        // Only a taken name is worth another number; other failures end the search.
        if (hr != STG_E_FILEALREADYEXISTS) {
            return {};
        }
        // The name is taken: the number after the one tried ("<base>.kvb" counts as 0).
        const size_t nameStart = candidate.find_last_of(u"\\/") + 1;
        const std::optional<uint32_t> tried = ScanNumber(platform::nameKey(candidate.substr(nameStart)), upperBase);
        const uint32_t number = tried.value_or(0);
        // Stops here because adding 1 would wrap to 0.
        if (number == UINT32_MAX) {
            return {};
        }
        candidate = dir + NumberedName(baseName, number + 1);
    }
    return {};
}
