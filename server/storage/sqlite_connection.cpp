#include "server/storage/sqlite_connection.h"

#include <sqlite3.h>
#include <string>
#include <system_error>

#include "server/storage/picture_store.h"

namespace server::storage {

namespace {

// Another process may hold the write lock for a commit of large pictures; waiting is better
// than failing the client's request.
constexpr int kBusyTimeoutMs = 10'000;

// As much of the file as SQLite maps at most on this platform (its SQLITE_MAX_MMAP_SIZE).
constexpr std::int64_t kMmapSize = 0x7fff0000;
constexpr std::int64_t kWalSizeLimit = 64 << 20;

[[noreturn]] void failToOpen(const std::filesystem::path& path, const std::string& reason) {
    throw StorageError("cannot open database " + path.string() + ": " + reason);
}

}  // namespace

SqliteConnection::SqliteConnection(const std::filesystem::path& path) : path_(path) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) failToOpen(path, "cannot create its directory: " + ec.message());
    }
    const int rc =
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        failToOpen(path, reason);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // WAL lets readers go on while a writer commits, and the journal mode is what first
    // touches the file: a path that cannot be written to fails here, at start-up, rather than
    // at the first client's update.
    //
    // Reads go through a memory map of the file: a picture spans hundreds of pages, and read
    // one system call at a time they cost several times what copying them does. An update of
    // many pictures leaves a WAL of their size behind; it is cut back once it has been
    // checkpointed.
    const std::string settings =
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
        "PRAGMA mmap_size=" +
        std::to_string(kMmapSize) + "; " +
        "PRAGMA journal_size_limit=" + std::to_string(kWalSizeLimit) + ";";
    char* error = nullptr;
    if (sqlite3_exec(db_, settings.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string reason = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        sqlite3_close(db_);
        db_ = nullptr;
        failToOpen(path, reason);
    }
}

SqliteConnection::~SqliteConnection() {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
}

void SqliteConnection::execute(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
}

bool SqliteConnection::inTransaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

sqlite3_stmt* SqliteConnection::statement(const std::string& sql) {
    const auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size() + 1),
                           SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        fail(sql);
    }
    statements_.emplace(sql, statement);
    return statement;
}

void SqliteConnection::fail(std::string_view what) const {
    throw StorageError(std::string(what) + ": " + sqlite3_errmsg(db_));
}

SqliteQuery::SqliteQuery(SqliteConnection& connection, const std::string& sql)
    : connection_(connection), statement_(connection.statement(sql)) {}

SqliteQuery::~SqliteQuery() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

void SqliteQuery::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) connection_.fail("bind");
}

void SqliteQuery::bindNull(int index) {
    if (sqlite3_bind_null(statement_, index) != SQLITE_OK) connection_.fail("bind");
}

void SqliteQuery::bindBlob(int index, std::string_view bytes) {
    // A null pointer would bind NULL, and an empty view may have one.
    const int rc = bytes.empty() ? sqlite3_bind_zeroblob(statement_, index, 0)
                                 : sqlite3_bind_blob64(statement_, index, bytes.data(),
                                                       bytes.size(), SQLITE_STATIC);
    if (rc != SQLITE_OK) connection_.fail("bind");
}

bool SqliteQuery::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    connection_.fail(sqlite3_sql(statement_));
}

int SqliteQuery::stepCode() {
    return sqlite3_step(statement_);
}

std::string SqliteQuery::message() const {
    return sqlite3_errmsg(connection_.handle());
}

bool SqliteQuery::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t SqliteQuery::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::string SqliteQuery::text(int column) const {
    const auto* p = sqlite3_column_text(statement_, column);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
             : std::string();
}

}  // namespace server::storage
