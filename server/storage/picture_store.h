#pragma once
// The picture table, behind one interface for every kind of database the server keeps it in.
//
// The table is called "pictures" and has an integer primary key and a blob:
//
//   CREATE TABLE pictures (Primary_key INTEGER PRIMARY KEY, Picture BLOB)
//
// made when the database has no such table. A table that is already there is served under the
// column names it was made with, found without regard to letter case: a column made as
// "PRIMARY_KEY" is delivered as "PRIMARY_KEY". Further columns are left alone.
//
// Reads happen in snapshots: one read transaction each, which sees the table as it was when
// it began, never waits for an update and is never seen by one. Updates go through apply():
// one transaction per call, every change found by its key and the values it had when the
// client read it, the whole update kept or none of it.
//
// Thread safety: a PictureStore may be used from any number of threads at once; a snapshot
// belongs to one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/storage/database_url.h"

namespace server::storage {

constexpr const char* kPictureTable = "pictures";
constexpr const char* kKeyColumn = "Primary_key";
constexpr const char* kPictureColumn = "Picture";

// Codes of the rejections a store makes itself. The database's own error numbers, which come
// with the rejections it makes (a broken constraint), are never negative.
constexpr std::int32_t kRecordChangedCode = -1;  // no row has that key and those values
constexpr std::int32_t kKeyMissingCode = -2;     // the change has no key to find or make a row by

// Keys stay within 32 bits: clients read and write them as 32-bit integers.
constexpr std::int64_t kLargestKey = 2147483647;

// The message of a rejection with kRecordChangedCode.
constexpr const char* kRecordChangedMessage = "Record not found or changed by another user";

// A failure of the database itself, as opposed to a change it rejects: it cannot be opened or
// read, the disk is full, a lock was not granted in time. The message is fit for the user.
class StorageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A transaction that the database ended because it clashed with another running at the same
// time (a serialisation failure, a deadlock), keeping nothing of it: run again from its start,
// it may well succeed. Stores run such transactions again themselves, a bounded number of
// times; this reaches callers of a store only as the StorageError it is.
class TransactionConflict : public StorageError {
  public:
    using StorageError::StorageError;
};

// How often a store runs a transaction that keeps meeting conflicts before it gives up.
constexpr int kMaxTransactionAttempts = 16;

// The names the table gives its two columns.
struct ColumnNames {
    std::string key;
    std::string picture;
};

// A row as a snapshot lists it: its key and the size of its picture in bytes (those that
// readPicture() gives, also for a picture that another writer stored as text), but not the
// picture.
struct RowSummary {
    std::int64_t key = 0;
    std::optional<std::uint64_t> pictureSize;  // none: the picture is NULL
    std::int64_t locator = 0;                  // the back end's own handle on the row
};

// Where a picture goes: called once with the picture's exact size in bytes, it answers room
// for that many, which the reader fills before it returns.
using PictureRoom = std::function<char*(std::size_t size)>;

using RowVisitor = std::function<void(const RowSummary& row)>;

// A consistent view of the table for reading, held open until it is destroyed.
class PictureSnapshot {
  public:
    virtual ~PictureSnapshot() = default;

    // Calls `visit` for each row in key order: those with a key above `after` (all without
    // it), and no more than `limit` of them (all without it). Rows are handed over as they
    // are read, never gathered, so a table of any size costs no memory here; `visit` may
    // read their pictures.
    virtual void rows(std::optional<std::int64_t> after, std::optional<std::size_t> limit,
                      const RowVisitor& visit) = 0;
    // The row with `key`, or none.
    virtual std::optional<RowSummary> row(std::int64_t key) = 0;
    // About how many rows the table holds, where the database keeps such a count (as of its
    // last look, which may be out of date either way): for sizing what rows are gathered in,
    // never for deciding anything. None where it keeps none.
    virtual std::optional<std::size_t> estimatedRows() { return std::nullopt; }
    // Copies the picture of `row`, a row this snapshot listed whose picture is not NULL, into
    // the room `room` gives for it.
    virtual void readPicture(const RowSummary& row, const PictureRoom& room) = 0;
};

enum class ChangeKind : std::uint8_t { Insert, Modify, Delete };

// A picture as a change holds it. A picture left out is one the client never fetched: a
// change says nothing about it, so it is neither compared nor written.
struct PictureValue {
    enum class State : std::uint8_t { LeftOut, Null, Bytes };
    State state = State::LeftOut;
    std::string_view bytes;  // with Bytes; borrowed for the call

