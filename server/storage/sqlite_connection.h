#pragma once
// An open SQLite database file in WAL mode.
//
// Owns its connection; not copyable. Opening creates the file, and its directory, when missing.

#include <filesystem>

struct sqlite3;

namespace server::storage {

class SqliteDatabase {
  public:
    // Throws std::runtime_error naming the path and SQLite's reason when it cannot be opened.
    explicit SqliteDatabase(const std::filesystem::path& path);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    sqlite3* handle() const { return db_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
};

}  // namespace server::storage
