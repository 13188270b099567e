// SetProp, GetProp and RemoveProp over the window table's windows.
#include "win32/LastError.h"
#include "win32/text/NameCase.h"
#include "win32/text/SystemText.h"
#include "win32/windows/MessageQueue.h"

#include <optional>

namespace {

// Turns a property name into its map key, so that the A and W functions reach the same entry for
// the same name.
template<class Char>
std::optional<std::u16string> propertyKey(const Char* name)
{
    // Tested before the atom case, which would otherwise take null for atom 0 and give the key
    // "#0".
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    auto value = reinterpret_cast<uintptr_t>(name);
    // A value that fits in 16 bits is an atom, not an address, and must not be read as text: 0x1F
    // becomes the key "#31".
    if ((value >> 16) == 0) {
        return platform::fromAnsi("#" + std::to_string(value));
    }
    if constexpr (std::is_same_v<Char, char>) {
        return platform::nameKey(platform::fromAnsi(name));
    } else {
        return platform::nameKey(name);
    }
}

// The window of this process, or null (with the last error set).
std::shared_ptr<platform::Window> ownWindow(HWND handle)
{
    std::shared_ptr<platform::Window> window = platform::liveWindow(handle);
    if (window && window->remote) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return window;
}

template<class Char>
BOOL setProperty(HWND handle, const Char* name, HANDLE data)
{
    std::shared_ptr<platform::Window> window = ownWindow(handle);
    // Runs even when the window was not found, so with both arguments bad the last error is the
    // one for the name.
    std::optional<std::u16string> key = propertyKey(name);
    if (!window || !key) {
        return FALSE;
    }
    platform::LockGuard guard(platform::windowLock());
    // Setting a name again replaces its earlier value; the old one is not reported.
    window->properties[*key] = data;
    return TRUE;
}

template<class Char>
HANDLE getProperty(HWND handle, const Char* name, bool remove)
{
    std::shared_ptr<platform::Window> window = ownWindow(handle);
    std::optional<std::u16string> key = propertyKey(name);
    if (!window || !key) {
        return nullptr;
    }
    platform::LockGuard guard(platform::windowLock());
    auto it = window->properties.find(*key);
    // A missing property and one stored as null look the same to the caller.
    if (it == window->properties.end()) {
        return nullptr;
    }
    HANDLE data = it->second;
    if (remove) {
        // Found and erased under one hold of the lock, so of two threads removing the same
        // property only one gets its value.
        window->properties.erase(it);
    }
    return data;
}

} // namespace

BOOL SetPropA(HWND window, LPCSTR name, HANDLE data)
{
    return setProperty(window, name, data);
}

BOOL SetPropW(HWND window, LPCWSTR name, HANDLE data)
{
    return setProperty(window, name, data);
}

HANDLE GetPropA(HWND window, LPCSTR name)
{
    return getProperty(window, name, false);
}

HANDLE GetPropW(HWND window, LPCWSTR name)
{
    return getProperty(window, name, false);
}

HANDLE RemovePropA(HWND window, LPCSTR name)
{
    return getProperty(window, name, true);
}

HANDLE RemovePropW(HWND window, LPCWSTR name)
{
    return getProperty(window, name, true);
}
