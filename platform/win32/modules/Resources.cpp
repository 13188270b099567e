/*
 * Keeps a directory of the string tables and data resources that modules declare, and answers
 * lookups from it by module and id. The constructors of StringTable and DataResource enter the
 * object's own address under its module and the destructors take it out, so the directory owns
 * nothing it points to. Registration and lookup both pass the HINSTANCE through canonical, which
 * brings the program's load address and null to the same key. One lock guards both maps:
 * lookupString relies on its caller to hold it, and findString, findData and LoadStringA copy or
 * convert what they found before they let it go.
 */
#include "win32/modules/Resources.h"
#include "win32/modules/StringSection.h"

#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/registry/Registry.h"
#include "win32/sync/Lock.h"
#include "win32/text/NameCase.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace platform::resources {
namespace {

// The vectors hold borrowed pointers. A module's entry stays in the map with an empty vector once
// its last resource is gone.
struct Directory {
    platform::Lock lock{"the resource directory's lock"};
    std::unordered_map<HINSTANCE, std::vector<const StringTable*>> strings;
    std::unordered_map<HINSTANCE, std::vector<const DataResource*>> data;
};

// Made on first use, so a resource object at namespace scope in another source file can register
// before this file's own statics are set up.
Directory& directory()
{
    static Directory* d = new Directory; // outlives every table, whatever the order of destruction
    return *d;
}

// Callback for dl_iterate_phdr; result points to a uintptr_t. The lowest loadable segment, rounded
// down to its page, plus the load bias gives the same base that dladdr reports, which canonical
// depends on. With bias 0, a lowest address of 0x400040 and 4096-byte pages, the result is
// 0x400000.
int firstObject(dl_phdr_info* info, size_t, void* result)
{
    uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            lowest = std::min<uintptr_t>(lowest, info->dlpi_phdr[i].p_vaddr);
        }
    }
    uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    *static_cast<uintptr_t*>(result) = info->dlpi_addr + (lowest & ~(page - 1));
    return 1; // the first object is the program
}

// The address at which the program is loaded.
HINSTANCE programBase()
{
    static const HINSTANCE base = [] {
        uintptr_t address = 0;
        dl_iterate_phdr(firstObject, &address);
        return reinterpret_cast<HINSTANCE>(address);
    }();
    return base;
}

HINSTANCE canonical(HINSTANCE module)
{
    return module == programBase() ? nullptr : module;
}

// Type names are a program's own vocabulary: they compare without regard to ASCII case.
std::u16string foldType(std::u16string_view type)
{
    std::u16string out(type);
    for (auto& c : out) {
        c = asciiUpper(c);
    }
    return out;
}

// The caller holds the directory's lock. The pointer leads into the table and is good only while
// that table lives. moduleKnown lets the caller tell a missing id from a module that has no
// tables.
const std::u16string* lookupString(HINSTANCE module, UINT id, bool& moduleKnown)
{
    Directory& d = directory();
    auto it = d.strings.find(canonical(module));
    moduleKnown = it != d.strings.end() && !it->second.empty();
    if (!moduleKnown) {
        return nullptr;
    }
    for (const StringTable* table : it->second) {
        if (const std::u16string* text = table->find(id)) {
            return text;
        }
    }
    return nullptr;
}

} // namespace

HINSTANCE canonicalModule(HINSTANCE module)
{
    return canonical(module);
}

// Only the address of this is used, before any member is set. An object on the heap lies in no
// loaded module, so its table would count as the program's.
StringTable::StringTable(std::initializer_list<StringEntry> entries) : StringTable(moduleOf(this), entries) {}

StringTable::StringTable(HINSTANCE module, std::initializer_list<StringEntry> entries)
    : StringTable(module, std::vector<StringEntry>(entries))
{}

// The table's own map is filled before the lock is taken, and the pointer is entered last: a throw
// on the way leaves no pointer to a half-built object in the directory.
StringTable::StringTable(HINSTANCE module, const std::vector<StringEntry>& entries) : owner(canonical(module))
{
    for (const auto& entry : entries) {
        if (entry.id > 0xFFFF) {
            throw std::logic_error("string id " + std::to_string(entry.id) + " is above 65535");
        }
        if (!strings.emplace(entry.id, std::u16string(entry.text)).second) {
            throw std::logic_error("string " + std::to_string(entry.id) + " is defined twice");
        }
    }
    Directory& d = directory();
    platform::LockGuard guard(d.lock);
    auto& tables = d.strings[owner];
    // No two tables of a module share an id, so lookupString may stop at the first match whatever
    // order the tables were made in.
    for (const StringTable* other : tables) {
        for (const auto& [id, text] : strings) {
            if (other->find(id)) {
                throw std::logic_error("string " + std::to_string(id) + " is defined twice in one module");
            }
        }
    }
    tables.push_back(this);
}

// Waits for a lookup that holds the lock, so the strings are not destroyed while it reads them.
StringTable::~StringTable()
{
    Directory& d = directory();
    platform::LockGuard guard(d.lock);
    auto& tables = d.strings[owner];
    tables.erase(std::remove(tables.begin(), tables.end(), this), tables.end());
}

const std::u16string* StringTable::find(UINT id) const
{
    auto it = strings.find(id);
    return it == strings.end() ? nullptr : &it->second;
}

DataResource::DataResource(std::u16string_view type, UINT id, std::string_view data)
    : DataResource(moduleOf(this), type, id, data)
{}

