#include "platform/sqlite/sqlite_registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/posix/private_files.h"

namespace veltrax::platform::sqlite {
namespace {

// Another program's transaction is waited for this long at most: the store is
// read and written on the window's thread, which must not freeze. A call that
// finds the store still busy fails, and its caller decides whether to retry.
constexpr int kBusyTimeoutMs = 20;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS registry_keys (
    root INTEGER NOT NULL,
    path TEXT NOT NULL COLLATE NOCASE,
    PRIMARY KEY (root, path)
);
CREATE TABLE IF NOT EXISTS registry_values (
    root INTEGER NOT NULL,
    path TEXT NOT NULL COLLATE NOCASE,
    name TEXT NOT NULL COLLATE NOCASE,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY (root, path, name)
);
)sql";

struct OpenedKey {
    sqlite3* db;
    std::int32_t root;
    std::string path;
};

// The handle is the pointer to its key.
OpenedKey* opened(RegKey key) {
    return reinterpret_cast<OpenedKey*>(key);  // NOLINT(performance-no-int-to-ptr)
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            m_statement = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_statement != nullptr; }
    Statement& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }
    Statement& bind(int index, const std::string& text) {
        sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, const std::vector<std::uint8_t>& blob) {
        // An empty blob must still be a blob, not NULL.
        static const std::uint8_t kEmpty = 0;
        sqlite3_bind_blob(m_statement, index, blob.empty() ? &kEmpty : blob.data(),
                          static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return ok() ? sqlite3_step(m_statement) : SQLITE_ERROR; }
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
};

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The store and its folder are the user's alone: a store found there must be
// the user's own plain file (never a link), and a new one is made 0600 before
// SQLite opens it, whose journals then take the same mode.
bool isPrivateStore(const std::string& path, bool create) {
    const auto folder = std::filesystem::path(path).parent_path().string();
    if (!posix::makePrivateFolder(folder)) {
        return false;
    }
    const auto file = posix::openPrivateFile(path, create ? O_RDWR | O_CREAT : O_RDONLY);
    if (!file) {
        return false;
    }
    ::close(*file);
    return true;
}

sqlite3* openDatabase(const std::string& path, bool create) {
    if (!isPrivateStore(path, create)) {
        return nullptr;
    }
    sqlite3* db = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return db;
}

bool keyExists(sqlite3* db, std::int32_t root, const std::string& path) {
    if (path.empty()) {
        return true;
    }
    Statement query(db, "SELECT 1 FROM registry_keys WHERE root = ?1 AND path = ?2");
    query.bind(1, root).bind(2, path);
    return query.step() == SQLITE_ROW;
}

// Records the key and every key on its path; inside the caller's transaction.
bool insertKeyPath(sqlite3* db, std::int32_t root, const std::string& path) {
    Statement insert(db, "INSERT OR IGNORE INTO registry_keys (root, path) VALUES (?1, ?2)");
    for (std::size_t at = 0;; ++at) {
        at = path.find('\\', at);
        const std::string prefix = at == std::string::npos ? path : path.substr(0, at);
        if (!prefix.empty()) {
            sqlite3_reset(insert.get());
            insert.bind(1, root).bind(2, prefix);
            if (insert.step() != SQLITE_DONE) {
                return false;
            }
        }
        if (at == std::string::npos) {
            return true;
        }
    }
}

// Runs body inside a write transaction; rolls back when it fails.
template <class Body>
bool writeTransaction(sqlite3* db, Body&& body) {
    if (!exec(db, "BEGIN IMMEDIATE")) {
        return false;
    }
    if (body() && exec(db, "COMMIT")) {
        return true;
    }
    exec(db, "ROLLBACK");
    return false;
}

RegKey handOut(sqlite3* db, std::uint32_t root, const std::string& path) {
    auto* key = new OpenedKey{db, static_cast<std::int32_t>(root),
                              path};       // NOLINT: owned by the caller until closeKey
    return reinterpret_cast<RegKey>(key);  // NOLINT
}

// Answers of SQLite that mean the file is not a usable store (as opposed to
// busy, or a passing failure).
bool isDamage(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_CANTOPEN ||
           primary == SQLITE_FORMAT || primary == SQLITE_ERROR;
}

