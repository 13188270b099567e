/*
 * Keeps a registry in an SQLite file and answers the Reg calls from it. The A and W calls bring
 * names to UTF-16 and share one function for each operation. That function looks up the handle,
 * answers virtual keys from their source, and otherwise runs inside guarded with a Session for
 * lock and connection and a Txn for the transaction. One recursive lock covers handles, virtual
 * keys, connection and transaction depth. A Transaction keeps that lock between calls, so its
 * thread's calls join it while other threads wait.
 */
#include "win32/Registry.h"

#include "win32/NameCase.h"
#include "win32/Root.h"

#include <sqlite3.h>

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace platform {

namespace registry {
namespace {

using Bytes = std::vector<BYTE>;

// In UTF-16 units, and for each name of a path, not for the path as a whole.
constexpr size_t maxKeyNameLength = 255;
constexpr size_t maxValueNameLength = 16383;
// How long SQLite waits for another connection's lock before it gives up with SQLITE_BUSY, which
// callers see as ERROR_BUSY.
constexpr int busyTimeoutMilliseconds = 10000;

// ---------------------------------------------------------------------------------------------
// Names

// The form names are compared by: their name key (win32/NameCase.h), big-endian (so that byte
// order is unit order).
Bytes foldOf(std::u16string_view name)
{
    // The order matters to enumKey, which sorts by these bytes. U+00FF gives 00 FF and U+0100
    // gives 01 00, which sort correctly; low byte first, FF 00 would come after 00 01.
    Bytes out;
    out.reserve(name.size() * 2);
    for (char16_t u : nameKey(name)) {
        out.push_back(static_cast<BYTE>(u >> 8));
        out.push_back(static_cast<BYTE>(u & 0xFF));
    }
    return out;
}

std::u16string foldText(std::u16string_view name)
{
    return nameKey(name);
}

// Keeps the machine's own byte order, unlike foldOf, so these bytes are for storing and reading
// back through textOf, not for comparing or sorting names.
Bytes bytesOf(std::u16string_view text)
{
    Bytes out(text.size() * 2);
    if (!text.empty()) {
        std::memcpy(out.data(), text.data(), out.size());
    }
    return out;
}

// A last odd byte is dropped: 5 bytes give 2 units. Stored data may have any length, so this can
// happen with a text value.
std::u16string textOf(const Bytes& bytes)
{
    std::u16string out(bytes.size() / 2, u'\0');
    if (!out.empty()) {
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
    }
    return out;
}

// Null and empty become the same name, meaning the key itself or the unnamed value. Callers for
// which null differs must test the pointer themselves.
std::u16string wideName(LPCWSTR name)
{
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
    // An empty path is no error: it yields no names and so stands for the key itself.
    if (path.empty()) {
        return ERROR_SUCCESS;
    }
    // Only one backslash is taken off. "A\B\" gives A and B, while "\" alone becomes an empty name
    // and is refused below.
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
        names.emplace_back(name);
        if (end == path.npos) {
            return ERROR_SUCCESS;
        }
        start = end + 1;
    }
}

// The time in the 100-nanosecond steps of a FILETIME: nanoseconds divided by 100, then shifted
// from the system clock's epoch to that of FILETIME. The rows store this form, so setTime only has
// to split it.
int64_t now()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100 + 116444736000000000LL;
}

// ---------------------------------------------------------------------------------------------
// The database connection

struct DbError {
    int code;
};

// The low byte is the primary result code, so an extended code falls under its family:
// SQLITE_BUSY_SNAPSHOT, 517, leaves 5, which is SQLITE_BUSY. The writing flag only decides the
// answer for codes without a case.
LSTATUS statusOf(int code, bool writing)
{
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_CANTOPEN:
        return ERROR_CANTOPEN;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    default:
        return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
    }
}

// Owns one prepared statement and throws DbError on any failure. Parameters are numbered from 1
// but result columns from 0. A statement must be destroyed before its connection closes, so it
// lives inside one call.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); rc != SQLITE_OK) {
            throw DbError{rc};
        }
    }
    ~Statement() { sqlite3_finalize(stmt); }
    // A copy would finalize the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, int64_t value)
    {
        check(sqlite3_bind_int64(stmt, index, value));
        return *this;
    }
    // An empty vector may have a null pointer, which sqlite3_bind_blob would bind as NULL; the
    // columns are NOT NULL, and a comparison with NULL finds no row. SQLITE_TRANSIENT makes SQLite
    // copy the bytes, so a temporary such as the result of foldOf may be passed.
    Statement& bind(int index, const Bytes& value)
    {
        // A zero-length blob, never NULL.
        check(value.empty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                            : sqlite3_bind_blob(stmt, index, value.data(), static_cast<int>(value.size()),
                                                SQLITE_TRANSIENT));
        return *this;
    }
    // True when a row is ready to read, false when the statement has finished. A changing
    // statement does its work here, so it must be stepped although it yields no row.
    bool step()
    {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        throw DbError{rc};
    }
    int64_t integer(int column) { return sqlite3_column_int64(stmt, column); }
    // The pointer is asked for before the size, the order SQLite recommends. SQLite gives a null
    // pointer for an empty blob, which becomes an empty vector.
    Bytes blob(int column)
    {
        auto* data = static_cast<const BYTE*>(sqlite3_column_blob(stmt, column));
        int size = sqlite3_column_bytes(stmt, column);
        return data ? Bytes(data, data + size) : Bytes();
    }

