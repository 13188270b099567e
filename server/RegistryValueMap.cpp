/*
 * Mirrors a registry key's string values in a map keyed by their data, and answers lookups in it.
 * Load reads the key into a local map with no lock held, and m_lock covers only the swap, so slow
 * registry calls never hold up Contains or Clear.
 */
#include "RegistryValueMap.h"

#include "com/ComError.h"
#include "win32/text/SystemText.h"

#include <new>

namespace {

constexpr DWORD nameCapacity = 260; // characters, NUL included
constexpr DWORD dataCapacity = 260; // bytes

} // namespace

void CRegistryValueMap::Load(HKEY key)
{
    std::map<std::u16string, std::u16string> entries;
    try {
        for (DWORD index = 0; key; ++index) {
            char name[nameCapacity];
            // The call overwrites nameSize with the length found, so each pass sets the full
            // capacity again.
            DWORD nameSize = nameCapacity;
            if (RegEnumValueA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                break; // the end of the values, or any failure
            }
            char data[dataCapacity];
            DWORD type = REG_NONE;
            DWORD dataSize = dataCapacity;
            if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize) !=
                    ERROR_SUCCESS ||
                (type != REG_SZ && type != REG_EXPAND_SZ) || dataSize == 0 || data[dataSize - 1] != '\0') {
                continue;
            }
            // The NUL is cut off: "COM1" arrives with dataSize 5 and becomes a key of 4
            // characters.
            entries.emplace(platform::fromAnsi(std::string_view(data, dataSize - 1)),
                            platform::fromAnsi(std::string_view(name, nameSize)));
        }
    } catch (const std::bad_alloc&) {
        throw _com_error(E_OUTOFMEMORY);
    }
    platform::LockGuard guard(m_lock);
    m_entries.swap(entries);
} // the old entries are freed here, outside the lock

bool CRegistryValueMap::Contains(BSTR portName) const
{
    // SysStringLen gives 0 for a null BSTR.
    std::u16string_view name(portName ? portName : u"", SysStringLen(portName));
    platform::LockGuard guard(m_lock);
    return m_entries.find(std::u16string(name)) != m_entries.end();
}

void CRegistryValueMap::Clear()
{
    // Declared before the guard and so destroyed after it: the old entries are freed with the lock
    // released.
    std::map<std::u16string, std::u16string> old;
    platform::LockGuard guard(m_lock);
    m_entries.swap(old);
}
