#pragma once
// One connection to an SQLite database file, in WAL mode with synchronous=FULL: a commit is on
// disk before it returns, and a crash at any moment leaves each transaction whole or absent.
//
// Owns its handle and the statements prepared on it; not copyable. Opened without SQLite's own
// locking, so it must be used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace server::storage {

class SqliteConnection {
  public:
    // Opens the file, creating it and its directory when missing. Throws StorageError naming
    // the path and SQLite's reason when it cannot be opened and written.
    explicit SqliteConnection(const std::filesystem::path& path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    sqlite3* handle() const { return db_; }
    const std::filesystem::path& path() const { return path_; }

    // Runs `sql`, statements without parameters. Throws StorageError.
    void execute(const char* sql);
    // Whether a transaction is open.
    bool inTransaction() const;

    // The statement for `sql`, prepared at its first use and kept for the connection's life.
    // Throws StorageError.
    sqlite3_stmt* statement(const std::string& sql);

    // Throws StorageError: `what`, then SQLite's message for the last failure.
    [[noreturn]] void fail(std::string_view what) const;

  private:
    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// One use of a kept statement: bound, stepped, read, and reset with its bindings cleared when
// it goes, so that no borrowed bytes stay bound.
class SqliteQuery {
  public:
    SqliteQuery(SqliteConnection& connection, const std::string& sql);
    ~SqliteQuery();
    SqliteQuery(const SqliteQuery&) = delete;
    SqliteQuery& operator=(const SqliteQuery&) = delete;

    // Parameters count from 1.
    void bind(int index, std::int64_t value);
    void bindNull(int index);
    // Bound without a copy: `bytes` must outlive the query. Empty bytes are an empty blob,
    // not NULL.
    void bindBlob(int index, std::string_view bytes);

    // One step: true when it yields a row, false when it is done. Throws StorageError.
    bool step();
    // One step, answering SQLite's extended result code, for callers that tell failures
    // apart; the message of a failure is in message().
    int stepCode();
    std::string message() const;

    // Columns count from 0.
    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    std::string text(int column) const;

  private:
    SqliteConnection& connection_;
    sqlite3_stmt* statement_;
};

}  // namespace server::storage
