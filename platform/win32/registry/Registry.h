// The registry: keys and typed values in one SQLite database under the state root
// ($ZELK_ROOT/registry/registry.db), shared by every process of the system.
//
// The Reg* calls keep their Windows contracts: the answer is a Windows error code (the calls
// do not set the last error); a missing key or value answers ERROR_FILE_NOT_FOUND; a buffer
// that is too small answers ERROR_MORE_DATA with the size it needs; the end of an
// enumeration answers ERROR_NO_MORE_ITEMS.
//
// Store:
//   - every call is one SQLite transaction (WAL journal, a busy time-out of 10 s), so several
//     threads and processes use the registry at once without losing a write; a call that
//     cannot get the database within the time-out answers ERROR_BUSY, a database that cannot
//     be opened ERROR_CANTOPEN, a damaged one ERROR_REGISTRY_CORRUPT;
//   - key and value names are kept as written and compared without regard to case, as names
//     (win32/text/NameCase.h); value data is kept byte for byte with its type, whatever the type
//     and size;
//   - HKEY_CURRENT_USER is HKEY_USERS\<uid> of the calling user, and HKEY_CLASSES_ROOT is
//     HKEY_LOCAL_MACHINE\SOFTWARE\Classes;
//   - subkeys enumerate in the order of their name keys (win32/text/NameCase.h), values in the
//     order in which they were first set;
//   - the database records which version of the case rule its names were folded by; one of an
//     earlier version is folded again when it is opened, and names that became the same are
//     renamed, never dropped (win32/registry/RegistryStore.h).
//
// Text: the W calls take UTF-16. The A calls convert key names, value names and the data of
// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ through the ANSI code page, which is Windows-1252
// here (a character it cannot hold becomes '?').
//
// Key handles belong to the process. A handle keeps the access it was opened with: a value is
// read only through KEY_QUERY_VALUE, written or deleted only through KEY_SET_VALUE, subkeys are
// listed only through KEY_ENUMERATE_SUB_KEYS and created only through KEY_CREATE_SUB_KEY
// (ERROR_ACCESS_DENIED otherwise). A handle whose key was deleted answers ERROR_KEY_DELETED.
// Security attributes are accepted and ignored. Volatile keys do not exist here
// (REG_OPTION_VOLATILE answers ERROR_CALL_NOT_IMPLEMENTED).
//
// A process that forks closes its database connection first (a connection never crosses a
// fork); both sides open a fresh one on their next call, and open key handles stay valid.
#pragma once

#include "win32/Errors.h"
#include "win32/Types.h"
#include "win32/text/SystemText.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PFILETIME = FILETIME*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000000u)));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000001u)));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000002u)));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000003u)));

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights of a key handle.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = 0x20019;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Options and dispositions of RegCreateKeyEx.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
constexpr DWORD REG_OPTION_VOLATILE = 0x1;
constexpr DWORD REG_OPTION_CREATE_LINK = 0x2;
constexpr DWORD REG_OPTION_BACKUP_RESTORE = 0x4;
constexpr DWORD REG_OPTION_OPEN_LINK = 0x8;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);

// Opens the key, creating it and every missing key on its path. subKey must not be null;
// an empty one opens a new handle of key.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);

LSTATUS RegCloseKey(HKEY key);

// Writes the key's changes through to disk.
LSTATUS RegFlushKey(HKEY key);

// A null or empty value name is the key's default value.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some). An empty subKey
// deletes key itself. The predefined keys cannot be deleted.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);

// Deletes subKey with everything below it; a null or empty subKey deletes the subkeys and
// values of key (which needs DELETE, KEY_ENUMERATE_SUB_KEYS and KEY_QUERY_VALUE on it).
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey);

// name receives the index-th subkey name; *nameSize is the buffer size in characters on the
// way in and the name's length without its NUL on the way out. A key has no class text here:
// keyClass, when given, receives an empty text.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPWSTR keyClass,
                      LPDWORD keyClassSize, PFILETIME lastWriteTime);
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR keyClass,
                      LPDWORD keyClassSize, PFILETIME lastWriteTime);

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameSize, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize);
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize);

