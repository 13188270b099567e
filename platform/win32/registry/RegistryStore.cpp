#include "win32/registry/RegistryStore.h"

#include "win32/process/DebugOutput.h"
#include "win32/process/Root.h"
#include "win32/process/SetUp.h"
#include "win32/sync/Lock.h"
#include "win32/text/NameCase.h"
#include "win32/text/Utf8.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace platform::registry {

namespace {

constexpr int busyTimeoutMilliseconds = 10000;

// The version of the fold (the name-case table of win32/text/NameCase.h) rows are written with.
// Databases from before it carry 0. Raise it whenever the table changes.
constexpr int64_t foldVersion = 1;

} // namespace

// ---------------------------------------------------------------------------------------------
// Names

// The form names are compared by: their name key, big-endian (so that byte order is unit order).
Bytes foldOf(std::u16string_view name)
{
    Bytes out;
    out.reserve(name.size() * 2);
    for (char16_t u : nameKey(name)) {
        out.push_back(static_cast<BYTE>(u >> 8));
        out.push_back(static_cast<BYTE>(u & 0xFF));
    }
    return out;
}

Bytes bytesOf(std::u16string_view text)
{
    Bytes out(text.size() * 2);
    if (!text.empty()) {
        std::memcpy(out.data(), text.data(), out.size());
    }
    return out;
}

std::u16string textOf(const Bytes& bytes)
{
    std::u16string out(bytes.size() / 2, u'\0');
    if (!out.empty()) {
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
    }
    return out;
}

int64_t now()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100 + 116444736000000000LL;
}

// ---------------------------------------------------------------------------------------------
// Statements

namespace {

// What a failure of SQLite says about the database file, by its primary result code: each row
// is said once a process, on the error stream and the debug output, as "<program>: the registry
// database <file> <what> (<SQLite's text>)<advice>", where "@" in the advice stands for the
// file and "%" for what registers everything (win32/process/SetUp.h). The file itself is never touched
// (replacing a damaged one would lose every registration and setting in it without a word). Codes of no row (busy, a constraint) are the call's own.
struct DatabaseProblem {
    int codes[2];
    const char* what;
    const char* advice;
};
constexpr const char* checkRights = ". Check that this user may read and write it and its folder, then try again.";
constexpr DatabaseProblem databaseProblems[] = {
    {{SQLITE_CANTOPEN, SQLITE_CANTOPEN}, "cannot be opened", checkRights},
    {{SQLITE_PERM, SQLITE_PERM}, "cannot be written", checkRights},
    {{SQLITE_CORRUPT, SQLITE_NOTADB},
     "cannot be read",
     "; it was left as it is. Move it aside (mv \"@\" \"@.damaged\") and register again (%; what it held is "
     "lost), or put back a copy of it."},
    {{SQLITE_READONLY, SQLITE_READONLY},
     "cannot be written",
     ": it, its folder or the file system they are on is read-only, so nothing can be registered or "
     "saved. Make them writable for this user (a file system mounted read-only: mount -o remount,rw), "
     "then try again."},
    {{SQLITE_FULL, SQLITE_FULL},
     "cannot be written",
     ": the file system it is on is full, so nothing can be registered or saved. Free some space on it, "
     "then try again."},
    {{SQLITE_IOERR, SQLITE_IOERR},
     "cannot be read or written",
     ". The disk or its file system failed: check it (the kernel's log, dmesg, says more), then try "
     "again."},
};

void reportDatabaseProblem(int code)
{
    const int primary = code & 0xFF;
    const auto* row =
        std::find_if(std::begin(databaseProblems), std::end(databaseProblems),
                     [&](const DatabaseProblem& p) { return p.codes[0] == primary || p.codes[1] == primary; });
    if (row == std::end(databaseProblems)) {
        return;
    }
    static platform::Lock lock{"the reported database problems' lock"};
    static std::set<const DatabaseProblem*> reported;
    platform::LockGuard guard(lock);
    if (!reported.insert(row).second) {
        return;
    }
    std::string path;
    try {
        path = currentPath();
    } catch (const std::exception& e) {
        path = std::string("(") + e.what() + ")";
    }
    std::string line = std::string(program_invocation_short_name) + ": the registry database " + path + " " +
                       row->what + " (" + sqlite3_errstr(code) + ")";
    for (const char* c = row->advice; *c != '\0'; ++c) {
        line += *c == '@' ? path : *c == '%' ? registersEverythingText() : std::string(1, *c);
    }
    line += "\n";
    debugOutput(line);
    std::fputs(line.c_str(), stderr);
}

} // namespace