private:
    static void check(int rc)
    {
        if (rc != SQLITE_OK) {
            throw DbError{rc};
        }
    }
    sqlite3_stmt* stmt = nullptr;
};

void exec(sqlite3* db, const char* sql)
{
    if (int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) {
        throw DbError{rc};
    }
}

// Can run at each opening, since it creates only what is missing. The unique pairs allow one child
// key or value for each name key. AUTOINCREMENT keeps the id of a deleted, committed row from
// being given again, so an old handle does not come to mean a newer key. The cascades remove
// everything below a deleted key. Row 0 is its own parent, because the parent column must name an
// existing row.
const char* const schema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
    name BLOB NOT NULL,
    fold BLOB NOT NULL,
    written INTEGER NOT NULL DEFAULT 0,
    UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS vals(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
    name BLOB NOT NULL,
    fold BLOB NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, fold));
INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(0, 0, x'', x'');
)sql";

// Row 0 is the top; the hives are its children.
constexpr int64_t topId = 0;

// The predefined keys. Two of them lie inside the others: CurrentUser below Users and ClassesRoot
// below LocalMachine, as rootNames spells out.
enum class Root { None, LocalMachine, Users, CurrentUser, ClassesRoot };

// One open key handle of this process.
struct OpenKey {
    // The value of State::generation at the opening; rowOf refuses the handle once the two differ.
    uint64_t generation = 0;
    // The row in keys; -1 for a virtual key, and for a predefined key until rowOf has found its
    // row.
    int64_t id = -1;
    // Specific rights only, as effectiveAccess leaves them; need compares against these.
    REGSAM access = 0;
    Root root = Root::None;
    std::u16string path; // upper-cased, from the hive: "HKEY_LOCAL_MACHINE\SOFTWARE\..."
    std::shared_ptr<const VirtualKeySource> source; // set for a virtual key
};

// A recursive lock that survives a fork: the forking thread, which holds it across the fork,
// is the same thread (pthread_self) in the child and releases it there.
class RecursiveLock {
public:
    void lock()
    {
        auto me = std::this_thread::get_id();
        // Relaxed order is enough: a thread can read its own id here only if it stored it itself
        // and still holds the lock. Another value, even an outdated one, leads to the mutex.
        if (owner.load(std::memory_order_relaxed) == me) {
            ++count;
            return;
        }
        mutex.lock();
        owner.store(me, std::memory_order_relaxed);
        count = 1;
    }
    void unlock()
    {
        if (--count == 0) {
            // Cleared while the mutex is still held; afterwards it could wipe out the id the next
            // holder has just stored.
            owner.store(std::thread::id(), std::memory_order_relaxed);
            mutex.unlock();
        }
    }

private:
    std::mutex mutex;
    std::atomic<std::thread::id> owner{};
    int count = 0;
};

// All registry state of the process. Its members are read and changed while the lock is held.
struct State {
    RecursiveLock lock;
    sqlite3* db = nullptr;
    std::string path;
    // The process that opened the connection; a different current process means it came across a
    // fork.
    pid_t pid = 0;
    uint64_t generation = 0; // counts database files: handles of an earlier one are stale
    int depth = 0;           // open transactions (of the thread that holds the lock)
    std::unordered_map<uintptr_t, OpenKey> handles;
    // Grows by 4 for each handle and is never set back, so a closed handle's value is not soon
    // given to another key.
    uintptr_t nextHandle = 0x10000;
    // Keyed by the full folded path from the hive, the form joinPath builds.
    std::unordered_map<std::u16string, std::shared_ptr<const VirtualKeySource>> virtualKeys;
};

State& state()
{
    static State* s = new State; // never destroyed: handles may be closed during exit
    return *s;
}

// Before a fork: wait for the registry, and close the connection so that no connection
// crosses into the child (SQLite's locks are per process).
void beforeFork()
{
    State& s = state();
    s.lock.lock();
    if (s.db && s.depth == 0) {
        sqlite3_close_v2(s.db);
        s.db = nullptr;
    }
}

// Runs in parent and child alike, as both continue with the lock that beforeFork took. A
// connection closed there is reopened by the next call that needs it.
void afterFork()
{
    state().lock.unlock();
}

void ensureRoots(sqlite3* db);

// Asked for anew at each call, so that a changed state folder is noticed by openDatabase.
std::string currentPath()
{
    return stateDir("registry") + "/registry.db";
}