// The names without A or W choose their form by the text type, as the two builds of the
// programs need; a null name goes to the W form.
inline LSTATUS RegOpenKeyEx(HKEY k, LPCSTR s, DWORD o, REGSAM a, PHKEY r)
{
    return RegOpenKeyExA(k, s, o, a, r);
}
inline LSTATUS RegOpenKeyEx(HKEY k, LPCWSTR s, DWORD o, REGSAM a, PHKEY r)
{
    return RegOpenKeyExW(k, s, o, a, r);
}
inline LSTATUS RegOpenKeyEx(HKEY k, std::nullptr_t, DWORD o, REGSAM a, PHKEY r)
{
    return RegOpenKeyExW(k, nullptr, o, a, r);
}
inline LSTATUS RegCreateKeyEx(HKEY k, LPCSTR s, DWORD z, LPSTR c, DWORD o, REGSAM a, const SECURITY_ATTRIBUTES* sa,
                              PHKEY r, LPDWORD d)
{
    return RegCreateKeyExA(k, s, z, c, o, a, sa, r, d);
}
inline LSTATUS RegCreateKeyEx(HKEY k, LPCWSTR s, DWORD z, LPWSTR c, DWORD o, REGSAM a, const SECURITY_ATTRIBUTES* sa,
                              PHKEY r, LPDWORD d)
{
    return RegCreateKeyExW(k, s, z, c, o, a, sa, r, d);
}
inline LSTATUS RegCreateKeyEx(HKEY k, LPCSTR s, DWORD z, std::nullptr_t, DWORD o, REGSAM a,
                              const SECURITY_ATTRIBUTES* sa, PHKEY r, LPDWORD d)
{
    return RegCreateKeyExA(k, s, z, nullptr, o, a, sa, r, d);
}
inline LSTATUS RegCreateKeyEx(HKEY k, LPCWSTR s, DWORD z, std::nullptr_t, DWORD o, REGSAM a,
                              const SECURITY_ATTRIBUTES* sa, PHKEY r, LPDWORD d)
{
    return RegCreateKeyExW(k, s, z, nullptr, o, a, sa, r, d);
}
inline LSTATUS RegQueryValueEx(HKEY k, LPCSTR n, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD s)
{
    return RegQueryValueExA(k, n, r, t, d, s);
}
inline LSTATUS RegQueryValueEx(HKEY k, LPCWSTR n, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD s)
{
    return RegQueryValueExW(k, n, r, t, d, s);
}
inline LSTATUS RegQueryValueEx(HKEY k, std::nullptr_t, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD s)
{
    return RegQueryValueExW(k, nullptr, r, t, d, s);
}
inline LSTATUS RegSetValueEx(HKEY k, LPCSTR n, DWORD r, DWORD t, const BYTE* d, DWORD s)
{
    return RegSetValueExA(k, n, r, t, d, s);
}
inline LSTATUS RegSetValueEx(HKEY k, LPCWSTR n, DWORD r, DWORD t, const BYTE* d, DWORD s)
{
    return RegSetValueExW(k, n, r, t, d, s);
}
inline LSTATUS RegSetValueEx(HKEY k, std::nullptr_t, DWORD r, DWORD t, const BYTE* d, DWORD s)
{
    return RegSetValueExW(k, nullptr, r, t, d, s);
}
inline LSTATUS RegDeleteValue(HKEY k, LPCSTR n)
{
    return RegDeleteValueA(k, n);
}
inline LSTATUS RegDeleteValue(HKEY k, LPCWSTR n)
{
    return RegDeleteValueW(k, n);
}
inline LSTATUS RegDeleteValue(HKEY k, std::nullptr_t)
{
    return RegDeleteValueW(k, nullptr);
}
inline LSTATUS RegDeleteKey(HKEY k, LPCSTR s)
{
    return RegDeleteKeyA(k, s);
}
inline LSTATUS RegDeleteKey(HKEY k, LPCWSTR s)
{
    return RegDeleteKeyW(k, s);
}
inline LSTATUS RegDeleteTree(HKEY k, LPCSTR s)
{
    return RegDeleteTreeA(k, s);
}
inline LSTATUS RegDeleteTree(HKEY k, LPCWSTR s)
{
    return RegDeleteTreeW(k, s);
}
inline LSTATUS RegDeleteTree(HKEY k, std::nullptr_t)
{
    return RegDeleteTreeW(k, nullptr);
}
inline LSTATUS RegEnumKeyEx(HKEY k, DWORD i, LPSTR n, LPDWORD ns, LPDWORD r, LPSTR c, LPDWORD cs, PFILETIME t)
{
    return RegEnumKeyExA(k, i, n, ns, r, c, cs, t);
}
inline LSTATUS RegEnumKeyEx(HKEY k, DWORD i, LPWSTR n, LPDWORD ns, LPDWORD r, LPWSTR c, LPDWORD cs, PFILETIME t)
{
    return RegEnumKeyExW(k, i, n, ns, r, c, cs, t);
}
inline LSTATUS RegEnumKeyEx(HKEY k, DWORD i, LPSTR n, LPDWORD ns, LPDWORD r, std::nullptr_t, LPDWORD cs, PFILETIME t)
{
    return RegEnumKeyExA(k, i, n, ns, r, nullptr, cs, t);
}
inline LSTATUS RegEnumKeyEx(HKEY k, DWORD i, LPWSTR n, LPDWORD ns, LPDWORD r, std::nullptr_t, LPDWORD cs, PFILETIME t)
{
    return RegEnumKeyExW(k, i, n, ns, r, nullptr, cs, t);
}
inline LSTATUS RegEnumValue(HKEY k, DWORD i, LPSTR n, LPDWORD ns, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD ds)
{
    return RegEnumValueA(k, i, n, ns, r, t, d, ds);
}
inline LSTATUS RegEnumValue(HKEY k, DWORD i, LPWSTR n, LPDWORD ns, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD ds)
{
    return RegEnumValueW(k, i, n, ns, r, t, d, ds);
}

namespace platform {

namespace registry {

// Makes the Reg* calls of this thread one atomic change, until commit: other threads and
// processes see all of it or none of it (their calls wait meanwhile, within the busy
// time-out). Destroying it without commit undoes every change made under it. Transactions
// nest; an inner one that is not committed undoes only its own changes. Use it on one thread,
// and keep it short.
class Transaction {
public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // ERROR_SUCCESS when the transaction began (else the registry's error, and commit answers it).
    LSTATUS status() const { return begun; }
    LSTATUS commit();

private:
    LSTATUS begun;
    bool open = false;
};

// A key whose values come from a function of this process instead of the database, such as
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, which lists the serial ports present.
// The function is called (without the registry's lock) on every open and every value read or
// listing; when it answers nothing, the key does not exist at that moment. The key is read
// only (writes answer ERROR_ACCESS_DENIED) and has no subkeys.
struct VirtualValue {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};
using VirtualKeySource = std::function<std::optional<std::vector<VirtualValue>>()>;

// Installs the source of a virtual key under a predefined key (path without a leading
// backslash); an empty source removes it. Handles opened before keep the source they found.
void setVirtualKey(HKEY root, std::u16string_view path, VirtualKeySource source);

// The database file of the current state root.
std::string databasePath();

} // namespace registry
} // namespace platform
