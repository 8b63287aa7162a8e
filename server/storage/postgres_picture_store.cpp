#include "server/storage/postgres_picture_store.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "server/storage/database_url.h"
#include "wire/coding.h"

namespace server::storage {

namespace {

// Connections kept for reuse; more are opened while more requests run at once.

// Rows a snapshot fetches in one statement when it lists them: enough that the round trips
// do not count, few enough that a page stays small (a key and a size each).
constexpr std::int64_t kRowsPerPage = 8192;
// Rows visited between two reads of the next page's bytes off the socket.
constexpr int kRowsBetweenReads = 1024;
// Bytes of the table that one statement of a whole listing reads: 16 blocks of 8 KiB. The rows
// of that many blocks come to 40 KiB at most, and the database builds them within 64 KiB: past
// 128 KiB, a glibc-based server maps fresh pages for each statement's values and unmaps them
// again, which made a whole open a fifth slower.
constexpr std::int64_t kTableBytesPerRange = 128 * 1024;

// PostgreSQL's type numbers (pg_type.oid) for the column types it can serve.
constexpr std::int64_t kInt2Type = 21;
constexpr std::int64_t kInt4Type = 23;
constexpr std::int64_t kInt8Type = 20;
constexpr std::int64_t kByteaType = 17;

constexpr std::string_view kUniqueViolation = "23505";

std::string quoted(const std::string& identifier) {
    std::string out = "\"";
    for (const char c : identifier) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Whether a failure with `sqlState` is the database refusing one change (a broken constraint,
// a value it cannot hold, a row past its limits) rather than failing the update as a whole.
bool isRefusal(std::string_view sqlState) {
    return sqlState.starts_with("23") || sqlState.starts_with("22") || sqlState.starts_with("54");
}

// Whether the database reads a range of the table's blocks without reading the rest: its plan
// for one says so (PostgreSQL 14 on, where enable_tidscan is left on). Elsewhere, ranges would
// each read the whole table, and engines that keep no blocks know no ctid at all.
bool scansRangesOfBlocks(PostgresConnection& connection) {
    try {
        const PostgresResult plan =
            connection.run("EXPLAIN SELECT 1 FROM " + quoted(kPictureTable) +
                           " WHERE ctid >= '(0,0)'::tid AND ctid < '(1,0)'::tid");
        if (!plan.ok()) return false;
        for (int i = 0; i < plan.rows(); ++i) {
            if (plan.text(i, 0).find("Tid Range Scan") != std::string::npos) return true;
        }
        return false;
    } catch (const StorageError&) {
        if (connection.broken()) throw;
        return false;
    }
}

}  // namespace

// Every statement the store runs, in the table's own column names. Parameters are numbered in
// the order the code binds them, and typed by a cast.
struct PostgresPictureStore::Statements {
    Statements(const ColumnNames& names, bool keysOf32Bits, bool blockRangeScans)
        : packedRows(keysOf32Bits), blockRanges(keysOf32Bits && blockRangeScans) {
        const std::string table = quoted(kPictureTable);
        const std::string key = quoted(names.key);
        const std::string picture = quoted(names.picture);
        // octet_length() of a value stored out of line is read from its pointer, without
        // fetching the value.
        const std::string size = "octet_length(" + picture + ")";
        const std::string select = "SELECT " + key + ", " + size + " FROM " + table;
        // A listing's cost is mostly per value sent: where keys have 32 bits, a row's key and
        // picture size go as one 64-bit value, the key in the high half and in the low half
        // the size plus one, or 0 for NULL (a bytea holds at most 1 GiB).
        const std::string packed = "(" + key + "::int8 << 32) | coalesce(" + size + " + 1, 0)";
        const std::string list = packedRows ? "SELECT " + packed + " FROM " + table : select;
        rows = list + " ORDER BY " + key + " LIMIT $1::int8";
        rowsAfter = list + " WHERE " + key + " > $2::int8 ORDER BY " + key + " LIMIT $1::int8";
        row = select + " WHERE " + key + " = $1::int8";
        // Walking the key's index costs the database half as much again as reading the table
        // as it lies, and a row a value costs both sides more than the value itself. A whole
        // listing reads the table as it lies, a range of blocks a statement, each range's
        // rows as one value (blockRows below), and sorts them by key itself. The table's size
        // is read in the snapshot, and the last range stays open, so no row it sees is missed.
        heapBlocks =
            "SELECT coalesce(pg_relation_size(to_regclass($1::text)) / "
            "current_setting('block_size')::int8, 0), current_setting('block_size')::int8";
        const std::string blockRows =
            "SELECT string_agg(int8send(" + packed + "), ''::bytea) FROM " + table;
        rowsInBlocks = blockRows + " WHERE ctid >= $1::tid AND ctid < $2::tid";
        rowsFromBlock = blockRows + " WHERE ctid >= $1::tid";
        // The count as VACUUM and ANALYZE last made it; -1 before either ever ran.
        estimatedRows =
            "SELECT reltuples::int8 FROM pg_catalog.pg_class WHERE oid = to_regclass($1::text)";
        pictureOf = "SELECT " + picture + " FROM " + table + " WHERE " + key + " = $1::int8";

        largestKey = "SELECT max(" + key + ")::int8 FROM " + table;
        // The key must stay within 32 bits; past that the statement makes no row.
        insertNext = "INSERT INTO " + table + " (" + key + ", " + picture +
                     ") SELECT coalesce(max(" + key + "), 0) + 1, $1::bytea FROM " + table +
                     " HAVING coalesce(max(" + key + "), 0) < " + std::to_string(kLargestKey) +
                     " RETURNING " + key;
        insertKey = "INSERT INTO " + table + " (" + key + ") VALUES ($1::int8)";
        insertRow =
            "INSERT INTO " + table + " (" + key + ", " + picture + ") VALUES ($1::int8, $2::bytea)";
        // New key, [new picture], original key, [original picture].
        for (const bool set : {false, true}) {
            for (const bool compare : {false, true}) {
                int n = 1;
                const auto next = [&n] { return "$" + std::to_string(n++); };
                std::string& sql = modify[set][compare];
                sql = "UPDATE " + table + " SET " + key + " = " + next() + "::int8";
                if (set) sql += ", " + picture + " = " + next() + "::bytea";
                sql += " WHERE " + key + " = " + next() + "::int8";
                if (compare)
                    sql += " AND " + picture + " IS NOT DISTINCT FROM " + next() + "::bytea";
            }
        }
        // Original key, [original picture].
        remove[false] = "DELETE FROM " + table + " WHERE " + key + " = $1::int8";
        remove[true] = remove[false] + " AND " + picture + " IS NOT DISTINCT FROM $2::bytea";
    }

    const bool packedRows;   // rows and rowsAfter answer one column: the key and size packed
    const bool blockRanges;  // a whole listing reads the table by ranges of blocks
    std::string rows;
    std::string rowsAfter;
    std::string heapBlocks;
    std::string rowsInBlocks;
    std::string rowsFromBlock;
    std::string row;
    std::string pictureOf;
    std::string estimatedRows;
    std::string largestKey;
    std::string insertNext;
    std::string insertKey;
    std::string insertRow;
    std::string modify[2][2];  // [picture set][picture compared]
    std::string remove[2];     // [picture compared]
};

// A pooled connection in a transaction of its own, given back when the lease ends (a
// transaction still open then is rolled back).
class PostgresPictureStore::Lease {
  public:
    Lease(PostgresPictureStore& store, const char* begin)
        : store_(store), connection_(store.take()) {
        try {
            connection_->execute(begin);
        } catch (const StorageError&) {
            if (!connection_->broken()) throw;
            // The server closed a kept connection (a restart, an idle time-out): the others
            // kept with it are most likely closed too, and a fresh one may well work.
            store_.forgetIdle();
            connection_ = std::make_unique<PostgresConnection>(store_.conninfo_);
            connection_->execute(begin);
        }
    }
    ~Lease() { store_.give(std::move(connection_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    PostgresConnection& operator*() const { return *connection_; }
    PostgresConnection* operator->() const { return connection_.get(); }

  private:
    PostgresPictureStore& store_;
    std::unique_ptr<PostgresConnection> connection_;
};

class PostgresPictureStore::Snapshot : public PictureSnapshot {
  public:
    explicit Snapshot(PostgresPictureStore& store)
        : store_(store), lease_(store, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") {}

    // Each page's last key is known once the page is in, so the next page is asked for then,
    // and the database finds it while this one is visited. At most two pages are held: the
    // one visited and the one arriving.
    void rows(std::optional<std::int64_t> after, std::optional<std::size_t> limit,
              const RowVisitor& visit) override {
        forgetPageAhead();
        if (store_.sql_->blockRanges && !limit) {
            visitInKeyOrder(after, visit);
            return;
        }
        std::size_t left = limit.value_or(std::numeric_limits<std::size_t>::max());
        if (left == 0) return;
        std::int64_t asked = askForPage(after, left);
        for (;;) {
            const PostgresResult page = receivePage();
            const int count = page.rows();
            left -= static_cast<std::size_t>(count);
            const bool more = count == asked && left > 0;
            if (more) asked = askForPage(listedRow(page, count - 1).key, left);
            for (int i = 0; i < count; ++i) {
                visit(listedRow(page, i));
                // What the database sends meanwhile is read out as it comes, so that a full
                // socket never stops it.
                if (more && i % kRowsBetweenReads == kRowsBetweenReads - 1) lease_->takeIn();
            }
            if (!more) return;
        }
    }

    std::optional<RowSummary> row(std::int64_t key) override {
        settlePageAhead();
        PostgresParams params;
        params.int8(key);
        const PostgresResult result = lease_->run(store_.sql_->row, params);
        if (!result.ok()) lease_->fail("cannot read the table", result);
        if (result.rows() == 0) return std::nullopt;
        return summaryOf(result, 0);
    }

    std::optional<std::size_t> estimatedRows() override {
        settlePageAhead();
        PostgresParams params;
        params.bytes(kPictureTable);
        const PostgresResult result = lease_->run(store_.sql_->estimatedRows, params);
        if (!result.ok()) lease_->fail("cannot read the table's size", result);
        if (result.rows() != 1 || result.isNull(0, 0)) return std::nullopt;
        const std::int64_t rows = result.integer(0, 0);
        if (rows < 0) return std::nullopt;
        return static_cast<std::size_t>(rows);
    }

    void readPicture(const RowSummary& row, const PictureRoom& room) override {
        if (row.pictureSize == 0u) {
            room(0);
            return;
        }
        settlePageAhead();
        PostgresParams params;
        params.int8(row.locator);
        const PostgresResult result = lease_->run(store_.sql_->pictureOf, params);
        const std::string what =
            "cannot read the picture of " + store_.columns_.key + " = " + std::to_string(row.key);
        if (!result.ok()) lease_->fail(what, result);
        // The snapshot listed the row, so it sees it still; only a caller's mistake gets here.
        if (result.rows() != 1 || result.isNull(0, 0)) throw StorageError(what + ": no picture");
        const std::string_view bytes = result.bytes(0, 0);
        std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    }

  private:
    // The packed rows of the whole table, sorted by key: read at the first whole listing and
    // kept for the snapshot's life, so that a second costs no read (eight bytes a row).
    void visitInKeyOrder(std::optional<std::int64_t> after, const RowVisitor& visit) {
        if (!wholeTable_) wholeTable_ = readWholeTable();
        const std::vector<std::int64_t>& rows = *wholeTable_;
        auto from = rows.begin();
        if (after) {
            from = std::partition_point(rows.begin(), rows.end(), [&](std::int64_t packed) {
                return packed >> 32 <= *after;
            });
        }
        for (auto i = from; i != rows.end(); ++i) visit(unpacked(*i));
    }

    std::vector<std::int64_t> readWholeTable() {
        const Statements& sql = *store_.sql_;
        PostgresParams table;
        table.bytes(kPictureTable);
        const PostgresResult size = lease_->run(sql.heapBlocks, table);
        if (!size.ok()) lease_->fail("cannot read the table's size", size);
        const std::int64_t blocks = size.integer(0, 0);
        const std::int64_t perRange = std::max<std::int64_t>(
            1, kTableBytesPerRange / std::max<std::int64_t>(1, size.integer(0, 1)));
        std::vector<std::int64_t> rows;
        std::int64_t first = 0;
        askForBlocks(first, perRange, blocks);
        for (;;) {
            const PostgresResult page = lease_->receive();
            if (!page.ok()) lease_->fail("cannot read the table", page);
            const std::int64_t next = first + perRange;
            const bool more = next < blocks;
            if (more) askForBlocks(next, perRange, blocks);
            appendBlockRows(page, rows);
            if (!more) break;
            first = next;
        }
        // Rows lie in the order they were stored, mostly by key already.
        if (!std::is_sorted(rows.begin(), rows.end())) std::sort(rows.begin(), rows.end());
        return rows;
    }

    // A range of blocks' rows, as one value (NULL for none):
    //
    //   rows := packed*        packed: i64, big-endian, as rows and rowsAfter answer it
    void appendBlockRows(const PostgresResult& page, std::vector<std::int64_t>& rows) const {
        if (page.rows() != 1) throw StorageError("cannot read the table: no rows of its blocks");
        if (page.isNull(0, 0)) return;
        const std::string_view bytes = page.bytes(0, 0);
        if (bytes.size() % 8 != 0) {
            throw StorageError("cannot read the table: its blocks' rows come to " +
                               std::to_string(bytes.size()) + " bytes");
        }
        for (std::size_t at = 0; at < bytes.size(); at += 8) {
            rows.push_back(static_cast<std::int64_t>(wire::getBigEndian<8>(bytes.data() + at)));
        }
    }

    // Sends the statement for the blocks from `first` on: `count` of them, or all that are left
    // when that reaches the table's end, `blocks`.
    void askForBlocks(std::int64_t first, std::int64_t count, std::int64_t blocks) {
        const Statements& sql = *store_.sql_;
        PostgresParams params;
        params.tid(static_cast<std::uint32_t>(first), 0);
        if (first + count < blocks) {
            params.tid(static_cast<std::uint32_t>(first + count), 0);
            lease_->send(sql.rowsInBlocks, params);
        } else {
            lease_->send(sql.rowsFromBlock, params);
        }
    }

    // Sends the statement for the page after `after`, of at most `left` rows; answers the
    // rows it asks for.
    std::int64_t askForPage(std::optional<std::int64_t> after, std::size_t left) {
        const Statements& sql = *store_.sql_;
        const auto page = static_cast<std::int64_t>(std::min<std::size_t>(left, kRowsPerPage));
        PostgresParams params;
        params.int8(page);
        if (after) params.int8(*after);
        lease_->send(after ? sql.rowsAfter : sql.rows, params);
        return page;
    }

    PostgresResult receivePage() {
        PostgresResult page = pageAhead_ ? std::move(*pageAhead_) : lease_->receive();
        pageAhead_.reset();
        if (!page.ok()) lease_->fail("cannot read the table", page);
        return page;
    }

    // A visitor that reads a picture needs the connection: the page on its way is taken in
    // whole first, and kept for the listing.
    void settlePageAhead() {
        if (lease_->awaiting()) pageAhead_ = lease_->receive();
    }

    // Left by a listing that a visitor's exception ended.
    void forgetPageAhead() {
        pageAhead_.reset();
        if (lease_->awaiting()) lease_->receive();
    }

    // Row `i` of a listed page.
    RowSummary listedRow(const PostgresResult& page, int i) const {
        if (!store_.sql_->packedRows) return summaryOf(page, i);
        return unpacked(page.integer(i, 0));
    }

    static RowSummary unpacked(std::int64_t packed) {
        const auto low = static_cast<std::uint32_t>(packed);
        RowSummary r;
        r.key = packed >> 32;
        if (low != 0) r.pictureSize = low - 1u;
        r.locator = r.key;
        return r;
    }

    static RowSummary summaryOf(const PostgresResult& result, int i) {
        RowSummary r;
        r.key = result.integer(i, 0);
        if (!result.isNull(i, 1)) r.pictureSize = static_cast<std::uint64_t>(result.integer(i, 1));
        r.locator = r.key;
        return r;
    }

    PostgresPictureStore& store_;
    Lease lease_;
    std::optional<PostgresResult> pageAhead_;
    std::optional<std::vector<std::int64_t>> wholeTable_;
};

class PostgresPictureStore::Writer : public Update {
  public:
    explicit Writer(PostgresPictureStore& store) : store_(store), lease_(store, "BEGIN") {}

    std::optional<Refusal> make(const PictureChange& change) override {
        const Statements& sql = *store_.sql_;
        PostgresParams params;
        switch (change.kind) {
            case ChangeKind::Insert: {
                const PictureValue& picture = change.current.picture;
                const bool set = picture.state != PictureValue::State::LeftOut;
                params.int8(*change.current.key);
                if (set) bindPicture(params, picture);
                return outcome(set ? sql.insertRow : sql.insertKey, params, false);
            }
            case ChangeKind::Modify: {
                const PictureValue& now = change.current.picture;
                const PictureValue& was = change.original.picture;
                const bool set = now.state != PictureValue::State::LeftOut;
                const bool compare = was.state != PictureValue::State::LeftOut;
                params.int8(*change.current.key);
                if (set) bindPicture(params, now);
                params.int8(*change.original.key);
                if (compare) bindPicture(params, was);
                return outcome(sql.modify[set][compare], params, true);
            }
            case ChangeKind::Delete: {
                const PictureValue& was = change.original.picture;
                const bool compare = was.state != PictureValue::State::LeftOut;
                params.int8(*change.original.key);
                if (compare) bindPicture(params, was);
                return outcome(sql.remove[compare], params, true);
            }
        }
        return std::nullopt;
    }

    void commit() override { lease_->execute("COMMIT"); }

    // Another server's upload of the same key shows as a unique violation (or, at
    // SERIALIZABLE, a serialisation failure): a conflict, run again with the key it left.
    std::int64_t insertWithNextKey(std::string_view picture) {
        const Statements& sql = *store_.sql_;
        const std::string what = "cannot store the picture";
        PostgresParams params;
        params.bytes(picture);
        const PostgresResult inserted = lease_->run(sql.insertNext, params);
        if (!inserted.ok()) {
            if (inserted.sqlState() == kUniqueViolation) {
                throw TransactionConflict(what + ": " + inserted.message());
            }
            lease_->fail(what, inserted);
        }
        if (inserted.rows() == 1) return inserted.integer(0, 0);
        const PostgresResult largest = lease_->run(sql.largestKey);
        if (!largest.ok()) lease_->fail(what, largest);
        throw StorageError(what + ": no key is left above " + store_.columns_.key + " = " +
                           std::to_string(largest.integer(0, 0)));
    }

  private:
    static void bindPicture(PostgresParams& params, const PictureValue& picture) {
        if (picture.state == PictureValue::State::Null) {
            params.null();
        } else {
            params.bytes(picture.bytes);
        }
    }

    // Runs one change under a savepoint: a refusal, when it broke a rule of the table or,
    // where it must find a row, found none. A failure of any other kind ends the update.
    std::optional<Refusal> outcome(const std::string& statement, const PostgresParams& params,
                                   bool mustFindRow) {
        lease_->execute("SAVEPOINT change");
        const PostgresResult result = lease_->run(statement, params);
        if (result.ok()) {
            lease_->execute("RELEASE SAVEPOINT change");
            if (mustFindRow && result.affected() == 0) {
                return Refusal{kRecordChangedMessage, kRecordChangedCode};
            }
            return std::nullopt;
        }
        const std::string state = result.sqlState();
        if (!isRefusal(state)) lease_->fail("cannot apply the changes", result);
        lease_->execute("ROLLBACK TO SAVEPOINT change; RELEASE SAVEPOINT change");
        return Refusal{result.message(), sqlStateCode(state)};
    }

    PostgresPictureStore& store_;
    Lease lease_;
};

PostgresPictureStore::PostgresPictureStore(std::string conninfo) : conninfo_(std::move(conninfo)) {
    const std::string where =
        "cannot use database " + describe({DatabaseUrl::Scheme::Postgres, {}, conninfo_}) + ": ";
    try {
        std::unique_ptr<PostgresConnection> connection = take();
        PostgresParams table;
        table.bytes(kPictureTable);
        const std::string findTable = "SELECT to_regclass($1::text)::oid::int8";
        const auto exists = [&] {
            const PostgresResult found = connection->run(findTable, table);
            if (!found.ok()) connection->fail("cannot look for the table", found);
            return !found.isNull(0, 0);
        };
        if (!exists()) {
            try {
                connection->execute(
                    "CREATE TABLE IF NOT EXISTS pictures "
                    "(\"Primary_key\" integer PRIMARY KEY, \"Picture\" bytea)");
            } catch (const StorageError&) {
                // Another server starting at the same moment may have made it first.
                if (connection->broken() || !exists()) throw;
            }
        }

        const PostgresResult attributes = connection->run(
            "SELECT attname, atttypid::int8 FROM pg_catalog.pg_attribute "
            "WHERE attrelid = to_regclass($1::text) AND attnum > 0 AND NOT attisdropped "
            "ORDER BY attnum",
            table);
        if (!attributes.ok()) connection->fail("cannot read the table's columns", attributes);
        std::int64_t keyType = 0;
        std::int64_t pictureType = 0;
        for (int i = 0; i < attributes.rows(); ++i) {
            const std::string name = attributes.text(i, 0);
            // A column of exactly the name wins over one that differs in letter case.
            for (auto [found, type, wanted] :
                 {std::tuple{&columns_.key, &keyType, kKeyColumn},
                  std::tuple{&columns_.picture, &pictureType, kPictureColumn}}) {
                if (*found != wanted && sameNameIgnoringCase(name, wanted)) {
                    *found = name;
                    *type = attributes.integer(i, 1);
                }
            }
        }
        for (const auto& [found, wanted] :
             {std::pair{&columns_.key, kKeyColumn}, std::pair{&columns_.picture, kPictureColumn}}) {
            if (found->empty()) {
                throw StorageError(std::string("its table ") + kPictureTable + " has no column " +
                                   wanted);
            }
        }
        if (keyType != kInt2Type && keyType != kInt4Type && keyType != kInt8Type) {
            throw StorageError("its column " + columns_.key + " is not of an integer type");
        }
        if (pictureType != kByteaType) {
            throw StorageError("its column " + columns_.picture + " is not of type bytea");
        }
        sql_ = std::make_unique<const Statements>(columns_, keyType != kInt8Type,
                                                  scansRangesOfBlocks(*connection));
        give(std::move(connection));
    } catch (const StorageError& e) {
        throw StorageError(where + e.what());
    }
}

PostgresPictureStore::~PostgresPictureStore() = default;

std::unique_ptr<PictureSnapshot> PostgresPictureStore::snapshot() {
    return std::make_unique<Snapshot>(*this);
}

std::int64_t PostgresPictureStore::insertWithNextKey(std::string_view picture) {
    const std::lock_guard turn(uploadMutex_);
    std::int64_t key = 0;
    retryConflicts("cannot store the picture", [&] {
        Writer writer(*this);
        key = writer.insertWithNextKey(picture);
        writer.commit();
    });
    return key;
}

std::unique_ptr<PictureStore::Update> PostgresPictureStore::beginUpdate() {
    return std::make_unique<Writer>(*this);
}

std::unique_ptr<PostgresConnection> PostgresPictureStore::take() {
    if (std::unique_ptr<PostgresConnection> connection = pool_.takeIdle()) return connection;
    return std::make_unique<PostgresConnection>(conninfo_);
}

void PostgresPictureStore::give(std::unique_ptr<PostgresConnection> connection) {
    // A connection that cannot end its transaction would hand it to the next user.
    if (!connection->reusable() && !connection->rollBack()) return;
    pool_.giveIdle(std::move(connection));
}

void PostgresPictureStore::forgetIdle() {
    pool_.clear();
}

}  // namespace server::storage