LSTATUS statusOf(int code, bool writing)
{
    reportDatabaseProblem(code);
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    default: return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
    }
}

namespace {

void check(int rc)
{
    if (rc != SQLITE_OK) {
        throw DbError{rc};
    }
}

} // namespace

Statement::Statement(sqlite3* db, const char* sql)
{
    check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr));
}

Statement::~Statement()
{
    sqlite3_finalize(stmt);
}

Statement& Statement::bind(int index, int64_t value)
{
    check(sqlite3_bind_int64(stmt, index, value));
    return *this;
}

Statement& Statement::bind(int index, const Bytes& value)
{
    check(value.empty()
              ? sqlite3_bind_zeroblob(stmt, index, 0)
              : sqlite3_bind_blob(stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
}

bool Statement::step()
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

int64_t Statement::integer(int column)
{
    return sqlite3_column_int64(stmt, column);
}

Bytes Statement::blob(int column)
{
    auto* data = static_cast<const BYTE*>(sqlite3_column_blob(stmt, column));
    int size = sqlite3_column_bytes(stmt, column);
    return data ? Bytes(data, data + size) : Bytes();
}

void exec(sqlite3* db, const char* sql)
{
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// ---------------------------------------------------------------------------------------------
// Rows

std::vector<std::u16string> rootNames(Root root)
{
    switch (root) {
    case Root::LocalMachine: return {u"HKEY_LOCAL_MACHINE"};
    case Root::Users: return {u"HKEY_USERS"};
    case Root::CurrentUser: {
        std::string uid = std::to_string(::getuid());
        return {u"HKEY_USERS", std::u16string(uid.begin(), uid.end())};
    }
    case Root::ClassesRoot: return {u"HKEY_LOCAL_MACHINE", u"SOFTWARE", u"Classes"};
    case Root::None: break;
    }
    return {};
}

int64_t findChild(sqlite3* db, int64_t parent, std::u16string_view name)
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

int64_t createChild(sqlite3* db, int64_t parent, std::u16string_view name)
{
    Statement q(db, "INSERT INTO keys(parent, name, fold, written) VALUES(?, ?, ?, ?)");
    q.bind(1, parent).bind(2, bytesOf(name)).bind(3, foldOf(name)).bind(4, now());
    q.step();
    touch(db, parent);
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

namespace {

constexpr Root allRoots[] = {Root::LocalMachine, Root::Users, Root::CurrentUser, Root::ClassesRoot};

void ensureRoots(sqlite3* db)
{
    for (Root r : allRoots) {
        rootId(db, r, true);
    }
}

} // namespace

bool isRootRow(sqlite3* db, int64_t id)
{
    for (Root r : allRoots) {
        if (rootId(db, r, false) == id) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Opening a database

namespace {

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

// The SQL of one table's names, for folding them again.
struct NameTable {
    const char16_t* what; // for reports
    const char* select;   // id, owner, name, fold of every row, oldest first
    const char* park;     // fold := ?2 where id = ?1
    const char* rename;   // name := ?2, fold := ?3 where id = ?1
    size_t maxLength;
};

const NameTable keyNames{u"key", "SELECT id, parent, name, fold FROM keys WHERE id <> 0 ORDER BY id",
                         "UPDATE keys SET fold = ?2 WHERE id = ?1",
                         "UPDATE keys SET name = ?2, fold = ?3 WHERE id = ?1", maxKeyNameLength};
const NameTable valueNames{u"value", "SELECT id, key, name, fold FROM vals ORDER BY id",
                           "UPDATE vals SET fold = ?2 WHERE id = ?1",
                           "UPDATE vals SET name = ?2, fold = ?3 WHERE id = ?1", maxValueNameLength};

// name + " (n)", the name cut (never inside a surrogate pair) so that the whole fits maxLength.
std::u16string numberedName(const std::u16string& name, int n, size_t maxLength)
{
    const std::string digits = " (" + std::to_string(n) + ")";
    const std::u16string suffix(digits.begin(), digits.end());
    size_t keep = std::min(name.size(), maxLength - suffix.size());
    if (keep > 0 && keep < name.size() && name[keep - 1] >= 0xD800 && name[keep - 1] <= 0xDBFF) {
        --keep;
    }
    return name.substr(0, keep) + suffix;
}

// Folds every name of the table again; answers a line for each name it had to change.
std::vector<std::u16string> foldAgain(sqlite3* db, const NameTable& table)
{
    struct Row {
        int64_t id;
        int64_t owner;
        std::u16string name;
        Bytes oldFold;
        Bytes fold;
        bool renamed = false;
    };
    std::vector<Row> rows;
    {
        Statement q(db, table.select);
        while (q.step()) {
            std::u16string name = textOf(q.blob(2));
            Bytes fold = foldOf(name);
            rows.push_back(Row{q.integer(0), q.integer(1), std::move(name), q.blob(3), std::move(fold)});
        }
    }
    // The oldest row of a name keeps it; each later one takes the first free numbered name.
    std::set<std::pair<int64_t, Bytes>> taken;
    for (Row& row : rows) {
        row.renamed = !taken.emplace(row.owner, row.fold).second;
    }
    std::vector<std::u16string> reports;
    for (Row& row : rows) {
        if (!row.renamed) {
            continue;
        }
        std::u16string name;
        for (int n = 2;; ++n) {
            name = numberedName(row.name, n, table.maxLength);
            row.fold = foldOf(name);
            if (taken.emplace(row.owner, row.fold).second) {
                break;
            }
        }
        reports.push_back(u"Registry: the " + std::u16string(table.what) + u" \"" + row.name + u"\" is now named \"" +
                          name + u"\": its name is the same as an older one's without regard to case\n");
        row.name = std::move(name);
    }
    // First every changing row moves to a fold no name has (an odd number of bytes), so that
    // no step breaks the uniqueness of the folds; then each takes its new one.
    for (const Row& row : rows) {
        if (row.renamed || row.fold != row.oldFold) {
            Bytes parked(1 + sizeof row.id, 0xFF);
            std::memcpy(parked.data() + 1, &row.id, sizeof row.id);
            Statement park(db, table.park);
            park.bind(1, row.id).bind(2, parked);
            park.step();
        }
    }
    for (const Row& row : rows) {
        if (row.renamed || row.fold != row.oldFold) {
            Statement rename(db, table.rename);
            rename.bind(1, row.id).bind(2, bytesOf(row.name)).bind(3, row.fold);
            rename.step();
        }
    }
    return reports;
}

int64_t userVersion(sqlite3* db)
{
    Statement q(db, "PRAGMA user_version");
    return q.step() ? q.integer(0) : 0;
}

// Brings a database written with an earlier fold to the current one (inside the opening's
// transaction); answers the reports of renamed names.
std::vector<std::u16string> upgrade(sqlite3* db)
{
    const int64_t version = userVersion(db);
    if (version > foldVersion) {
        throw DbError{SQLITE_CANTOPEN};
    }
    std::vector<std::u16string> reports;
    if (version < foldVersion) {
        reports = foldAgain(db, keyNames);
        for (auto& line : foldAgain(db, valueNames)) {
            reports.push_back(std::move(line));
        }
        exec(db, ("PRAGMA user_version = " + std::to_string(foldVersion)).c_str());
    }
    return reports;
}

// Before a fork: wait for the registry, and close the connection so that no connection
// crosses into the child (SQLite's locks are per process). The lock is held from this handler
// to afterFork's, in the parent and in the child: a pair the analysis cannot see.
void beforeFork() ZELK_NO_THREAD_SAFETY_ANALYSIS
{
    Store& s = store();
    s.lock.lock();
    if (s.db && s.depth == 0) {
        sqlite3_close_v2(s.db);
        s.db = nullptr;
    }
}

void afterFork() ZELK_NO_THREAD_SAFETY_ANALYSIS // lets go what beforeFork took
{
    store().lock.unlock();
}

} // namespace

Store& store()
{
    static Store* s = new Store; // never destroyed: handles may be closed during exit
    return *s;
}

std::string currentPath()
{
    return stateDir("registry") + "/registry.db";
}

void openDatabase(Store& s)
{
    s.lock.assertHeld();
    if (s.depth > 0 && s.db) {
        return; // never switch files inside a transaction
    }
    static std::once_flag forkHandlers;
    std::call_once(forkHandlers, [] { pthread_atfork(beforeFork, afterFork, afterFork); });

    std::string path = currentPath();
    pid_t pid = ::getpid();
    if (s.db && s.path == path && s.pid == pid) {
        return;
    }
    if (s.db) {
        if (s.pid == pid) {
            sqlite3_close_v2(s.db);
        }
        s.db = nullptr;
    }
    if (path != s.path) {
        ++s.generation;
        s.path = path;
    }
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        throw DbError{rc};
    }
    std::vector<std::u16string> reports;
    // Processes opening a new file at the same moment: switching its journal answers busy at once,
    // without waiting in the busy handler. The set-up is tried again until the same limit.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMilliseconds);
    for (;;) {
        try {
            sqlite3_busy_timeout(db, busyTimeoutMilliseconds);
            exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
            exec(db, "BEGIN IMMEDIATE");
            try {
                exec(db, schema);
                reports = upgrade(db);
                ensureRoots(db);
                exec(db, "COMMIT");
            } catch (...) {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
            break;
        } catch (const DbError& error) {
            if ((error.code & 0xFF) == SQLITE_BUSY && std::chrono::steady_clock::now() < giveUp) {
                reports.clear();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            sqlite3_close(db);
            throw;
        } catch (...) {
            sqlite3_close(db);
            throw;
        }
    }
    s.db = db;
    s.pid = pid;
    for (const auto& line : reports) {
        debugOutput(line);
        std::fputs(toUtf8(line).c_str(), stderr);
    }
}

// The lock is held by the member guard, which the analysis does not follow into the object.
Session::Session() ZELK_NO_THREAD_SAFETY_ANALYSIS : guard(store().lock)
{
    openDatabase(store());
}

Session::~Session() ZELK_NO_THREAD_SAFETY_ANALYSIS {} // the member guard lets the lock go

Txn::Txn(sqlite3* db, bool writing) : db(db), writing(writing)
{
    Store& s = store();
    s.lock.assertHeld();
    nested = s.depth > 0;
    if (nested) {
        if (writing) {
            exec(db, "SAVEPOINT call");
        }
    } else {
        exec(db, writing ? "BEGIN IMMEDIATE" : "BEGIN");
    }
    ++s.depth;
    active = true;
}

Txn::~Txn()
{
    if (active) {
        store().lock.assertHeld();
        --store().depth;
        if (nested) {
            if (writing) {
                sqlite3_exec(db, "ROLLBACK TO call; RELEASE call", nullptr, nullptr, nullptr);
            }
        } else {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
}

void Txn::commit()
{
    if (nested) {
        if (writing) {
            exec(db, "RELEASE call");
        }
    } else {
        exec(db, "COMMIT");
    }
    store().lock.assertHeld(); // a call's transaction lives inside its Session
    --store().depth;
    active = false;
}

// ---------------------------------------------------------------------------------------------
// Transactions of the caller

// A Transaction holds the registry's lock from its begin to its commit or its end, when it
// began: a hold across calls on one object that the analysis cannot follow.
Transaction::Transaction() ZELK_NO_THREAD_SAFETY_ANALYSIS
{
    Store& s = store();
    s.lock.lock();
    begun = guarded(true, [&]() -> LSTATUS {
        s.lock.assertHeld();
        openDatabase(s);
        exec(s.db, s.depth > 0 ? "SAVEPOINT outer" : "BEGIN IMMEDIATE");
        ++s.depth;
        open = true;
        return ERROR_SUCCESS;
    });
    if (!open) {
        s.lock.unlock();
    }
}

Transaction::~Transaction() ZELK_NO_THREAD_SAFETY_ANALYSIS // see the constructor
{
    if (!open) {
        return;
    }
    Store& s = store();
    --s.depth;
    sqlite3_exec(s.db, s.depth > 0 ? "ROLLBACK TO outer; RELEASE outer" : "ROLLBACK", nullptr, nullptr, nullptr);
    s.lock.unlock();
}

LSTATUS Transaction::commit() ZELK_NO_THREAD_SAFETY_ANALYSIS // see the constructor
{
    if (!open) {
        return begun;
    }
    Store& s = store();
    LSTATUS result = guarded(true, [&]() -> LSTATUS {
        s.lock.assertHeld();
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

std::string databasePath()
{
    return currentPath();
}

} // namespace platform::registry
