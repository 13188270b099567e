/*
 * Implements the Windows registry calls on an SQLite database, with keys as rows of one table and
 * values as rows of another. The A and W entry points turn names into UTF-16 and share one set of
 * inner functions, which look the handle up and then either ask the source of a virtual key or run
 * SQL through onRow. The handle table and the virtual keys live in one object guarded by the
 * store's lock. A looked-up handle is a copy taken before the call's transaction begins, so rowOf
 * checks inside the transaction that its row still exists.
 */
#include "win32/registry/Registry.h"

#include "win32/registry/RegistryStore.h"
#include "win32/text/NameCase.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>

namespace platform {

namespace registry {
namespace {

// ---------------------------------------------------------------------------------------------
// Names

std::u16string wideName(LPCWSTR name)
{
    // Null becomes the empty name, which as a key path means the key itself and as a value name
    // means the default value. A caller that must tell null from empty has to test the pointer
    // itself.
    return name ? std::u16string(name) : std::u16string();
}

std::u16string ansiName(LPCSTR name)
{
    return name ? fromAnsi(name) : std::u16string();
}

// Splits a key path into its names. An empty name (a leading or doubled backslash) is refused;
// one trailing backslash is allowed.
LSTATUS splitPath(std::u16string_view path, std::vector<std::u16string>& names)
{
    names.clear();
    if (path.empty()) {
        return ERROR_SUCCESS;
    }
    // Only one backslash is taken off, so "A\B\" gives A and B, while "A\\" still ends in an empty
    // name and is refused. A lone "\" becomes empty here and is refused by the loop as well,
    // unlike the empty path above, which names the key itself.
    if (path.back() == u'\\') {
        path.remove_suffix(1);
    }
    size_t start = 0;
    while (true) {
        size_t end = path.find(u'\\', start);
        std::u16string_view name = path.substr(start, end == path.npos ? path.npos : end - start);
        if (name.empty()) {
            return ERROR_BAD_PATHNAME;
        }
        if (name.size() > maxKeyNameLength) {
            return ERROR_INVALID_PARAMETER;
        }
        // On a later error the names found so far stay in the vector, so callers must not use it
        // unless the result is ERROR_SUCCESS.
        names.emplace_back(name);
        if (end == path.npos) {
            return ERROR_SUCCESS;
        }
        start = end + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Key handles

// One open key handle of this process.
struct OpenKey {
    // The store's generation when the handle was opened. rowOf refuses the handle once the store
    // has moved on, because the row id below would then be looked up in another database state.
    uint64_t generation = 0;
    // Row in the keys table; -1 for a virtual key, and for a predefined key until rowOf has found
    // its row.
    int64_t id = -1;
    // The rights granted at opening, with the generic ones already expanded by effectiveAccess, so
    // that need can compare plain bits.
    REGSAM access = 0;
    Root root = Root::None;
    std::u16string path;                            // folded, from the hive: "HKEY_LOCAL_MACHINE\SOFTWARE\..."
    std::shared_ptr<const VirtualKeySource> source; // set for a virtual key
};

// The handles and virtual keys of this process.
struct Keys {
    std::unordered_map<uintptr_t, OpenKey> handles;
    // Only ever counts up, so the value of a closed handle is not given out again and a late use
    // of it fails the lookup instead of reaching another key.
    uintptr_t nextHandle = 0x10000;
    // Keyed by the folded full path, in the same form as OpenKey::path, so that a plain string
    // comparison finds the key.
    std::unordered_map<std::u16string, std::shared_ptr<const VirtualKeySource>> virtualKeys;
};

// Every use of the keys is under the store's lock.
Keys& keys() ZELK_REQUIRES(store().lock)
{
    store().lock.assertHeld();
    static Keys* k = new Keys; // never destroyed: handles may be closed during exit
    return *k;
}

// Joins the folded names of a root with backslashes. The result is the start of every path that
// virtual keys are matched against, so setVirtualKey and lookup must both build it here.
std::u16string rootPath(Root root)
{
    std::u16string path;
    for (const auto& name : rootNames(root)) {
        if (!path.empty()) {
            path += u'\\';
        }
        path += nameKey(name);
    }
    return path;
}

Root predefined(HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE) {
        return Root::LocalMachine;
    }
    if (key == HKEY_CURRENT_USER) {
        return Root::CurrentUser;
    }
    if (key == HKEY_CLASSES_ROOT) {
        return Root::ClassesRoot;
    }
    if (key == HKEY_USERS) {
        return Root::Users;
    }
    return Root::None;
}

// Turns requested rights into the plain bits that need tests: the generic bits in the top byte are
// replaced by the registry rights they stand for, and the two WOW64 view flags are dropped, since
// there is one view only. For example KEY_READ | KEY_WOW64_64KEY, 0x20119, becomes 0x20019, and so
// does a bare generic read.
REGSAM effectiveAccess(REGSAM access)
{
    constexpr REGSAM genericRead = 0x80000000u, genericWrite = 0x40000000u, genericExecute = 0x20000000u,
                     genericAll = 0x10000000u, maximumAllowed = 0x02000000u;
    REGSAM out = access & 0x00FFFFFFu & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (access & (genericAll | maximumAllowed)) {
        out |= KEY_ALL_ACCESS;
    }
    if (access & genericRead) {
        out |= KEY_READ;
    }
    if (access & genericWrite) {
        out |= KEY_WRITE;
    }
    if (access & genericExecute) {
        out |= KEY_EXECUTE;
    }
    return out;
}

// A handle as a call sees it: the predefined keys, or an entry of the handle table.
struct KeyRef {
    // A copy, so another thread may close the handle during the call without pulling the data away
    // from it.
    OpenKey key;
    bool isPredefined = false;
};

// Looks the handle up (under the registry's lock).
LSTATUS lookup(HKEY handle, KeyRef& out)
{
    LockGuard guard(store().lock);
    if (Root r = predefined(handle); r != Root::None) {
        out.isPredefined = true;
        // Predefined keys need no table entry and carry full access. The row id stays -1 here
        // because finding it needs the database; rowOf fills it in.
        out.key = OpenKey{store().generation, -1, KEY_ALL_ACCESS, r, rootPath(r), nullptr};
        return ERROR_SUCCESS;
    }
    auto it = keys().handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == keys().handles.end()) {
        return ERROR_INVALID_HANDLE;
    }
    out.key = it->second;
    return ERROR_SUCCESS;
}

// The row of a looked-up handle inside a call; ERROR_KEY_DELETED when it went.
LSTATUS rowOf(sqlite3* db, KeyRef& ref, bool create)
{
    if (ref.isPredefined) {
        // Looked up anew in each call, since the row of a predefined key may be created between
        // two calls. With create false the id may stay -1, and the bodies run by onRow have to
        // cope with that.
        ref.key.id = rootId(db, ref.key.root, create);
        return ERROR_SUCCESS; // a missing root reads as an empty key
    }
    store().lock.assertHeld();
    if (ref.key.generation != store().generation) {
        return ERROR_INVALID_HANDLE; // a handle of another state root
    }
    // The key may have been deleted through another handle since this one was opened.
    return keyExists(db, ref.key.id) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Stores the key under a fresh value and returns that value as the handle. Values start at 0x10000
// and go up by 4: 0x10000, 0x10004, 0x10008. The caller owns the entry until RegCloseKey erases
// it.
HKEY addHandle(OpenKey key)
{
    LockGuard guard(store().lock);
    Keys& k = keys();
    uintptr_t value = k.nextHandle;
    k.nextHandle += 4;
    k.handles.emplace(value, std::move(key));
    return reinterpret_cast<HKEY>(value);
}

// Appends the folded form of each name to a path that is already folded. With no names the base
// comes back unchanged.
std::u16string joinPath(std::u16string base, const std::vector<std::u16string>& names)
{
    for (const auto& name : names) {
        base += u'\\';
        base += nameKey(name);
    }
    return base;
}

// The virtual key at a path, and whether the path lies below one.
std::shared_ptr<const VirtualKeySource> virtualAt(const std::u16string& path, bool& below)
{
    LockGuard guard(store().lock);
    const auto& virtualKeys = keys().virtualKeys;
    below = false;
    for (const auto& [vpath, source] : virtualKeys) {
        // The backslash test keeps siblings apart: with a virtual key at A\B, the path A\B\C lies
        // below it but A\BC does not. The strict size comparison comes first so that the index is
        // within the path.
        if (path.size() > vpath.size() && path.compare(0, vpath.size(), vpath) == 0 && path[vpath.size()] == u'\\') {
            below = true;
        }
    }
    auto it = virtualKeys.find(path);
    // The shared pointer is copied under the lock, so the source stays alive for the caller even
    // if setVirtualKey replaces or erases it right afterwards.
    return it == virtualKeys.end() ? nullptr : it->second;
}

// Every requested bit has to be present; holding some of them is not enough.
LSTATUS need(const KeyRef& ref, REGSAM rights)
{
    return (ref.key.access & rights) == rights ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The key of a handle, opened with at least `rights`.
LSTATUS lookup(HKEY handle, REGSAM rights, KeyRef& out)
{
    if (LSTATUS e = lookup(handle, out)) {
        return e;
    }
    return need(out, rights);
}

// Copies a value out with the RegQueryValueEx contract.
LSTATUS copyOut(DWORD type, const Bytes& value, LPDWORD typeOut, LPBYTE data, LPDWORD dataSize)
{
    if (typeOut) {
        *typeOut = type;
    }
    // Without a size pointer the caller asked for the type alone, which was stored above. With a
    // size but no buffer, the size is reported and the call succeeds, which is how callers learn
    // how much to allocate.
    if (!dataSize) {
        return ERROR_SUCCESS;
    }
    auto size = static_cast<DWORD>(value.size());
    if (data) {
        // On a short buffer nothing is copied, but the needed size is reported: for 10 bytes of
        // data and a buffer of 4, the caller gets 10 and ERROR_MORE_DATA.
        if (*dataSize < size) {
            *dataSize = size;
            return ERROR_MORE_DATA;
        }
        if (size) {
            std::memcpy(data, value.data(), size);
        }
    }
    *dataSize = size;
    return ERROR_SUCCESS;
}

// The types whose data the A calls convert between UTF-16 and the ANSI code page; data of other
// types passes through byte for byte.
bool isText(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Gives the data as an A call must return it. The conversion has to come before the size is
// reported, because the length changes: four stored bytes holding "ab" become two.
Bytes ansiData(DWORD type, Bytes data)
{
    if (!isText(type)) {
        return data;
    }
    std::string narrow = toAnsi(textOf(data));
    return Bytes(narrow.begin(), narrow.end());
}

// How a call uses the row of its key.
enum class Use {
    Read,
    Write,
    Create, // writes, and makes a predefined key's row when it is missing
};

// Runs one call on the row of a looked-up key: takes the registry's lock and connection, begins
// the call's transaction and finds the key's row; body(db, row) does the call's own work (row is
// -1 for a predefined key not yet in the database). What body changed stays only when it
// answers ERROR_SUCCESS. Database and memory failures become error codes.
template<class Body>
LSTATUS onRow(KeyRef& ref, Use use, Body&& body)
{
    const bool writing = use != Use::Read;
    return guarded(writing, [&]() -> LSTATUS {
        Session session;
        sqlite3* db = session.db();
        // Declared after the session, so it is destroyed first and the transaction ends while the
        // session is still there. Leaving without commit, by an error or an exception, drops the
        // changes.
        Txn txn(db, writing);
        if (LSTATUS e = rowOf(db, ref, use == Use::Create)) {
            return e;
        }
        const LSTATUS result = body(db, ref.key.id);
        if (result == ERROR_SUCCESS) {
            txn.commit();
        }
        return result;
    });
}

// The values of a virtual key; ERROR_KEY_DELETED when its source answers nothing now.
LSTATUS virtualValues(const KeyRef& ref, std::vector<VirtualValue>& values, LSTATUS missing)
{
    // The source is called without the store's lock being taken here, and anew for each request,
    // so two calls on one handle can see different values.
    auto answer = (*ref.key.source)();
    if (!answer) {
        return missing;
    }
    values = std::move(*answer);
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// The calls, on UTF-16 names

LSTATUS openKey(HKEY key, const std::u16string& subKey, REGSAM access, PHKEY result, bool create, LPDWORD disposition)
{
    // Common path of opening and creating. The base handle is looked up, the path is split, and
    // then one of three cases applies: the base is virtual, the full path is or lies below a
    // virtual key, or the path is walked row by row in the database. The handle is added only
    // after everything has succeeded, so a failed call leaves a null result and no table entry.
    if (!result) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    KeyRef base;
    if (LSTATUS e = lookup(key, base)) {
        return e;
    }
    std::vector<std::u16string> names;
    if (LSTATUS e = splitPath(subKey, names)) {
        return e;
    }
    OpenKey opened = base.key;
    // The new handle gets the rights asked for, not those of the base handle.
    opened.access = effectiveAccess(access);
    bool created = false;
    if (base.key.source) {
        // A virtual key has values but no subkeys, so only an empty path, which opens the same key
        // again, can succeed from here.
        if (!names.empty()) {
            return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        }
        std::vector<VirtualValue> values;
        // The values are fetched only to see whether the source answers at present; without an
        // answer the key counts as not there.
        if (virtualValues(base, values, ERROR_FILE_NOT_FOUND)) {
            return ERROR_FILE_NOT_FOUND;
        }
    } else {
        opened.path = joinPath(base.key.path, names);
        bool below = false;
        // Virtual keys are tried before the database, so one hides a stored key of the same path.
        if (auto source = virtualAt(opened.path, below)) {
            KeyRef ref;
            ref.key.source = source;
            std::vector<VirtualValue> values;
            if (virtualValues(ref, values, ERROR_FILE_NOT_FOUND)) {
                return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
            }
            opened.source = std::move(source);
            opened.id = -1;
            LockGuard guard(store().lock);
            opened.generation = store().generation;
        } else if (below) {
            return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        } else {
            LSTATUS e = onRow(base, create ? Use::Create : Use::Read, [&](sqlite3* db, int64_t id) -> LSTATUS {
                for (const auto& name : names) {
                    // A negative id means the row of the predefined key does not exist, so nothing
                    // can be below it. When creating, Use::Create has already made that row.
                    int64_t child = id < 0 ? -1 : findChild(db, id, name);
                    if (child < 0) {
                        if (!create) {
                            return ERROR_FILE_NOT_FOUND;
                        }
                        // The right is checked once, at the first name that has to be created.
                        // Opening through create a path that exists in full therefore needs no
                        // KEY_CREATE_SUB_KEY on the base handle.
                        if (!created) {
                            if (LSTATUS e = need(base, KEY_CREATE_SUB_KEY)) {
                                return e;
                            }
                        }
                        child = createChild(db, id, name);
                        // One new name is enough to report a new key: for A\B with only A present,
                        // the disposition is REG_CREATED_NEW_KEY. If a later name fails, onRow
                        // does not commit, so no half-built path remains.
                        created = true;
                    }
                    id = child;
                }
                if (id < 0) {
                    // The predefined key itself, not yet in the database, and only opened.
                    return ERROR_FILE_NOT_FOUND;
                }
                opened.id = id;
                store().lock.assertHeld(); // onRow calls this with the lock held
                // Taken under the same lock as the row id, so that both belong to the same state
                // of the store.
                opened.generation = store().generation;
                return ERROR_SUCCESS;
            });
            if (e) {
                return e;
            }
        }
    }
    *result = addHandle(std::move(opened));
    if (disposition) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return ERROR_SUCCESS;
}

// Adds what creating demands beyond openKey: a null subkey is refused, though an empty one is
// accepted and opens the key itself, and volatile keys are not supported. The result is nulled on
// these early exits too.
LSTATUS createKey(HKEY key, const std::u16string* subKey, DWORD options, REGSAM access, PHKEY result,
                  LPDWORD disposition)
{
    if (!subKey || !result) {
        if (result) {
            *result = nullptr;
        }
        return ERROR_INVALID_PARAMETER;
    }
    if (options & REG_OPTION_VOLATILE) {
        *result = nullptr;
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    return openKey(key, *subKey, access, result, true, disposition);
}

LSTATUS queryValue(HKEY key, const std::u16string& name, DWORD& type, Bytes& data)
{
    KeyRef ref;
    if (LSTATUS e = lookup(key, KEY_QUERY_VALUE, ref)) {
        return e;
    }
    if (ref.key.source) {
        std::vector<VirtualValue> values;
        if (LSTATUS e = virtualValues(ref, values, ERROR_KEY_DELETED)) {
            return e;
        }
        for (auto& v : values) {
            // The same caseless matching as the folded column gives in the database branch; the
            // first match wins.
            if (sameName(v.name, name)) {
                type = v.type;
                data = std::move(v.data);
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    }
    return onRow(ref, Use::Read, [&](sqlite3* db, int64_t id) -> LSTATUS {
        Statement q(db, "SELECT type, data FROM vals WHERE key = ? AND fold = ?");
        q.bind(1, id).bind(2, foldOf(name));
        if (!q.step()) {
            return ERROR_FILE_NOT_FOUND;
        }
        type = static_cast<DWORD>(q.integer(0));
        data = q.blob(1);
        return ERROR_SUCCESS;
    });
}

// Adds a value or replaces the one whose name differs at most in case. A virtual key is read-only
// and answers ERROR_ACCESS_DENIED.
LSTATUS setValue(HKEY key, const std::u16string& name, DWORD type, Bytes data)
{
    if (name.size() > maxValueNameLength) {
        return ERROR_INVALID_PARAMETER;
    }
    KeyRef ref;
    if (LSTATUS e = lookup(key, KEY_SET_VALUE, ref)) {
        return e;
    }
    if (ref.key.source) {
        return ERROR_ACCESS_DENIED;
    }
    // Use::Create, so that a value can be written directly to a predefined key that has no row
    // yet.
    return onRow(ref, Use::Create, [&](sqlite3* db, int64_t id) -> LSTATUS {
        // The conflict branch leaves id and name alone: writing "PATH" over "Path" keeps the first
        // spelling and, since enumValue sorts by id, the place in the enumeration.
        Statement q(db, "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?) "
                        "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
        q.bind(1, id).bind(2, bytesOf(name)).bind(3, foldOf(name)).bind(4, type).bind(5, data);
        q.step();
        touch(db, id);
        return ERROR_SUCCESS;
    });
}

LSTATUS deleteValue(HKEY key, const std::u16string& name)
{
    KeyRef ref;
    if (LSTATUS e = lookup(key, KEY_SET_VALUE, ref)) {
        return e;
    }
    if (ref.key.source) {
        return ERROR_ACCESS_DENIED;
    }
    return onRow(ref, Use::Write, [&](sqlite3* db, int64_t id) -> LSTATUS {
        Statement q(db, "DELETE FROM vals WHERE key = ? AND fold = ?");
        q.bind(1, id).bind(2, foldOf(name));
        q.step();
        // Must be read before touch, as sqlite3_changes reports on the latest statement that
        // changed rows. Zero means there was no such value.
        if (sqlite3_changes(db) == 0) {
            return ERROR_FILE_NOT_FOUND;
        }
        touch(db, id);
        return ERROR_SUCCESS;
    });
}

// Deletes a key (tree: with everything below it; else only when it has no subkeys), or with
// `contentsOnly` the subkeys and values of the key.
LSTATUS deleteKey(HKEY key, const std::u16string* subKey, bool tree)
{
    KeyRef ref;
    if (LSTATUS e = lookup(key, ref)) {
        return e;
    }
    std::vector<std::u16string> names;
    if (subKey) {
        if (LSTATUS e = splitPath(*subKey, names)) {
            return e;
        }
    } else if (!tree) {
        return ERROR_INVALID_PARAMETER;
    }
    // RegDeleteTree with a null or empty subkey empties the key but keeps it. RegDeleteKey with an
    // empty subkey goes on to delete the key of the handle itself, unless that is predefined.
    bool contentsOnly = tree && names.empty();
    if (contentsOnly) {
        if (LSTATUS e = need(ref, 0x10000u | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE)) {
            return e;
        }
    } else if (names.empty() && ref.isPredefined) {
        return ERROR_ACCESS_DENIED;
    }
    bool below = false;
    std::u16string path = joinPath(ref.key.path, names);
    // virtualAt has to run before below is read, because it is what sets it; the left-to-right
    // order of || ensures that.
    if (ref.key.source || virtualAt(path, below) || below) {
        return ERROR_ACCESS_DENIED;
    }
    return onRow(ref, Use::Write, [&](sqlite3* db, int64_t id) -> LSTATUS {
        int64_t parent = -1;
        for (const auto& name : names) {
            // Keeps the row one level up for touch. After walking A\B, parent is the row of A and
            // id that of B. With no names parent stays -1 and is read from the database further
            // down.
            parent = id;
            id = id < 0 ? -1 : findChild(db, id, name);
        }
        if (id < 0) {
            // Emptying a predefined key that has no row is a success, as there is nothing to
            // remove.
            return contentsOnly ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        }
        if (contentsOnly) {
            // Excluding topId keeps the top row from being deleted as if it were a subkey.
            Statement subkeys(db, "DELETE FROM keys WHERE parent = ? AND id <> ?");
            subkeys.bind(1, id).bind(2, topId);
            subkeys.step();
            Statement values(db, "DELETE FROM vals WHERE key = ?");
            values.bind(1, id);
            values.step();
            touch(db, id);
            return ERROR_SUCCESS;
        }
        // The row of a root can also be reached by a path from another key, so the check on
        // isPredefined above is not enough. Without tree, a key that still has subkeys is refused.
        if (isRootRow(db, id) || (!tree && hasChildren(db, id))) {
            return ERROR_ACCESS_DENIED;
        }
        // Has to happen before the delete, while the row can still say which key is its parent.
        if (parent < 0) {
            Statement q(db, "SELECT parent FROM keys WHERE id = ?");
            q.bind(1, id);
            parent = q.step() ? q.integer(0) : -1;
        }
        Statement q(db, "DELETE FROM keys WHERE id = ?");
        q.bind(1, id);
        q.step();
        if (parent >= 0) {
            touch(db, parent);
        }
        return ERROR_SUCCESS;
    });
}

// Finds the subkey at a position in the order of the folded names. Nothing is remembered between
// calls, so adding or deleting keys shifts the positions: after key 0 is deleted, the former key 1
// answers to index 0, and a loop that deletes as it goes must keep asking for 0.
LSTATUS enumKey(HKEY key, DWORD index, std::u16string& name, int64_t& written)
{
    KeyRef ref;
    if (LSTATUS e = lookup(key, KEY_ENUMERATE_SUB_KEYS, ref)) {
        return e;
    }
    if (ref.key.source) {
        // Virtual keys have no subkeys, so the list ends at once.
        return ERROR_NO_MORE_ITEMS;
    }
    return onRow(ref, Use::Read, [&](sqlite3* db, int64_t id) -> LSTATUS {
        Statement q(db, "SELECT name, written FROM keys WHERE parent = ? AND id <> ? ORDER BY fold LIMIT 1 OFFSET ?");
        q.bind(1, id).bind(2, topId).bind(3, index);
        if (!q.step()) {
            return ERROR_NO_MORE_ITEMS;
        }
        name = textOf(q.blob(0));
        written = q.integer(1);
        return ERROR_SUCCESS;
    });
}

// Finds the value at a position: in the order the source gives for a virtual key, by row id for a
// stored one. As with enumKey, deleting values while counting up skips some.
LSTATUS enumValue(HKEY key, DWORD index, std::u16string& name, DWORD& type, Bytes& data)
{
    KeyRef ref;
    if (LSTATUS e = lookup(key, KEY_QUERY_VALUE, ref)) {
        return e;
    }
    if (ref.key.source) {
        std::vector<VirtualValue> values;
        if (LSTATUS e = virtualValues(ref, values, ERROR_KEY_DELETED)) {
            return e;
        }
        if (index >= values.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        name = values[index].name;
        type = values[index].type;
        data = values[index].data;
        return ERROR_SUCCESS;
    }
    return onRow(ref, Use::Read, [&](sqlite3* db, int64_t id) -> LSTATUS {
        Statement q(db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
        q.bind(1, id).bind(2, index);
        if (!q.step()) {
            return ERROR_NO_MORE_ITEMS;
        }
        name = textOf(q.blob(0));
        type = static_cast<DWORD>(q.integer(1));
        data = q.blob(2);
        return ERROR_SUCCESS;
    });
}

// Writes a name with the RegEnumKeyEx contract (size in characters, NUL not counted out).
template<class Char>
LSTATUS copyName(const std::basic_string<Char>& name, Char* out, LPDWORD size)
{
    // The size given must include room for the NUL, while the size returned leaves it out: a name
    // of 8 characters needs 9 and reports 8. When the room is too small, the size is left as it
    // was, so the caller does not learn the length needed.
    if (name.size() + 1 > *size) {
        return ERROR_MORE_DATA;
    }
    std::copy(name.begin(), name.end(), out);
    out[name.size()] = Char(0);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Reports an empty class for the key. The length is set to 0 even when there is no buffer, and a
// buffer of size 0 is not written to.
template<class Char>
void emptyClass(Char* keyClass, LPDWORD keyClassSize)
{
    if (keyClass && keyClassSize && *keyClassSize > 0) {
        keyClass[0] = Char(0);
    }
    if (keyClassSize) {
        *keyClassSize = 0;
    }
}

// Splits the 64-bit time into the two halves of a FILETIME: 0x01D9000012345678 gives 0x01D90000 as
// the high and 0x12345678 as the low part. The pointer is optional.
void setTime(PFILETIME out, int64_t written)
{
    if (out) {
        out->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(written) & 0xFFFFFFFFu);
        out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(written) >> 32);
    }
}

// With size 0 the pointer is not touched, so it may be null.
Bytes dataOf(const BYTE* data, DWORD size)
{
    return size ? Bytes(data, data + size) : Bytes();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Virtual keys

void setVirtualKey(HKEY root, std::u16string_view path, VirtualKeySource source)
{
    Root r = predefined(root);
    if (r == Root::None) {
        throw std::invalid_argument("A virtual key lies under a predefined key");
    }
    std::vector<std::u16string> names;
    // An empty path is refused as well, so a predefined key itself cannot be made virtual.
    if (splitPath(path, names) != ERROR_SUCCESS || names.empty()) {
        throw std::invalid_argument("The path of a virtual key is not a key path");
    }
    std::u16string full = joinPath(rootPath(r), names);
    LockGuard guard(store().lock);
    // A source replaces an earlier one at the same path; an empty source removes it. Handles that
    // are already open hold their own shared pointer and keep using the source they were opened
    // with.
    if (source) {
        keys().virtualKeys[full] = std::make_shared<const VirtualKeySource>(std::move(source));
    } else {
        keys().virtualKeys.erase(full);
    }
}

} // namespace registry
} // namespace platform

// ---------------------------------------------------------------------------------------------
// The Windows calls

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    using namespace platform::registry;
    // A null or empty subkey opens the key itself and yields a separate handle, which has to be
    // closed on its own even when the key is predefined.
    return openKey(key, wideName(subKey), access, result, false, nullptr);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    using namespace platform::registry;
    return openKey(key, ansiName(subKey), access, result, false, nullptr);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition)
{
    using namespace platform::registry;
    std::u16string name = wideName(subKey);
    // The pointer carries the difference between null and empty, which wideName has removed from
    // the string.
    return createKey(key, subKey ? &name : nullptr, options, access, result, disposition);
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD options, REGSAM access, const SECURITY_ATTRIBUTES*,
                        PHKEY result, LPDWORD disposition)
{
    using namespace platform::registry;
    std::u16string name = ansiName(subKey);
    return createKey(key, subKey ? &name : nullptr, options, access, result, disposition);
}

LSTATUS RegCloseKey(HKEY key)
{
    using namespace platform;
    using namespace platform::registry;
    // Predefined keys have no table entry, so closing them does nothing and succeeds, however
    // often it is done.
    if (predefined(key) != Root::None) {
        return ERROR_SUCCESS;
    }
    LockGuard guard(store().lock);
    // erase returns the number of entries removed, so closing the same handle twice gives
    // ERROR_INVALID_HANDLE the second time.
    return keys().handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegFlushKey(HKEY key)
{
    using namespace platform::registry;
    KeyRef ref;
    if (LSTATUS e = lookup(key, ref)) {
        return e;
    }
    if (ref.key.source) {
        return ERROR_SUCCESS;
    }
    return guarded(true, [&]() -> LSTATUS {
        Session session;
        // SQLite cannot run a checkpoint inside a write transaction, so the step is left out while
        // depth is not zero. PASSIVE copies what it can into the database file without waiting for
        // other connections.
        if (store().depth == 0) {
            exec(session.db(), "PRAGMA wal_checkpoint(PASSIVE)");
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    using namespace platform::registry;
    // A buffer without its size is refused, since copyOut would have no limit to check against.
    if (data && !dataSize) {
        return ERROR_INVALID_PARAMETER;
    }
    DWORD found = REG_NONE;
    std::vector<BYTE> value;
    if (LSTATUS e = queryValue(key, wideName(valueName), found, value)) {
        return e;
    }
    return copyOut(found, value, type, data, dataSize);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    using namespace platform::registry;
    if (data && !dataSize) {
        return ERROR_INVALID_PARAMETER;
    }
    DWORD found = REG_NONE;
    std::vector<BYTE> value;
    if (LSTATUS e = queryValue(key, ansiName(valueName), found, value)) {
        return e;
    }
    // Converted before copyOut, so that the size check and the reported size refer to the ANSI
    // bytes the caller receives.
    return copyOut(found, ansiData(found, std::move(value)), type, data, dataSize);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize)
{
    using namespace platform::registry;
    // Null data is allowed only with size 0, which stores an empty value.
    if (!data && dataSize) {
        return ERROR_NOACCESS;
    }
    return setValue(key, wideName(valueName), type, dataOf(data, dataSize));
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize)
{
    using namespace platform;
    using namespace platform::registry;
    if (!data && dataSize) {
        return ERROR_NOACCESS;
    }
    std::vector<BYTE> value = dataOf(data, dataSize);
    if (isText(type)) {
        // Text is stored as UTF-16, whichever call wrote it, so that both the A and W calls can
        // read it. The view is built with the explicit size, so NULs inside the data, as in
        // REG_MULTI_SZ, do not cut it short.
        value = bytesOf(fromAnsi(std::string_view(reinterpret_cast<const char*>(value.data()), value.size())));
    }
    return setValue(key, ansiName(valueName), type, std::move(value));
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName)
{
    using namespace platform::registry;
    return deleteValue(key, wideName(valueName));
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName)
{
    using namespace platform::registry;
    return deleteValue(key, ansiName(valueName));
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    using namespace platform::registry;
    std::u16string name = wideName(subKey);
    // A null subkey is passed on as null and refused by deleteKey, while an empty one means the
    // key of the handle.
    return deleteKey(key, subKey ? &name : nullptr, false);
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    using namespace platform::registry;
    std::u16string name = ansiName(subKey);
    return deleteKey(key, subKey ? &name : nullptr, false);
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey)
{
    using namespace platform::registry;
    std::u16string name = wideName(subKey);
    // Here null and empty have the same effect: the contents of the key go and the key stays.
    return deleteKey(key, subKey ? &name : nullptr, true);
}

LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey)
{
    using namespace platform::registry;
    std::u16string name = ansiName(subKey);
    return deleteKey(key, subKey ? &name : nullptr, true);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPWSTR keyClass,
                      LPDWORD keyClassSize, PFILETIME lastWriteTime)
{
    using namespace platform::registry;
    if (!name || !nameSize) {
        return ERROR_INVALID_PARAMETER;
    }
    std::u16string found;
    int64_t written = 0;
    if (LSTATUS e = enumKey(key, index, found, written)) {
        return e;
    }
    // Copied before the class and the time, so when the name does not fit, those outputs are left
    // untouched.
    if (LSTATUS e = copyName(found, name, nameSize)) {
        return e;
    }
    emptyClass(keyClass, keyClassSize);
    setTime(lastWriteTime, written);
    return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass,
                      LPDWORD keyClassSize, PFILETIME lastWriteTime)
{
    using namespace platform;
    using namespace platform::registry;
    if (!name || !nameSize) {
        return ERROR_INVALID_PARAMETER;
    }
    std::u16string found;
    int64_t written = 0;
    if (LSTATUS e = enumKey(key, index, found, written)) {
        return e;
    }
    // The room is checked against the converted name, whose length in bytes can differ from the
    // number of UTF-16 characters.
    if (LSTATUS e = copyName(toAnsi(found), name, nameSize)) {
        return e;
    }
    emptyClass(keyClass, keyClassSize);
    setTime(lastWriteTime, written);
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameSize, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize)
{
    using namespace platform::registry;
    if (!valueName || !valueNameSize || (data && !dataSize)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::u16string found;
    DWORD foundType = REG_NONE;
    std::vector<BYTE> value;
    if (LSTATUS e = enumValue(key, index, found, foundType, value)) {
        return e;
    }
    // On success this overwrites the size with the length of the name, so a caller must restore
    // the capacity before the next call: after a name of 8 characters the variable holds 8, too
    // little for another of that length. This also applies when copyOut below answers
    // ERROR_MORE_DATA, since the name has been written by then.
    if (LSTATUS e = copyName(found, valueName, valueNameSize)) {
        return e;
    }
    return copyOut(foundType, value, type, data, dataSize);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize)
{
    using namespace platform;
    using namespace platform::registry;
    if (!valueName || !valueNameSize || (data && !dataSize)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::u16string found;
    DWORD foundType = REG_NONE;
    std::vector<BYTE> value;
    if (LSTATUS e = enumValue(key, index, found, foundType, value)) {
        return e;
    }
    if (LSTATUS e = copyName(toAnsi(found), valueName, valueNameSize)) {
        return e;
    }
    // Name and data are converted separately: the name in every case, the data only for the text
    // types.
    return copyOut(foundType, ansiData(foundType, std::move(value)), type, data, dataSize);
}