    static PictureValue leftOut() { return {}; }
    static PictureValue null() { return {State::Null, {}}; }
    static PictureValue of(std::string_view b) { return {State::Bytes, b}; }
};

struct PictureRow {
    std::optional<std::int64_t> key;  // none: NULL, which rejects the change
    PictureValue picture;
};

struct PictureChange {
    std::uint32_t id = 0;  // the caller's, handed back with a rejection
    ChangeKind kind = ChangeKind::Insert;
    PictureRow original;  // Modify and Delete: the row as the client read it
    PictureRow current;   // Insert and Modify: the row as it is to be
};

// Why a database would not make one change.
struct Refusal {
    std::string message;  // the database's own words, e.g. SQLite's "UNIQUE constraint failed: ..."
    std::int32_t errorCode = 0;  // the database's own number, or one of the codes above
};

struct Rejection {
    std::uint32_t changeId = 0;
    ChangeKind kind = ChangeKind::Insert;
    Refusal refusal;
    std::string context;   // which row: "Primary_key = 3" in the table's own column name
    bool aborted = false;  // the rejection past the limit, which ended the update
};

struct ApplyResult {
    std::vector<Rejection> rejections;  // in the order of the changes
    bool committed = false;             // false: past the limit, nothing was kept
};

class PictureStore {
  public:
    virtual ~PictureStore() = default;

    virtual const ColumnNames& columns() const = 0;

    // A snapshot of the table as it is now. Throws StorageError.
    virtual std::unique_ptr<PictureSnapshot> snapshot() = 0;

    // Makes `changes` in their order, in one transaction. A change that finds no row with its
    // original key and values (a value left out is not compared), that has no key, or that
    // the database refuses (a duplicate key) is rejected, and the others go on. `maxErrors`
    // is the number of rejections tolerated, any negative number meaning no limit: the
    // rejection that exceeds it ends the update, and nothing of it is kept; otherwise
    // everything that was not rejected is committed. Rejections are answered, not thrown;
    // a failure of the database itself throws StorageError and keeps nothing. An update that
    // the database ends for a conflict with another is made again from its start.
    ApplyResult apply(std::span<const PictureChange> changes, std::int32_t maxErrors);

    // Stores `picture` as a new row keyed one past the largest key (1 in an empty table) and
    // returns the key. The key is chosen inside the inserting transaction, so uploads at once
    // from any number of clients, or of servers on the same database, never pick the same key
    // or lose a picture. Throws StorageError, also when no key up to kLargestKey is left
    // above the largest one; nothing is stored then.
    virtual std::int64_t insertWithNextKey(std::string_view picture) = 0;

  protected:
    // One update's transaction, rolled back when destroyed uncommitted.
    class Update {
      public:
        virtual ~Update() = default;
        // Makes one change that has its keys. Returns why the database refused it, if it did;
        // a refused change leaves no trace. Throws StorageError.
        virtual std::optional<Refusal> make(const PictureChange& change) = 0;
        virtual void commit() = 0;
    };

    // Begins an update. Throws StorageError.
    virtual std::unique_ptr<Update> beginUpdate() = 0;

    // Calls `attempt` until it returns without a TransactionConflict, waiting a little longer
    // (and a little at random) after each; after kMaxTransactionAttempts conflicts it throws
    // StorageError: `what`, then the database's reason.
    static void retryConflicts(std::string_view what, const std::function<void()>& attempt);

  private:
    ApplyResult applyOnce(std::span<const PictureChange> changes, std::int32_t maxErrors);
};

// The store that `url` names, its table made when missing. Throws StorageError.
std::unique_ptr<PictureStore> openPictureStore(const DatabaseUrl& url);

}  // namespace server::storage
