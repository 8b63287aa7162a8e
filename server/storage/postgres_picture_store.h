#pragma once
// The picture table in a PostgreSQL database (server/storage/picture_store.h states the
// contract), for many application servers over one database. Made when missing as
//
//   CREATE TABLE pictures ("Primary_key" integer PRIMARY KEY, "Picture" bytea)
//
// in the first schema of the connection's search_path; an existing table may have any integer
// type for its key (smallint, integer, bigint) but must keep its pictures in a bytea column.
//
// Connections come from a small pool: each snapshot and each update has one to itself. A
// snapshot is a REPEATABLE READ, READ ONLY transaction: it sees the table as it was at its
// first read and never waits for an update. A listing with a limit goes a page at a time by
// key, asking for the next page as soon as one is in, so that the database finds it while the
// caller works through this one: two pages of memory at most. A whole listing (keys of 32 bits,
// a database that scans ranges of blocks) reads the table in its stored order instead, a range of
// blocks a statement, keeps eight bytes a row, and sorts them by key. A picture is fetched when it
// is read.
//
// An update is one transaction at the connection's default isolation level (PostgreSQL's own
// default is READ COMMITTED; a connection string may ask for another, e.g. with
// "options=-c default_transaction_isolation=serializable"). Each change runs under a savepoint,
// so that a change the database refuses leaves the rest of the update going. Every change
// finds its row by key and compares the original picture in the same statement, so that under
// READ COMMITTED a row another server changed in the meantime is re-read before it is judged.
// An update that the database ends for a conflict (a serialisation failure, a deadlock) is
// made again from its start, a bounded number of times.
//
// A new picture is keyed one past the largest key in one statement. Two servers that pick the
// same key at once meet at the primary key: the loser's statement fails (a unique violation,
// or a serialisation failure at SERIALIZABLE) and is run again, a bounded number of times.
// Uploads within this server take turns, so that they never clash with each other.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/storage/connection_pool.h"
#include "server/storage/picture_store.h"
#include "server/storage/postgres_connection.h"

namespace server::storage {

class PostgresPictureStore : public PictureStore {
  public:
    // Connects with `conninfo` (a libpq connection string) and makes the table when the
    // database has none. Throws StorageError, also when the table lacks either column or keeps
    // them in types this store cannot serve.
    explicit PostgresPictureStore(std::string conninfo);
    ~PostgresPictureStore() override;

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

    std::unique_ptr<PostgresConnection> take();
    void give(std::unique_ptr<PostgresConnection> connection);
    void forgetIdle();

    const std::string conninfo_;
    ColumnNames columns_;
    std::unique_ptr<const Statements> sql_;
    ConnectionPool<PostgresConnection> pool_;
    std::mutex uploadMutex_;
};

}  // namespace server::storage