// What is wrong with the store, when something is: nothing for a store that
// is sound or only busy.
std::optional<Failure> damage(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        return Failure{SQLITE_CANTOPEN, "it is a folder, not a file", "SQLite"};
    }
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::optional<Failure> found;
    if (code != SQLITE_OK) {
        found = Failure{code, sqlite3_errstr(code), "SQLite"};
    } else {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // The pages, then the two tables as the program reads them.
        std::string verdict;
        code = sqlite3_exec(
            db, "PRAGMA quick_check",
            [](void* out, int, char** values, char**) {
                auto& text = *static_cast<std::string*>(out);
                if (text.empty() && values[0] != nullptr) {
                    text = values[0];
                }
                return 0;
            },
            &verdict, nullptr);
        if (code == SQLITE_OK && verdict != "ok") {
            found = Failure{SQLITE_CORRUPT, "its pages are damaged: " + verdict, "SQLite"};
        }
        for (const char* probe :
             {"SELECT root, path FROM registry_keys LIMIT 1",
              "SELECT root, path, name, type, data FROM registry_values LIMIT 1"}) {
            if (code != SQLITE_OK || found) {
                break;
            }
            sqlite3_stmt* statement = nullptr;
            code = sqlite3_prepare_v2(db, probe, -1, &statement, nullptr);
            const bool missingTable =
                code != SQLITE_OK &&
                std::string_view(sqlite3_errmsg(db)).starts_with("no such table");
            if (code == SQLITE_OK) {
                const int step = sqlite3_step(statement);
                code = step == SQLITE_ROW || step == SQLITE_DONE ? SQLITE_OK : step;
            }
            sqlite3_finalize(statement);
            // A table that is not there yet is made at the first write.
            if (missingTable) {
                code = SQLITE_OK;
            }
        }
        if (!found && code != SQLITE_OK && isDamage(code)) {
            found = Failure{code, sqlite3_errmsg(db), "SQLite"};
        }
    }
    sqlite3_close(db);
    return found;
}

// "registry.sqlite3.damaged-20260105-143000", with a number added when taken.
std::string asideName(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string name = path + ".damaged-" + stamp;
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(name, ec) || std::filesystem::is_symlink(name, ec);
         ++n) {
        name = path + ".damaged-" + stamp + "-" + std::to_string(n);
    }
    return name;
}

}  // namespace

SqliteRegistry::SqliteRegistry(std::string databasePath) : m_path(std::move(databasePath)) {}

std::optional<DamagedStore> SqliteRegistry::setAsideIfDamaged() {
    std::error_code ec;
    // A link is refused at each use, not taken for damage: the user made it.
    if (!std::filesystem::exists(m_path, ec) || std::filesystem::is_symlink(m_path, ec)) {
        return std::nullopt;
    }
    auto failure = damage(m_path);
    if (!failure) {
        return std::nullopt;
    }
    DamagedStore damaged{std::move(*failure), {}};
    const std::string aside = asideName(m_path);
    if (std::rename(m_path.c_str(), aside.c_str()) != 0) {
        return damaged;
    }
    damaged.keptAs = aside;
    // Its journal belongs to it: left behind, it would be played into the fresh store.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string companion = m_path + suffix;
        if (std::filesystem::exists(companion, ec)) {
            std::rename(companion.c_str(), (aside + suffix).c_str());
        }
    }
    return damaged;
}

long SqliteRegistry::openKey(std::uint32_t root, const std::string& subKey, std::uint32_t,
                             RegKey& key) {
    if (!reg::isPredefinedRoot(root)) {
        return reg::kInvalidHandle;
    }
    std::error_code ec;
    if (!std::filesystem::exists(m_path, ec)) {
        return reg::kFileNotFound;
    }
    sqlite3* db = openDatabase(m_path, false);
    if (db == nullptr) {
        return kCannotRead;
    }
    if (!exec(db, kSchema)) {
        sqlite3_close(db);
        return kCannotRead;
    }
    if (!keyExists(db, static_cast<std::int32_t>(root), subKey)) {
        sqlite3_close(db);
        return reg::kFileNotFound;
    }
    key = handOut(db, root, subKey);
    return reg::kSuccess;
}

