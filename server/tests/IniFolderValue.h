// Writes the machine's value that names the folder of the port text file, HKLM
// "SOFTWARE\ZELK\2.0\Server" "Server_INI_Files", into the registry of the current state root.
#pragma once

#include "win32/Errors.h"
#include "win32/registry/Registry.h"

#include <gtest/gtest.h>

#include <string>

namespace ServerTest {

// The value with the given type and bytes.
inline void setIniFolder(DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZELK\\2.0\\Server", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Server_INI_Files", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

// The value as a text with its NUL.
inline void setIniFolder(const std::u16string& text, DWORD type = REG_SZ)
{
    setIniFolder(type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

} // namespace ServerTest