DataResource::DataResource(HINSTANCE module, std::u16string_view type, UINT id, std::string_view data)
    : owner(canonical(module)), typeName(type), number(id), bytes(data)
{
    Directory& d = directory();
    platform::LockGuard guard(d.lock);
    auto& resources = d.data[owner];
    std::u16string folded = foldType(type);
    // The id is compared first, so a type name is folded only when the ids agree. "Registry" 100
    // clashes with "REGISTRY" 100, but not with "REGISTRY" 101.
    for (const DataResource* other : resources) {
        if (other->number == id && foldType(other->typeName) == folded) {
            throw std::logic_error("data resource " + std::to_string(id) + " is defined twice in one module");
        }
    }
    resources.push_back(this);
}

DataResource::~DataResource()
{
    Directory& d = directory();
    platform::LockGuard guard(d.lock);
    auto& resources = d.data[owner];
    resources.erase(std::remove(resources.begin(), resources.end(), this), resources.end());
}

// A false answer can leave entries untouched or partly filled, so use them only on true. Ids are
// not limited here; the StringTable constructor throws for one above 65535.
bool decodeStringSection(const unsigned char* bytes, size_t size, std::vector<std::pair<UINT, std::u16string>>& entries)
{
    size_t at = 0;
    auto get32 = [&](uint32_t& value) {
        // at never passes size, so the subtraction cannot wrap.
        if (size - at < 4) {
            return false;
        }
        value = static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
                (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
        at += 4;
        return true;
    };
    uint32_t magic = 0;
    uint32_t count = 0;
    if (!get32(magic) || magic != 0x5254535Au /* "ZSTR" */ || !get32(count)) {
        return false;
    }
    entries.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        uint32_t length = 0;
        // Dividing what is left, instead of doubling length, avoids overflow, and the check comes
        // before the string is allocated. With 10 bytes left a length of 5 passes and 6 is
        // refused.
        if (!get32(id) || !get32(length) || length > (size - at) / 2) {
            return false;
        }
        std::u16string text(length, u'\0');
        for (uint32_t k = 0; k < length; ++k) {
            text[k] = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
            at += 2;
        }
        entries.emplace_back(id, std::move(text));
    }
    // Leftover bytes make the section invalid: one entry of two units takes 8 + 8 + 4 = 20 bytes,
    // and 21 are refused.
    return at == size;
}

std::optional<std::u16string> findString(HINSTANCE module, UINT id)
{
    Directory& d = directory();
    platform::LockGuard guard(d.lock);
    bool known = false;
    if (const std::u16string* text = lookupString(module, id, known)) {
        return *text;
    }
    return std::nullopt;
}

std::optional<std::string> findData(HINSTANCE module, std::u16string_view type, UINT id)
{
    Directory& d = directory();
    platform::LockGuard guard(d.lock);
    auto it = d.data.find(canonical(module));
    if (it == d.data.end()) {
        return std::nullopt;
    }
    std::u16string folded = foldType(type);
    for (const DataResource* resource : it->second) {
        if (resource->id() == id && foldType(resource->type()) == folded) {
            return resource->data();
        }
    }
    return std::nullopt;
}

// An address that dladdr cannot place answers null too, the same as an address in the program.
HINSTANCE moduleOf(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fbase) {
        return nullptr;
    }
    return canonical(static_cast<HINSTANCE>(info.dli_fbase));
}

std::string modulePath(HINSTANCE module)
{
    module = canonical(module);
    if (!module) {
        std::string path(PATH_MAX, '\0');
        ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        // readlink adds no NUL and cuts a long path silently, so a completely filled buffer counts
        // as a failure.
        if (n <= 0 || static_cast<size_t>(n) >= path.size()) {
            return {};
        }
        path.resize(static_cast<size_t>(n));
        return path;
    }
    Dl_info info{};
    // The handle must be the very start of a loaded object; an address further inside one gives an
    // empty path.
    if (!dladdr(module, &info) || !info.dli_fname || info.dli_fbase != static_cast<void*>(module)) {
        return {};
    }
    char* resolved = ::realpath(info.dli_fname, nullptr);
    if (!resolved) {
        return {};
    }
    std::string path(resolved);
    std::free(resolved);
    return path;
}

} // namespace platform::resources

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax)
{
    using namespace platform::resources;
    if (!buffer || bufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Directory& d = directory();
    platform::LockGuard guard(d.lock);
    bool known = false;
    const std::u16string* text = lookupString(module, id, known);
    if (!text) {
        if (bufferMax > 0) {
            buffer[0] = u'\0';
        }
        SetLastError(known ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    // Here buffer is really the address of a pointer. The text is used after the lock is released,
    // so the caller must keep the table alive.
    if (bufferMax == 0) {
        *reinterpret_cast<LPCWSTR*>(buffer) = text->data();
        return static_cast<int>(text->size());
    }
    // One unit is kept for the NUL: ten units into a bufferMax of 5 copy four and answer 4.
    size_t n = std::min(text->size(), static_cast<size_t>(bufferMax) - 1);
    std::copy_n(text->data(), n, buffer);
    buffer[n] = u'\0';
    return static_cast<int>(n);
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int bufferMax)
{
    using namespace platform::resources;
    // Unlike LoadStringW, a bufferMax of 0 is refused, as there is no stored narrow string to
    // point to.
    if (!buffer || bufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string text;
    {
        Directory& d = directory();
        platform::LockGuard guard(d.lock);
        bool known = false;
        const std::u16string* wide = lookupString(module, id, known);
        if (!wide) {
            buffer[0] = '\0';
            SetLastError(known ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
            return 0;
        }
        // Converted while the lock still holds the table in place; the cut to bufferMax then
        // counts converted bytes.
        text = platform::toAnsi(*wide);
    }
    size_t n = std::min(text.size(), static_cast<size_t>(bufferMax) - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = '\0';
    return static_cast<int>(n);
}