long SqliteRegistry::createKey(std::uint32_t root, const std::string& subKey, std::uint32_t,
                               RegKey& key) {
    if (!reg::isPredefinedRoot(root)) {
        return reg::kInvalidHandle;
    }
    sqlite3* db = openDatabase(m_path, true);
    if (db == nullptr) {
        return kCannotWrite;
    }
    const auto signedRoot = static_cast<std::int32_t>(root);
    if (!exec(db, kSchema) ||
        !writeTransaction(db, [&] { return insertKeyPath(db, signedRoot, subKey); })) {
        sqlite3_close(db);
        return kCannotWrite;
    }
    key = handOut(db, root, subKey);
    return reg::kSuccess;
}

long SqliteRegistry::queryValue(RegKey key, const std::string& name, std::uint32_t& type,
                                std::vector<std::uint8_t>& data, std::uint32_t& size) {
    OpenedKey* k = opened(key);
    Statement query(
        k->db,
        "SELECT type, data FROM registry_values WHERE root = ?1 AND path = ?2 AND name = ?3");
    query.bind(1, k->root).bind(2, k->path).bind(3, name);
    const int step = query.step();
    if (step == SQLITE_DONE) {
        return reg::kFileNotFound;
    }
    if (step != SQLITE_ROW) {
        return kCannotRead;
    }
    type = static_cast<std::uint32_t>(sqlite3_column_int64(query.get(), 0));
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(query.get(), 1));
    const auto needed = static_cast<std::uint32_t>(sqlite3_column_bytes(query.get(), 1));
    if (needed > size || needed > data.size()) {
        size = needed;
        return reg::kMoreData;
    }
    std::copy(bytes, bytes + needed, data.begin());
    size = needed;
    return reg::kSuccess;
}

long SqliteRegistry::setValue(RegKey key, const std::string& name, std::uint32_t type,
                              const std::vector<std::uint8_t>& data) {
    OpenedKey* k = opened(key);
    const bool written = writeTransaction(k->db, [&] {
        // The key may have been removed by another program since it was opened.
        if (!insertKeyPath(k->db, k->root, k->path)) {
            return false;
        }
        Statement upsert(k->db,
                         "INSERT INTO registry_values (root, path, name, type, data) "
                         "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (root, path, name) "
                         "DO UPDATE SET type = excluded.type, data = excluded.data");
        upsert.bind(1, k->root).bind(2, k->path).bind(3, name).bind(4, type).bind(5, data);
        return upsert.step() == SQLITE_DONE;
    });
    return written ? reg::kSuccess : kCannotWrite;
}

long SqliteRegistry::deleteValue(RegKey key, const std::string& name) {
    OpenedKey* k = opened(key);
    int changes = 0;
    const bool done = writeTransaction(k->db, [&] {
        Statement remove(k->db,
                         "DELETE FROM registry_values WHERE root = ?1 AND path = ?2 AND name = ?3");
        remove.bind(1, k->root).bind(2, k->path).bind(3, name);
        if (remove.step() != SQLITE_DONE) {
            return false;
        }
        changes = sqlite3_changes(k->db);
        return true;
    });
    if (!done) {
        return kCannotWrite;
    }
    return changes == 0 ? reg::kFileNotFound : reg::kSuccess;
}

long SqliteRegistry::closeKey(RegKey key) {
    std::unique_ptr<OpenedKey> k(opened(key));
    sqlite3_close(k->db);
    return reg::kSuccess;
}

long SqliteRegistry::listValues(RegKey key, std::vector<StoredValue>& values) {
    OpenedKey* k = opened(key);
    Statement query(k->db,
                    "SELECT name, type, data FROM registry_values WHERE root = ?1 AND path = ?2 "
                    "ORDER BY name");
    query.bind(1, k->root).bind(2, k->path);
    int step = 0;
    while ((step = query.step()) == SQLITE_ROW) {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(query.get(), 2));
        const int length = sqlite3_column_bytes(query.get(), 2);
        values.push_back(
            {reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0)),  // NOLINT
             static_cast<std::uint32_t>(sqlite3_column_int64(query.get(), 1)),
             std::vector<std::uint8_t>(bytes, bytes + length)});
    }
    return step == SQLITE_DONE ? reg::kSuccess : kCannotRead;
}

}  // namespace veltrax::platform::sqlite
