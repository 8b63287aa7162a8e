#pragma once
// The picture table in an SQLite file (server/storage/picture_store.h states the contract).
//
// Connections come from a small pool: each snapshot and each update has one to itself, so that
// reads run side by side with each other and with an update, as WAL allows. Updates of this
// server take their turn on a mutex before they begin their transaction, so they never
// contend inside SQLite; another process's update is waited for up to a busy timeout.
//
// Pictures are read with SQLite's incremental blob I/O, straight from the database pages into
// the caller's buffer. The table must therefore be an ordinary rowid table, as every table
// with an INTEGER PRIMARY KEY is.

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "server/storage/connection_pool.h"
#include "server/storage/picture_store.h"
#include "server/storage/sqlite_connection.h"

namespace server::storage {

class SqlitePictureStore : public PictureStore {
  public:
    // Opens the file, made with its directory when missing, and makes the table when the
    // file has none. Throws StorageError, also when the table lacks either column.
    explicit SqlitePictureStore(const std::filesystem::path& path);
    ~SqlitePictureStore() override;

    const ColumnNames& columns() const override { return columns_; }
    std::unique_ptr<PictureSnapshot> snapshot() override;
    std::int64_t insertWithNextKey(std::string_view picture) override;

  protected:
    std::unique_ptr<Update> beginUpdate() override;

  private:
    class Lease;
    class Snapshot;
    class Writer;
    struct Statements;

    std::unique_ptr<SqliteConnection> take();
    void give(std::unique_ptr<SqliteConnection> connection);

    const std::filesystem::path path_;
    ColumnNames columns_;
    bool keyIsRowid_ = false;  // the key column is the rowid, and locates rows by itself
    std::unique_ptr<const Statements> sql_;
    ConnectionPool<SqliteConnection> pool_;
    std::mutex writerMutex_;
};

}  // namespace server::storage
