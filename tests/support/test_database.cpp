/*
 * Implements TestDatabase for SQLite and for PostgreSQL. SqliteDatabase keeps pictures.db in a
 * temporary directory and opens a new sqlite3 connection for every call, so each read sees what is
 * on disk. PostgresDatabase passes every call to its PostgresSchema, whose sessions run at the
 * isolation level given to its constructor. Each kind function pairs a display name with a
 * factory, so a parameterized test makes a fresh database per test. intactSqliteTable checks and
 * reads a file that a server left behind.
 */
#include "tests/support/test_database.h"

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>

#include "support/temp_dir.h"
#include "tests/support/postgres_schema.h"

namespace tovimar::test {

namespace {

// Two lowercase hex digits per byte, high nibble first: bytes 0x01 0xAB give "01ab".
std::string hex(std::string_view bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

using SqliteHandle = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

SqliteHandle openSqlite(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open(path.c_str(), &db);
    // The handle takes ownership before rc is checked, so a connection that sqlite3_open returns
    // alongside an error is still closed.
    SqliteHandle handle(db, &sqlite3_close);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + path.string());
    return handle;
}

class SqliteDatabase : public TestDatabase {
  public:
    std::string url() const override { return "sqlite:" + path_.string(); }

    void execute(const std::string& sql) const override {
        const SqliteHandle db = openSqlite(path_);
        char* error = nullptr;
        if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string reason = error ? error : sqlite3_errmsg(db.get());
            sqlite3_free(error);
            throw std::runtime_error(sql + ": " + reason);
        }
    }

    Pictures pictures() const override {
        const SqliteHandle db = openSqlite(path_);
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db.get(), "SELECT * FROM pictures", -1, &query, nullptr) !=
            SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db.get()));
        }
        Pictures out;
        while (sqlite3_step(query) == SQLITE_ROW) {
            std::optional<std::string> picture;
            if (sqlite3_column_type(query, 1) != SQLITE_NULL) {
                // sqlite3_column_blob gives a null pointer for a zero-byte blob; that case becomes
                // an empty but present picture.
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(query, 1));
                picture.emplace(bytes ? bytes : "",
                                static_cast<std::size_t>(sqlite3_column_bytes(query, 1)));
            }
            out.emplace(sqlite3_column_int64(query, 0), std::move(picture));
        }
        sqlite3_finalize(query);
        return out;
    }

    // An update writes its pages into the write-ahead log before it commits.
    std::uint64_t bytesWritten() const override {
        std::error_code ec;
        // A missing log file sets an error code, which is reported as 0 bytes.
        const std::uintmax_t size = std::filesystem::file_size(path_.string() + "-wal", ec);
        return ec ? 0 : size;
    }

    std::string duplicateKeyMessage() const override {
        return "UNIQUE constraint failed: pictures.Primary_key";
    }
    std::int32_t duplicateKeyCode() const override { return SQLITE_CONSTRAINT_PRIMARYKEY; }
    std::string blobType() const override { return "BLOB"; }
    std::string literal(std::string_view bytes) const override { return "x'" + hex(bytes) + "'"; }

  private:
    TempDir dir_;
    // Declared after dir_, so dir_ is already built when this initializer uses it.
    std::filesystem::path path_ = dir_ / "pictures.db";
};

class PostgresDatabase : public TestDatabase {
  public:
    // The level becomes a -c setting on every session made through the schema's strings.
    explicit PostgresDatabase(const std::string& isolation)
        : schema_("-c default_transaction_isolation=" + isolation) {}

    // The URI form, as operators most often write it; the keyword=value form is tested where
    // connection strings are parsed.
    std::string url() const override { return schema_.uri(); }
    void execute(const std::string& sql) const override { schema_.execute(sql); }
    Pictures pictures() const override { return schema_.pictures(); }

    // An insert extends the table's files, its TOAST table's for large values, at once.
    std::uint64_t bytesWritten() const override {
        // pg_total_relation_size counts the table together with its indexes and TOAST data; the
        // answer comes back as text and is parsed here.
        return std::stoull(schema_.value("SELECT pg_total_relation_size('pictures')"));
    }

    std::string duplicateKeyMessage() const override {
        return "duplicate key value violates unique constraint \"pictures_pkey\"";
    }
    // SQLSTATE 23505 as PostgreSQL numbers it: six bits a character, the first lowest.
    std::int32_t duplicateKeyCode() const override {
        // The characters 2, 3, 5, 0 and 5 fill successive 6-bit fields, giving 83906754.
        return 2 | 3 << 6 | 5 << 12 | 0 << 18 | 5 << 24;
    }
    std::string blobType() const override { return "bytea"; }
    std::string literal(std::string_view bytes) const override {
        // PostgreSQL's hex bytea input, for example '\x01ab'::bytea.
        return "'\\x" + hex(bytes) + "'::bytea";
    }

  private:
    PostgresSchema schema_;
};

}  // namespace

// Google Test calls this to print a parameter, so failure messages show the kind's name rather
// than raw bytes.
void PrintTo(const TestDatabaseKind& kind, std::ostream* out) {
    *out << kind.name;
}

TestDatabaseKind sqliteDatabase() {
    return {"SQLite", [] { return std::make_unique<SqliteDatabase>(); }};
}

TestDatabaseKind postgresDatabase() {
    // A blank inside a setting is escaped for PostgreSQL's reading of the options.
    return {"PostgreSQL", [] { return std::make_unique<PostgresDatabase>("read\\ committed"); }};
}

TestDatabaseKind postgresSerializableDatabase() {
    return {"PostgreSQLSerializable",
            [] { return std::make_unique<PostgresDatabase>("serializable"); }};
}

std::map<int, std::string> intactSqliteTable(const std::filesystem::path& path) {
    std::map<int, std::string> rows;
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
    const SqliteHandle db(opened, &sqlite3_close);
    // An open that fails adds a failure and returns an empty map. A failed integrity check below
    // only adds a failure, and reading continues.
    if (rc != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db.get());
        return rows;
    }
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &check, nullptr);
    std::string verdict;
    // The check answers with one row per problem, or a single "ok". The rows are joined, so
    // anything but exactly "ok" fails the expectation.
    while (sqlite3_step(check) == SQLITE_ROW) {
        verdict += reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    }
    sqlite3_finalize(check);
    EXPECT_EQ(verdict, "ok") << path;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db.get(), "SELECT Primary_key, Picture FROM pictures", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(select, 1));
        // Keys are read as int. A NULL picture gives a null blob pointer and is stored as "".
        rows[sqlite3_column_int(select, 0)] = std::string(
            blob ? blob : "", static_cast<std::size_t>(sqlite3_column_bytes(select, 1)));
    }
    sqlite3_finalize(select);
    return rows;
}

}  // namespace tovimar::test
