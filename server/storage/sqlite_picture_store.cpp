#include "server/storage/sqlite_picture_store.h"

#include <sqlite3.h>
#include <limits>
#include <string>

namespace server::storage {

namespace {

// Connections kept for reuse; more are opened while more requests run at once.

std::string quoted(const std::string& identifier) {
    std::string out = "\"";
    for (const char c : identifier) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Whether the key column is the table's rowid under another name, as an INTEGER PRIMARY KEY
// is: a lone primary key column that SQLite keeps no index for. Rows are then found and listed
// by the rowid alone, which SQLite reads without decoding the row.
bool keyIsRowid(SqliteConnection& connection, const std::string& key) {
    int keyColumns = 0;
    bool keyIsPrimary = false;
    SqliteQuery info(connection, "PRAGMA table_info(" + quoted(kPictureTable) + ")");
    while (info.step()) {
        if (info.integer(5) == 0) continue;
        ++keyColumns;
        keyIsPrimary = info.text(1) == key;
    }
    if (keyColumns != 1 || !keyIsPrimary) return false;
    SqliteQuery indexes(connection, "PRAGMA index_list(" + quoted(kPictureTable) + ")");
    while (indexes.step()) {
        if (indexes.text(3) == "pk") return false;  // a key of its own, not the rowid
    }
    return true;
}

}  // namespace

// Every statement the store runs, in the table's own column names. Parameters are always
// bound; nothing a client sends becomes part of SQL.
struct SqlitePictureStore::Statements {
    Statements(const ColumnNames& names, bool keyIsRowid) {
        const std::string table = quoted(kPictureTable);
        const std::string key = quoted(names.key);
        const std::string picture = quoted(names.picture);
        // length() of a blob comes from the row's header, without reading the blob; of a
        // text it counts characters, so a text that another writer stored is measured as the
        // bytes it is read as.
        const std::string size = "CASE typeof(" + picture + ") WHEN 'text' THEN length(CAST(" +
                                 picture + " AS BLOB)) ELSE length(" + picture + ") END";
        const std::string select =
            "SELECT " + key + ", " + size + (keyIsRowid ? "" : ", rowid") + " FROM " + table;
        rows = select + " ORDER BY " + key + " LIMIT ?1";
        rowsAfter = select + " WHERE " + key + " > ?2 ORDER BY " + key + " LIMIT ?1";
        row = select + " WHERE " + key + " = ?1";

        largestKey = "SELECT max(" + key + ") FROM " + table;
        insertKey = "INSERT INTO " + table + " (" + key + ") VALUES (?1)";
        insertRow = "INSERT INTO " + table + " (" + key + ", " + picture + ") VALUES (?1, ?2)";
        // ?1 new key, ?2 new picture, ?3 original key, ?4 original picture.
        for (const bool set : {false, true}) {
            for (const bool compare : {false, true}) {
                modify[set][compare] = "UPDATE " + table + " SET " + key + " = ?1" +
                                       (set ? ", " + picture + " = ?2" : "") + " WHERE " + key +
                                       " = ?3" + (compare ? " AND " + picture + " IS ?4" : "");
            }
        }
        // ?1 original key, ?2 original picture.
        remove[false] = "DELETE FROM " + table + " WHERE " + key + " = ?1";
        remove[true] = remove[false] + " AND " + picture + " IS ?2";
    }

