#include "server/storage/sqlite_database.h"

#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <system_error>

namespace server::storage {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& reason) {
    throw std::runtime_error("cannot open database " + path.string() + ": " + reason);
}

}  // namespace

SqliteDatabase::SqliteDatabase(const std::filesystem::path& path) : path_(path) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) fail(path, "cannot create its directory: " + ec.message());
    }
    const int rc = sqlite3_open_v2(
        path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    if (rc != SQLITE_OK) {
        const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        fail(path, reason);
    }
    // WAL lets readers go on while a writer commits, and the journal mode is what first
    // touches the file: a path that cannot be written to fails here, at start-up, rather than
    // at the first client's update.
    char* error = nullptr;
    if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr,
                     &error) != SQLITE_OK) {
        const std::string reason = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        sqlite3_close(db_);
        db_ = nullptr;
        fail(path, reason);
    }
}

SqliteDatabase::~SqliteDatabase() {
    sqlite3_close(db_);
}

}  // namespace server::storage