// Makes sure the connection belongs to the current path and process, and otherwise opens a new
// one. The caller holds the registry's lock. On failure it throws and leaves no connection, so the
// next call tries again.
void openDatabase(State& s)
{
    if (s.depth > 0 && s.db) {
        return; // never switch files inside a transaction
    }
    static std::once_flag forkHandlers;
    // Registered before the first connection exists, so that no fork can miss one.
    std::call_once(forkHandlers, [] { pthread_atfork(beforeFork, afterFork, afterFork); });

    std::string path = currentPath();
    pid_t pid = ::getpid();
    if (s.db && s.path == path && s.pid == pid) {
        return;
    }
    if (s.db) {
        // A connection inherited from another process is only forgotten, since SQLite forbids
        // using it across a fork, even to close it.
        if (s.pid == pid) {
            sqlite3_close_v2(s.db);
        }
        s.db = nullptr;
    }
    // Another file means other rows, so the ids in existing handles lose their meaning. Reopening
    // the same file leaves the handles valid.
    if (path != s.path) {
        ++s.generation;
        s.path = path;
    }
    sqlite3* db = nullptr;
    // NOMUTEX leaves out SQLite's own locking of the connection; the registry's lock already lets
    // in one thread at a time.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // SQLite may hand out a connection object even when opening fails, and it has to be
        // released.
        sqlite3_close(db);
        throw DbError{rc};
    }
    try {
        // Set first, so that the following statements also wait for other processes.
        sqlite3_busy_timeout(db, busyTimeoutMilliseconds);
        // Foreign keys are off by default, apply to one connection and cannot be switched inside a
        // transaction, so this comes before BEGIN. Without them, deleting a key would leave its
        // subkeys and values behind.
        exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
        // Takes the write lock at once, so two processes starting together create the tables and
        // root keys one after the other.
        exec(db, "BEGIN IMMEDIATE");
        try {
            exec(db, schema);
            ensureRoots(db);
            exec(db, "COMMIT");
        } catch (...) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    // Stored only after the setup has succeeded, so a half-prepared connection is never used.
    s.db = db;
    s.pid = pid;
}

// Holds the registry's lock and the open connection for one call.
class Session {
public:
    // The guard is built before the database is opened and is released again if that throws.
    Session() : guard(state().lock) { openDatabase(state()); }
    sqlite3* db() const { return state().db; }

private:
    std::lock_guard<RecursiveLock> guard;
};

// One call's transaction: BEGIN at the outside, a savepoint inside a Transaction.
class Txn {
public:
    Txn(sqlite3* db, bool writing) : db(db), writing(writing)
    {
        State& s = state();
        nested = s.depth > 0;
        if (nested) {
            // A nested read needs no savepoint: it has nothing to undo and sees the outer
            // transaction's uncommitted changes.
            if (writing) {
                exec(db, "SAVEPOINT call");
            }
        } else {
            exec(db, writing ? "BEGIN IMMEDIATE" : "BEGIN");
        }
        // Counted only after BEGIN has succeeded; when it throws, the destructor does not run and
        // could not count down again.
        ++s.depth;
        active = true;
    }
    ~Txn()
    {
        if (active) {
            --state().depth;
            if (nested) {
                if (writing) {
                    // ROLLBACK TO undoes the changes but keeps the savepoint open; RELEASE then
                    // removes it.
                    sqlite3_exec(db, "ROLLBACK TO call; RELEASE call", nullptr, nullptr, nullptr);
                }
            } else {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            }
        }
    }
    // If the statement throws, active stays true and the destructor rolls back and lowers the
    // depth.
    void commit()
    {
        if (nested) {
            if (writing) {
                exec(db, "RELEASE call");
            }
        } else {
            exec(db, "COMMIT");
        }
        --state().depth;
        active = false;
    }

private:
    sqlite3* db;
    bool writing;
    bool nested = false;
    bool active = false;
};

// Runs one registry call: database and memory failures become error codes.
template <class F>
LSTATUS guarded(bool writing, F&& body)
{
    try {
        return body();
    } catch (const DbError& e) {
        // The order of the handlers matters: bad_alloc is also a std::exception and would
        // otherwise be reported as ERROR_CANTOPEN.
        return statusOf(e.code, writing);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::exception&) {
        return ERROR_CANTOPEN; // the state folder cannot be made
    }
}

// ---------------------------------------------------------------------------------------------
// Rows