    std::string rows;
    std::string rowsAfter;
    std::string row;
    std::string largestKey;
    std::string insertKey;
    std::string insertRow;
    std::string modify[2][2];  // [picture set][picture compared]
    std::string remove[2];     // [picture compared]
};

// A pooled connection, given back when the lease ends.
class SqlitePictureStore::Lease {
  public:
    explicit Lease(SqlitePictureStore& store) : store_(store), connection_(store.take()) {}
    ~Lease() { store_.give(std::move(connection_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    SqliteConnection& operator*() const { return *connection_; }
    SqliteConnection* operator->() const { return connection_.get(); }

  private:
    SqlitePictureStore& store_;
    std::unique_ptr<SqliteConnection> connection_;
};

class SqlitePictureStore::Snapshot : public PictureSnapshot {
  public:
    explicit Snapshot(SqlitePictureStore& store) : store_(store), lease_(store) {
        // Deferred: the read transaction, and with it the snapshot, starts at the first read.
        lease_->execute("BEGIN");
    }

    ~Snapshot() override {
        sqlite3_blob_close(blob_);
        // A read transaction has nothing to lose; should the end fail, the pool rolls back.
        sqlite3_exec(lease_->handle(), "COMMIT", nullptr, nullptr, nullptr);
    }

    void rows(std::optional<std::int64_t> after, std::optional<std::size_t> limit,
              const RowVisitor& visit) override {
        const Statements& sql = *store_.sql_;
        SqliteQuery query(*lease_, after ? sql.rowsAfter : sql.rows);
        // A negative LIMIT is none.
        query.bind(1, limit ? static_cast<std::int64_t>(std::min<std::size_t>(
                                  *limit, std::numeric_limits<std::int64_t>::max()))
                            : -1);
        if (after) query.bind(2, *after);
        while (query.step()) visit(summaryOf(query));
    }

    std::optional<RowSummary> row(std::int64_t key) override {
        SqliteQuery query(*lease_, store_.sql_->row);
        query.bind(1, key);
        if (!query.step()) return std::nullopt;
        return summaryOf(query);
    }

    void readPicture(const RowSummary& row, const PictureRoom& room) override {
        if (row.pictureSize == 0u) {
            room(0);
            return;
        }
        sqlite3* db = lease_->handle();
        const int opened =
            blob_ ? sqlite3_blob_reopen(blob_, row.locator)
                  : sqlite3_blob_open(db, "main", kPictureTable, store_.columns_.picture.c_str(),
                                      row.locator, 0, &blob_);
        if (opened != SQLITE_OK) failToRead(row);
        const int size = sqlite3_blob_bytes(blob_);
        char* out = room(static_cast<std::size_t>(size));
        if (sqlite3_blob_read(blob_, out, size, 0) != SQLITE_OK) failToRead(row);
    }

  private:
    RowSummary summaryOf(const SqliteQuery& query) const {
        RowSummary r;
        r.key = query.integer(0);
        if (!query.isNull(1)) r.pictureSize = static_cast<std::uint64_t>(query.integer(1));
        r.locator = store_.keyIsRowid_ ? r.key : query.integer(2);
        return r;
    }

    [[noreturn]] void failToRead(const RowSummary& row) {
        const std::string reason = sqlite3_errmsg(lease_->handle());
        // A handle whose reopen failed is of no further use.
        sqlite3_blob_close(blob_);
        blob_ = nullptr;
        throw StorageError("cannot read the picture of " + store_.columns_.key + " = " +
                           std::to_string(row.key) + ": " + reason);
    }

    SqlitePictureStore& store_;
    Lease lease_;
    sqlite3_blob* blob_ = nullptr;
};

class SqlitePictureStore::Writer : public Update {
  public:
    explicit Writer(SqlitePictureStore& store)
        : store_(store), turn_(store.writerMutex_), lease_(store) {
        // IMMEDIATE takes the write lock now: a deferred transaction that read first could
        // find another process's commit in its way halfway through.
        lease_->execute("BEGIN IMMEDIATE");
    }

    ~Writer() override {
        if (!committed_) sqlite3_exec(lease_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }

    std::optional<Refusal> make(const PictureChange& change) override {
        const Statements& sql = *store_.sql_;
        switch (change.kind) {
            case ChangeKind::Insert: {
                const PictureValue& picture = change.current.picture;
                const bool set = picture.state != PictureValue::State::LeftOut;
                SqliteQuery query(*lease_, set ? sql.insertRow : sql.insertKey);
                query.bind(1, *change.current.key);
                if (set) bindPicture(query, 2, picture);
                return outcome(query, false);
            }
            case ChangeKind::Modify: {
                const PictureValue& now = change.current.picture;
                const PictureValue& was = change.original.picture;
                const bool set = now.state != PictureValue::State::LeftOut;
                const bool compare = was.state != PictureValue::State::LeftOut;
                SqliteQuery query(*lease_, sql.modify[set][compare]);
                query.bind(1, *change.current.key);
                if (set) bindPicture(query, 2, now);
                query.bind(3, *change.original.key);
                if (compare) bindPicture(query, 4, was);
                return outcome(query, true);
            }
            case ChangeKind::Delete: {
                const PictureValue& was = change.original.picture;
                const bool compare = was.state != PictureValue::State::LeftOut;
                SqliteQuery query(*lease_, sql.remove[compare]);
                query.bind(1, *change.original.key);
                if (compare) bindPicture(query, 2, was);
                return outcome(query, true);
            }
        }
        return std::nullopt;
    }

    void commit() override {
        lease_->execute("COMMIT");
        committed_ = true;
    }

    // The write lock, taken when the transaction began, keeps every other writer out between
    // reading the largest key and inserting the next one.
    std::int64_t insertWithNextKey(std::string_view picture) {
        const Statements& sql = *store_.sql_;
        std::int64_t key = 1;
        {
            SqliteQuery largest(*lease_, sql.largestKey);
            if (largest.step() && !largest.isNull(0)) {
                const std::int64_t last = largest.integer(0);
                if (last >= kLargestKey) {
                    throw StorageError("cannot store the picture: no key is left above " +
                                       store_.columns_.key + " = " + std::to_string(last));
                }
                key = last + 1;
            }
        }
        SqliteQuery insert(*lease_, sql.insertRow);
        insert.bind(1, key);
        insert.bindBlob(2, picture);
        if (insert.stepCode() != SQLITE_DONE) lease_->fail("cannot store the picture");
        return key;
    }

  private:
    static void bindPicture(SqliteQuery& query, int index, const PictureValue& picture) {
        if (picture.state == PictureValue::State::Null) {
            query.bindNull(index);
        } else {
            query.bindBlob(index, picture.bytes);
        }
    }

    // Runs the change; a refusal when it broke a rule of the table or, where it must find a
    // row, found none.
    std::optional<Refusal> outcome(SqliteQuery& query, bool mustFindRow) {
        const int rc = query.stepCode();
        if (rc == SQLITE_DONE) {
            if (mustFindRow && sqlite3_changes(lease_->handle()) == 0) {
                return Refusal{kRecordChangedMessage, kRecordChangedCode};
            }
            return std::nullopt;
        }
        // These undo the one statement and leave the transaction going.
        const int primary = rc & 0xFF;
        if (primary == SQLITE_CONSTRAINT || primary == SQLITE_TOOBIG ||
            primary == SQLITE_MISMATCH) {
            return Refusal{query.message(), rc};
        }
        lease_->fail("cannot apply the changes");
    }

    SqlitePictureStore& store_;
    std::unique_lock<std::mutex> turn_;
    Lease lease_;
    bool committed_ = false;
};

SqlitePictureStore::SqlitePictureStore(const std::filesystem::path& path) : path_(path) {
    Lease lease(*this);
    lease->execute(
        "CREATE TABLE IF NOT EXISTS pictures (Primary_key INTEGER PRIMARY KEY, "
        "Picture BLOB)");
    SqliteQuery info(*lease, "PRAGMA table_info(" + quoted(kPictureTable) + ")");
    while (info.step()) {
        const std::string name = info.text(1);
        if (sqlite3_stricmp(name.c_str(), kKeyColumn) == 0) columns_.key = name;
        if (sqlite3_stricmp(name.c_str(), kPictureColumn) == 0) columns_.picture = name;
    }
    for (const auto& [found, wanted] :
         {std::pair{&columns_.key, kKeyColumn}, std::pair{&columns_.picture, kPictureColumn}}) {
        if (found->empty()) {
            throw StorageError("cannot use database " + path.string() + ": its table " +
                               kPictureTable + " has no column " + wanted);
        }
    }
    keyIsRowid_ = keyIsRowid(*lease, columns_.key);
    sql_ = std::make_unique<const Statements>(columns_, keyIsRowid_);
}

SqlitePictureStore::~SqlitePictureStore() = default;

std::unique_ptr<PictureSnapshot> SqlitePictureStore::snapshot() {
    return std::make_unique<Snapshot>(*this);
}

std::int64_t SqlitePictureStore::insertWithNextKey(std::string_view picture) {
    Writer writer(*this);
    const std::int64_t key = writer.insertWithNextKey(picture);
    writer.commit();
    return key;
}

std::unique_ptr<PictureStore::Update> SqlitePictureStore::beginUpdate() {
    return std::make_unique<Writer>(*this);
}

std::unique_ptr<SqliteConnection> SqlitePictureStore::take() {
    if (std::unique_ptr<SqliteConnection> connection = pool_.takeIdle()) return connection;
    return std::make_unique<SqliteConnection>(path_);
}

void SqlitePictureStore::give(std::unique_ptr<SqliteConnection> connection) {
    if (connection->inTransaction()) {
        sqlite3_exec(connection->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        // A connection that cannot end its transaction would hand it to the next user.
        if (connection->inTransaction()) return;
    }
    pool_.giveIdle(std::move(connection));
}

}  // namespace server::storage
