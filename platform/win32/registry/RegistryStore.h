// The registry's store (private to the registry): one SQLite database of keys and values under
// the state root, the registry's lock, and the connection and transaction of each call.
//
// Tables: keys(id, parent, name, fold, written) and vals(id, key, name, fold, type, data).
// A name is kept as its UTF-16 units; its fold is its name key (win32/text/NameCase.h) as
// big-endian units, unique among the keys of a parent and the values of a key. Row 0 is the
// top; the hives are its children.
//
// The database's user_version is the version of the fold its rows were written with. Opening
// a database of an earlier fold folds every name again, in one transaction with the opening.
// Where two names of one parent became the same name, the one written first keeps its name and
// each later one is renamed "<name> (2)", "<name> (3)", ... (cut to the longest name allowed),
// so no key or value is lost; each rename is reported on the debugger output and the standard
// error stream. A database of a later fold than this program knows is not opened
// (ERROR_CANTOPEN), so that no name is looked up or written by the wrong rule.
#pragma once

#include "win32/registry/Registry.h"
#include "win32/sync/Lock.h"

#include <sqlite3.h>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::registry {

using Bytes = std::vector<BYTE>;

constexpr size_t maxKeyNameLength = 255;
constexpr size_t maxValueNameLength = 16383;

// The fold a name is stored and compared by.
Bytes foldOf(std::u16string_view name);
// A name's units as stored, and back.
Bytes bytesOf(std::u16string_view text);
std::u16string textOf(const Bytes& bytes);
// The time now as FILETIME ticks.
int64_t now();

// ---------------------------------------------------------------------------------------------
// Statements

// A failed SQLite call; guarded() turns it into the registry's error code.
struct DbError {
    int code;
};

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, int64_t value);
    // A zero-length blob, never NULL.
    Statement& bind(int index, const Bytes& value);
    // True for a row, false when done.
    bool step();
    int64_t integer(int column);
    Bytes blob(int column);

private:
    sqlite3_stmt* stmt = nullptr;
};

void exec(sqlite3* db, const char* sql);

// ---------------------------------------------------------------------------------------------
// The process's registry state

// The registry's lock survives a fork: the forking thread, which holds it across the fork, is
// the same thread in the child and releases it there.
struct Store {
    RecursiveLock lock{"the registry's lock"};
    sqlite3* db ZELK_GUARDED_BY(lock) = nullptr;
    std::string path ZELK_GUARDED_BY(lock);
    pid_t pid ZELK_GUARDED_BY(lock) = 0;
    uint64_t generation ZELK_GUARDED_BY(lock) = 0; // counts database files: handles of an earlier one are stale
    int depth ZELK_GUARDED_BY(lock) = 0;           // open transactions (of the thread that holds the lock)
};

Store& store();

// Opens the database of the current state root when the connection is not open on it (never
// inside a transaction).
void openDatabase(Store& s) ZELK_REQUIRES(s.lock);

// The database's path for the current state root.
std::string currentPath();

// Holds the registry's lock and the open connection for one call.
class ZELK_SCOPED_CAPABILITY Session {
public:
    Session() ZELK_ACQUIRE(store().lock);
    ~Session() ZELK_RELEASE();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    sqlite3* db() const ZELK_REQUIRES(store().lock) { return store().db; }

private:
    LockGuard<RecursiveLock> guard;
};

// One call's transaction: BEGIN at the outside, a savepoint inside a Transaction.
class Txn {
public:
    Txn(sqlite3* db, bool writing);
    ~Txn();
    Txn(const Txn&) = delete;
    Txn& operator=(const Txn&) = delete;
    void commit();

private:
    sqlite3* db;
    bool writing;
    bool nested = false;
    bool active = false;
};

LSTATUS statusOf(int code, bool writing);

// Runs one registry call: database and memory failures become error codes.
template<class F>
LSTATUS guarded(bool writing, F&& body)
{
    try {
        return body();
    } catch (const DbError& e) {
        return statusOf(e.code, writing);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::exception&) {
        return ERROR_CANTOPEN; // the state folder cannot be made
    }
}

// ---------------------------------------------------------------------------------------------
// Rows

// Row 0 is the top; the hives are its children.
constexpr int64_t topId = 0;

enum class Root { None, LocalMachine, Users, CurrentUser, ClassesRoot };

// The names of a predefined key's path from the top.
std::vector<std::u16string> rootNames(Root root);
// The row of a predefined key: created when missing and `create`, else -1 when missing.
int64_t rootId(sqlite3* db, Root root, bool create);
bool isRootRow(sqlite3* db, int64_t id);

// The subkey of that name, or -1.
int64_t findChild(sqlite3* db, int64_t parent, std::u16string_view name);
int64_t createChild(sqlite3* db, int64_t parent, std::u16string_view name);
// Sets the key's last write time to now.
void touch(sqlite3* db, int64_t id);
bool keyExists(sqlite3* db, int64_t id);
bool hasChildren(sqlite3* db, int64_t id);

} // namespace platform::registry