int64_t findChild(sqlite3* db, int64_t parent, const std::u16string& name)
{
    Statement q(db, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
    q.bind(1, parent).bind(2, foldOf(name));
    return q.step() ? q.integer(0) : -1;
}

void touch(sqlite3* db, int64_t id)
{
    Statement q(db, "UPDATE keys SET written = ? WHERE id = ?");
    q.bind(1, now()).bind(2, id);
    q.step();
}

// The caller has already found that no such child exists; a duplicate would break the unique pair
// and throw. The parent's write time changes too, since it gained a subkey.
int64_t createChild(sqlite3* db, int64_t parent, const std::u16string& name)
{
    Statement q(db, "INSERT INTO keys(parent, name, fold, written) VALUES(?, ?, ?, ?)");
    q.bind(1, parent).bind(2, bytesOf(name)).bind(3, foldOf(name)).bind(4, now());
    q.step();
    touch(db, parent);
    // Still the new key's id after touch, because an UPDATE does not change the last inserted row
    // id.
    return sqlite3_last_insert_rowid(db);
}

bool keyExists(sqlite3* db, int64_t id)
{
    Statement q(db, "SELECT 1 FROM keys WHERE id = ?");
    q.bind(1, id);
    return q.step();
}

bool hasChildren(sqlite3* db, int64_t id)
{
    Statement q(db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    q.bind(1, id);
    return q.step();
}

// The names from the top row down to a predefined key. For user id 1000, CurrentUser is
// HKEY_USERS\1000, so the same key can be reached through either root.
std::vector<std::u16string> rootNames(Root root)
{
    switch (root) {
    case Root::LocalMachine:
        return {u"HKEY_LOCAL_MACHINE"};
    case Root::Users:
        return {u"HKEY_USERS"};
    case Root::CurrentUser: {
        std::string uid = std::to_string(::getuid());
        return {u"HKEY_USERS", std::u16string(uid.begin(), uid.end())};
    }
    case Root::ClassesRoot:
        return {u"HKEY_LOCAL_MACHINE", u"SOFTWARE", u"Classes"};
    case Root::None:
        break;
    }
    return {};
}

// Folded like the paths of joinPath. ClassesRoot gets the path it has below LocalMachine, so a
// virtual key is found through both routes.
std::u16string rootPath(Root root)
{
    std::u16string path;
    for (const auto& name : rootNames(root)) {
        if (!path.empty()) {
            path += u'\\';
        }
        path += foldText(name);
    }
    return path;
}

// The row of a predefined key: created when missing and `create`, else -1 when missing.
int64_t rootId(sqlite3* db, Root root, bool create)
{
    int64_t id = topId;
    for (const auto& name : rootNames(root)) {
        int64_t child = findChild(db, id, name);
        if (child < 0) {
            if (!create) {
                return -1;
            }
            child = createChild(db, id, name);
        }
        id = child;
    }
    return id;
}

void ensureRoots(sqlite3* db)
{
    for (Root r : {Root::LocalMachine, Root::Users, Root::CurrentUser, Root::ClassesRoot}) {
        rootId(db, r, true);
    }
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

// Compares rows, not handles, so a predefined key is also recognized by another route, such as
// SOFTWARE\Classes opened below HKEY_LOCAL_MACHINE. Nothing is created while looking.
bool isRootRow(sqlite3* db, int64_t id)
{
    for (Root r : {Root::LocalMachine, Root::Users, Root::CurrentUser, Root::ClassesRoot}) {
        if (rootId(db, r, false) == id) {
            return true;
        }
    }
    return false;
}

// Replaces generic rights by the registry's specific ones, so that need can compare plain bits.
// GENERIC_READ alone, 0x80000000, loses its bit to the mask and becomes KEY_READ. The two WOW64
// flags are dropped, as there is only one view of the keys.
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
    OpenKey key;
    bool isPredefined = false;
};

// Looks the handle up (under the registry's lock).
LSTATUS lookup(HKEY handle, KeyRef& out)
{
    State& s = state();
    std::lock_guard guard(s.lock);
    if (Root r = predefined(handle); r != Root::None) {
        out.isPredefined = true;
        // Predefined keys carry all rights and get their row id only in rowOf.
        out.key = OpenKey{s.generation, -1, KEY_ALL_ACCESS, r, rootPath(r), nullptr};
        return ERROR_SUCCESS;
    }
    auto it = s.handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == s.handles.end()) {
        return ERROR_INVALID_HANDLE;
    }
    out.key = it->second;
    return ERROR_SUCCESS;
}

// The row of a looked-up handle inside a call; ERROR_KEY_DELETED when it went.
LSTATUS rowOf(sqlite3* db, KeyRef& ref, bool create)
{
    if (ref.isPredefined) {
        ref.key.id = rootId(db, ref.key.root, create);
        return ERROR_SUCCESS; // a missing root reads as an empty key
    }
    if (ref.key.generation != state().generation) {
        return ERROR_INVALID_HANDLE; // a handle of another state root
    }
    return keyExists(db, ref.key.id) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Takes the lock itself, which is harmless inside a Session because the lock is recursive.
HKEY addHandle(OpenKey key)
{
    State& s = state();
    std::lock_guard guard(s.lock);
    uintptr_t value = s.nextHandle;
    s.nextHandle += 4;
    s.handles.emplace(value, std::move(key));
    return reinterpret_cast<HKEY>(value);
}

std::u16string joinPath(std::u16string base, const std::vector<std::u16string>& names)
{
    for (const auto& name : names) {
        base += u'\\';
        base += foldText(name);
    }
    return base;
}

// The virtual key at a path, and whether the path lies below one.
std::shared_ptr<const VirtualKeySource> virtualAt(const std::u16string& path, bool& below)
{
    State& s = state();
    std::lock_guard guard(s.lock);
    below = false;
    for (const auto& [vpath, source] : s.virtualKeys) {
        if (path.size() > vpath.size() && path.compare(0, vpath.size(), vpath) == 0 && path[vpath.size()] == u'\\') {
            below = true;
        }
    }
    auto it = s.virtualKeys.find(path);
    return it == s.virtualKeys.end() ? nullptr : it->second;
}

// Asks the source afresh at each call, so values are as current as the source makes them. False
// means the key does not exist at the moment. The reference must have a source.
bool virtualValues(const KeyRef& ref, std::vector<VirtualValue>& values)
{
    auto answer = (*ref.key.source)();
    if (!answer) {
        return false;
    }
    values = std::move(*answer);
    return true;
}

// Every requested right must be present, not just one of them.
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
    if (!dataSize) {
        return ERROR_SUCCESS;
    }
    auto size = static_cast<DWORD>(value.size());
    if (data) {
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

bool isText(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Converted before copyOut, so the size the caller sees counts ANSI bytes, not the stored UTF-16
// ones.
Bytes ansiData(DWORD type, Bytes data)
{
    if (!isText(type)) {
        return data;
    }
    std::string narrow = toAnsi(textOf(data));
    return Bytes(narrow.begin(), narrow.end());
}

// ---------------------------------------------------------------------------------------------
// The calls, on UTF-16 names

LSTATUS openKey(HKEY key, const std::u16string& subKey, REGSAM access, PHKEY result, bool create, LPDWORD disposition)
{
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
    if (base.key.source) {
        // A virtual key has no subkeys, so only an empty path, which reopens the key itself, can
        // succeed.
        if (!names.empty()) {
            return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        }
        std::vector<VirtualValue> values;
        if (!virtualValues(base, values)) {
            return ERROR_FILE_NOT_FOUND;
        }
        OpenKey copy = base.key;
        copy.access = effectiveAccess(access);
        *result = addHandle(std::move(copy));
        if (disposition) {
            *disposition = REG_OPENED_EXISTING_KEY;
        }
        return ERROR_SUCCESS;
    }
    OpenKey opened;
    opened.root = base.key.root;
    opened.path = joinPath(base.key.path, names);
    opened.access = effectiveAccess(access);
    bool below = false;
    // Asked before the database, so a virtual key hides a stored key at the same path. It can be
    // opened, also by a creating call, as long as its source answers.
    if (auto source = virtualAt(opened.path, below)) {
        KeyRef ref;
        ref.key.source = source;
        std::vector<VirtualValue> values;
        if (!virtualValues(ref, values)) {
            return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        }
        opened.source = std::move(source);
        {
            std::lock_guard guard(state().lock);
            opened.generation = state().generation;
        }
        *result = addHandle(std::move(opened));
        if (disposition) {
            *disposition = REG_OPENED_EXISTING_KEY;
        }
        return ERROR_SUCCESS;
    } else if (below) {
        // Nothing exists below a virtual key, and nothing can be made there.
        return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    }

    return guarded(create, [&]() -> LSTATUS {
        Session session;
        sqlite3* db = session.db();
        Txn txn(db, create);
        if (LSTATUS e = rowOf(db, base, create)) {
            return e;
        }
        int64_t id = base.key.id;
        bool created = false;
        for (const auto& name : names) {
            int64_t child = id < 0 ? -1 : findChild(db, id, name);
            if (child < 0) {
                if (!create) {
                    return ERROR_FILE_NOT_FOUND;
                }
                // The right is asked for only when a key is really missing, and only once: with A
                // present, creating A\B\C checks before making B, and C then lies in the new key.
                if (!created) {
                    if (LSTATUS e = need(base, KEY_CREATE_SUB_KEY)) {
                        return e;
                    }
                }
                child = createChild(db, id, name);
                created = true;
            }
            id = child;
        }
        if (id < 0) {
            // The predefined key itself, not yet in the database, and only opened.
            return ERROR_FILE_NOT_FOUND;
        }
        // Committed before the handle is made, so that a failed commit gives out no handle. An
        // early return above leaves no partly created path behind.
        txn.commit();
        opened.id = id;
        // Read while the Session still holds the lock, so it belongs to the file the row was found
        // in.
        opened.generation = state().generation;
        *result = addHandle(std::move(opened));
        if (disposition) {
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS createKey(HKEY key, const std::u16string* subKey, DWORD options, REGSAM access, PHKEY result,
                  LPDWORD disposition)
{
    if (!subKey || !result) {
        if (result) {
            *result = nullptr;
        }
        return ERROR_INVALID_PARAMETER;
    }
    // Keys are rows of a file and outlast the process, so a key meant to vanish is refused instead
    // of being kept.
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
        if (!virtualValues(ref, values)) {
            // The handle was opened while the source still answered, so its silence now reads as a
            // deleted key, not as a missing value.
            return ERROR_KEY_DELETED;
        }
        std::u16string wanted = foldText(name);
        for (auto& v : values) {
            if (foldText(v.name) == wanted) {
                type = v.type;
                // The list is this call's own copy, so the data can be moved out of it.
                data = std::move(v.data);
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    }
    return guarded(false, [&]() -> LSTATUS {
        Session session;
        sqlite3* db = session.db();
        Txn txn(db, false);
        if (LSTATUS e = rowOf(db, ref, false)) {
            return e;
        }
        Statement q(db, "SELECT type, data FROM vals WHERE key = ? AND fold = ?");
        // The unnamed value has an empty fold and is found in the same way.
        q.bind(1, ref.key.id).bind(2, foldOf(name));
        if (!q.step()) {
            return ERROR_FILE_NOT_FOUND;
        }
        type = static_cast<DWORD>(q.integer(0));
        data = q.blob(1);
        return ERROR_SUCCESS;
    });
}

// Creates or replaces a value. A missing predefined key is created on the way, while an ordinary
// key that has been deleted gives ERROR_KEY_DELETED.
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
    return guarded(true, [&]() -> LSTATUS {
        Session session;
        sqlite3* db = session.db();
        Txn txn(db, true);
        if (LSTATUS e = rowOf(db, ref, true)) {
            return e;
        }
        // Replacing changes type and data only: the row keeps its id, and so its place in
        // enumValue, and the name keeps its first spelling.
        Statement q(db, "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?) "
                        "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
        q.bind(1, ref.key.id).bind(2, bytesOf(name)).bind(3, foldOf(name)).bind(4, type).bind(5, data);
        q.step();
        touch(db, ref.key.id);
        txn.commit();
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
    return guarded(true, [&]() -> LSTATUS {
        Session session;
        sqlite3* db = session.db();
        Txn txn(db, true);
        if (LSTATUS e = rowOf(db, ref, false)) {
            return e;
        }
        Statement q(db, "DELETE FROM vals WHERE key = ? AND fold = ?");
        q.bind(1, ref.key.id).bind(2, foldOf(name));
        q.step();
        // Must be read before touch, whose own UPDATE would replace the count. Leaving here
        // without a commit also leaves the key's write time unchanged.
        if (sqlite3_changes(db) == 0) {
            return ERROR_FILE_NOT_FOUND;
        }
        touch(db, ref.key.id);
        txn.commit();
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
    // An empty or null path with tree empties the key but keeps it, so this also works on a
    // predefined key.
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
    // Refuses a path at or below a virtual key, before anything in the database is looked at.
    if (ref.key.source || virtualAt(path, below) || below) {
        return ERROR_ACCESS_DENIED;
    }
    return guarded(true, [&]() -> LSTATUS {
        Session session;
        sqlite3* db = session.db();
        Txn txn(db, true);
        if (LSTATUS e = rowOf(db, ref, false)) {
            return e;
        }
        int64_t id = ref.key.id;
        int64_t parent = -1;
        // The parent follows one step behind. For A\B starting at row 5, it is first 5 and then
        // the row of A, while id ends at the row of B.
        for (const auto& name : names) {
            parent = id;
            id = id < 0 ? -1 : findChild(db, id, name);
        }
        if (id < 0) {
            // A predefined key without a row has no contents, so emptying it is already done.
            return contentsOnly ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        }
        if (contentsOnly) {
            // Deleting the direct subkeys is enough, since the cascade takes all below them. Row 0
            // is left out because it is its own parent.
            Statement keys(db, "DELETE FROM keys WHERE parent = ? AND id <> ?");
            keys.bind(1, id).bind(2, topId);
            keys.step();
            Statement vals(db, "DELETE FROM vals WHERE key = ?");
            vals.bind(1, id);
            vals.step();
            touch(db, id);
        } else {
            if (isRootRow(db, id)) {
                return ERROR_ACCESS_DENIED;
            }
            if (!tree && hasChildren(db, id)) {
                return ERROR_ACCESS_DENIED;
            }
            // Without names the handle's own key is deleted, so its parent has to be read from the
            // row before that row goes.
            if (parent < 0) {
                Statement q(db, "SELECT parent FROM keys WHERE id = ?");
                q.bind(1, id);
                parent = q.step() ? q.integer(0) : -1;
            }
            // The values and any subkeys go with the row through the cascades. Open handles to
            // them stay in the table and answer ERROR_KEY_DELETED.
            Statement q(db, "DELETE FROM keys WHERE id = ?");
            q.bind(1, id);
            q.step();
            if (parent >= 0) {
                touch(db, parent);
            }
        }
        txn.commit();
        return ERROR_SUCCESS;
    });
}

LSTATUS enumKey(HKEY key, DWORD index, std::u16string& name, int64_t& written)
{
    KeyRef ref;
    if (LSTATUS e = lookup(key, KEY_ENUMERATE_SUB_KEYS, ref)) {
        return e;
    }
    if (ref.key.source) {
        return ERROR_NO_MORE_ITEMS;
    }
    return guarded(false, [&]() -> LSTATUS {
        Session session;
        sqlite3* db = session.db();
        Txn txn(db, false);
        if (LSTATUS e = rowOf(db, ref, false)) {
            return e;
        }
        // The index counts in name key order within this one call. If key 0 is deleted between two
        // calls, the former key 1 is now key 0, so a caller that deletes while listing should keep
        // asking for index 0.
        Statement q(db, "SELECT name, written FROM keys WHERE parent = ? AND id <> ? ORDER BY fold LIMIT 1 OFFSET ?");
        q.bind(1, ref.key.id).bind(2, topId).bind(3, index);
        if (!q.step()) {
            return ERROR_NO_MORE_ITEMS;
        }
        name = textOf(q.blob(0));
        written = q.integer(1);
        return ERROR_SUCCESS;
    });
}

LSTATUS enumValue(HKEY key, DWORD index, std::u16string& name, DWORD& type, Bytes& data)
{
    KeyRef ref;
    if (LSTATUS e = lookup(key, KEY_QUERY_VALUE, ref)) {
        return e;
    }
    if (ref.key.source) {
        std::vector<VirtualValue> values;
        if (!virtualValues(ref, values)) {
            return ERROR_KEY_DELETED;
        }
        if (index >= values.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        name = values[index].name;
        type = values[index].type;
        data = values[index].data;
        return ERROR_SUCCESS;
    }
    return guarded(false, [&]() -> LSTATUS {
        Session session;
        sqlite3* db = session.db();
        Txn txn(db, false);
        if (LSTATUS e = rowOf(db, ref, false)) {
            return e;
        }
        // Values come in the order they were first created, since replacing one keeps its row id.
        Statement q(db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
        q.bind(1, ref.key.id).bind(2, index);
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
template <class Char>
LSTATUS copyName(const std::basic_string<Char>& name, Char* out, LPDWORD size)
{
    if (name.size() + 1 > *size) {
        return ERROR_MORE_DATA;
    }
    std::copy(name.begin(), name.end(), out);
    out[name.size()] = Char(0);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Key classes are not stored, so each key reports an empty one. The terminator is written before
// the size is cleared, because the size tells whether there is room for it.
template <class Char>
void emptyClass(Char* keyClass, LPDWORD keyClassSize)
{
    if (keyClass && keyClassSize && *keyClassSize > 0) {
        keyClass[0] = Char(0);
    }
    if (keyClassSize) {
        *keyClassSize = 0;
    }
}

void setTime(PFILETIME out, int64_t written)
{
    if (out) {
        out->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(written) & 0xFFFFFFFFu);
        out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(written) >> 32);
    }
}

// The pointer is not used when the size is 0, so it may then be null.
Bytes dataOf(const BYTE* data, DWORD size)
{
    return size ? Bytes(data, data + size) : Bytes();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Transactions, virtual keys

Transaction::Transaction()
{
    State& s = state();
    s.lock.lock();
    begun = guarded(true, [&]() -> LSTATUS {
        openDatabase(s);
        // Inside another Transaction only a savepoint is set. Equal names do no harm, as SQLite
        // takes the most recent savepoint of that name.
        exec(s.db, s.depth > 0 ? "SAVEPOINT outer" : "BEGIN IMMEDIATE");
        ++s.depth;
        open = true;
        return ERROR_SUCCESS;
    });
    if (!open) {
        s.lock.unlock();
    }
}

Transaction::~Transaction()
{
    if (!open) {
        return;
    }
    State& s = state();
    --s.depth;
    // The depth is already lowered here, so a value above 0 means that an enclosing transaction
    // remains.
    sqlite3_exec(s.db, s.depth > 0 ? "ROLLBACK TO outer; RELEASE outer" : "ROLLBACK", nullptr, nullptr, nullptr);
    s.lock.unlock();
}

LSTATUS Transaction::commit()
{
    if (!open) {
        return begun;
    }
    State& s = state();
    LSTATUS result = guarded(true, [&]() -> LSTATUS {
        // The depth still counts this transaction: 1 means it is the outermost and is committed, 2
        // means it is released into the one around it and becomes lasting only with that one.
        exec(s.db, s.depth > 1 ? "RELEASE outer" : "COMMIT");
        return ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) {
        return result; // still open: the destructor rolls back
    }
    --s.depth;
    open = false;
    s.lock.unlock();
    return ERROR_SUCCESS;
}

// Sets or replaces the source of a virtual key; an empty source removes it. A wrong root or path
// throws instead of returning a status. Handles already open keep the source they were opened
// with.
void setVirtualKey(HKEY root, std::u16string_view path, VirtualKeySource source)
{
    Root r = predefined(root);
    if (r == Root::None) {
        throw std::invalid_argument("A virtual key lies under a predefined key");
    }
    std::vector<std::u16string> names;
    if (splitPath(path, names) != ERROR_SUCCESS || names.empty()) {
        throw std::invalid_argument("The path of a virtual key is not a key path");
    }
    std::u16string full = joinPath(rootPath(r), names);
    State& s = state();
    std::lock_guard guard(s.lock);
    if (source) {
        s.virtualKeys[full] = std::make_shared<const VirtualKeySource>(std::move(source));
    } else {
        s.virtualKeys.erase(full);
    }
}

std::string databasePath()
{
    return currentPath();
}

} // namespace registry
} // namespace platform

// ---------------------------------------------------------------------------------------------
// The Windows calls

using namespace platform;
using namespace platform::registry;

// A null or empty subkey opens the same key once more under a new handle with the rights asked for
// here. The unnamed options parameter is ignored.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    return openKey(key, wideName(subKey), access, result, false, nullptr);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    return openKey(key, ansiName(subKey), access, result, false, nullptr);
}

// The class and the security attributes are ignored. The null test is made on the pointer, because
// wideName would turn null into an empty name, which is accepted.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition)
{
    std::u16string name = wideName(subKey);
    return createKey(key, subKey ? &name : nullptr, options, access, result, disposition);
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition)
{
    std::u16string name = ansiName(subKey);
    return createKey(key, subKey ? &name : nullptr, options, access, result, disposition);
}

// Predefined keys have no table entry, so closing them does nothing and succeeds. The database is
// not touched, so closing works even when it cannot be opened.
LSTATUS RegCloseKey(HKEY key)
{
    if (predefined(key) != Root::None) {
        return ERROR_SUCCESS;
    }
    State& s = state();
    std::lock_guard guard(s.lock);
    return s.handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegFlushKey(HKEY key)
{
    KeyRef ref;
    if (LSTATUS e = lookup(key, ref)) {
        return e;
    }
    if (ref.key.source) {
        return ERROR_SUCCESS;
    }
    return guarded(true, [&]() -> LSTATUS {
        Session session;
        // A checkpoint moves committed pages from the write-ahead log into the main file. SQLite
        // refuses it during a write transaction, so inside a Transaction the call succeeds without
        // one. PASSIVE does not wait for other users.
        if (state().depth == 0) {
            exec(session.db(), "PRAGMA wal_checkpoint(PASSIVE)");
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    // Without a size there is no telling how much the buffer can hold.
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
    if (data && !dataSize) {
        return ERROR_INVALID_PARAMETER;
    }
    DWORD found = REG_NONE;
    std::vector<BYTE> value;
    if (LSTATUS e = queryValue(key, ansiName(valueName), found, value)) {
        return e;
    }
    // A caller asking for the size first gets that of the converted text, which may differ from
    // the stored size.
    return copyOut(found, ansiData(found, std::move(value)), type, data, dataSize);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize)
{
    if (!data && dataSize) {
        return ERROR_NOACCESS;
    }
    return setValue(key, wideName(valueName), type, dataOf(data, dataSize));
}

// Text is stored as UTF-16 whichever call wrote it, so both kinds of call can read it. Three bytes
// of plain ASCII with its NUL, "ab", become 6 stored bytes; other types are kept byte for byte.
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize)
{
    if (!data && dataSize) {
        return ERROR_NOACCESS;
    }
    std::vector<BYTE> value = dataOf(data, dataSize);
    if (isText(type)) {
        value = bytesOf(fromAnsi(std::string_view(reinterpret_cast<const char*>(value.data()), value.size())));
    }
    return setValue(key, ansiName(valueName), type, std::move(value));
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName)
{
    return deleteValue(key, wideName(valueName));
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName)
{
    return deleteValue(key, ansiName(valueName));
}

// Deletes only a key without subkeys. A null subkey is refused, while an empty one means the key
// of the handle.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    std::u16string name = wideName(subKey);
    return deleteKey(key, subKey ? &name : nullptr, false);
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    std::u16string name = ansiName(subKey);
    return deleteKey(key, subKey ? &name : nullptr, false);
}

// Null and empty both empty the key but keep it; a named subkey is deleted together with
// everything below it.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey)
{
    std::u16string name = wideName(subKey);
    return deleteKey(key, subKey ? &name : nullptr, true);
}

LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey)
{
    std::u16string name = ansiName(subKey);
    return deleteKey(key, subKey ? &name : nullptr, true);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPWSTR keyClass,
                      LPDWORD keyClassSize, PFILETIME lastWriteTime)
{
    if (!name || !nameSize) {
        return ERROR_INVALID_PARAMETER;
    }
    std::u16string found;
    int64_t written = 0;
    if (LSTATUS e = enumKey(key, index, found, written)) {
        return e;
    }
    // Comes before the other outputs, so they stay unchanged when the name does not fit.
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
    if (!name || !nameSize) {
        return ERROR_INVALID_PARAMETER;
    }
    std::u16string found;
    int64_t written = 0;
    if (LSTATUS e = enumKey(key, index, found, written)) {
        return e;
    }
    // The room is checked against the converted name, whose length in bytes may differ from its
    // length in UTF-16 units.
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
    if (!valueName || !valueNameSize || (data && !dataSize)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::u16string found;
    DWORD foundType = REG_NONE;
    std::vector<BYTE> value;
    if (LSTATUS e = enumValue(key, index, found, foundType, value)) {
        return e;
    }
    // The name is written before the data is checked. If the data buffer is then too small, the
    // name size already holds the name's length without the NUL, so the caller must set it again
    // before a retry.
    if (LSTATUS e = copyName(found, valueName, valueNameSize)) {
        return e;
    }
    return copyOut(foundType, value, type, data, dataSize);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize)
{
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
    // Name and data are converted separately: the name always, the data only for the text types.
    return copyOut(foundType, ansiData(foundType, std::move(value)), type, data, dataSize);
}
