#pragma once
// One connection to a PostgreSQL server through libpq, and the results of its statements.
//
// Every statement with parameters is prepared at its first use on a connection and kept for
// the connection's life; its values are always bound, never part of the SQL. Parameters and
// results travel in libpq's binary format: a picture arrives as its bytes, with nothing to
// unescape. SQL states a parameter's type by a cast ("$1::int8"), so nothing here guesses it.
//
// Owns its libpq handle; not copyable. Used by one thread at a time.

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace server::storage {

// The values of one statement's parameters, $1 first. Borrows the bytes it is given: they must
// outlive the statement's run.
class PostgresParams {
  public:
    PostgresParams& int8(std::int64_t value);
    // The row position (block, item) that a "$n::tid" parameter takes.
    PostgresParams& tid(std::uint32_t block, std::uint16_t item);
    PostgresParams& bytes(std::string_view value);  // empty bytes are empty, not NULL
    PostgresParams& null();

    int count() const { return static_cast<int>(values_.size()); }
    const char* const* values() const { return values_.data(); }
    const int* lengths() const { return lengths_.data(); }
    const int* formats() const { return formats_.data(); }

  private:
    // Integers in their big-endian form; a deque never moves what it holds as it grows.
    std::deque<std::array<char, 8>> integers_;
    std::vector<const char*> values_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
};

// What a statement came to: rows, or the database's refusal. Owns its PGresult.
class PostgresResult {
  public:
    PostgresResult() = default;
    explicit PostgresResult(PGresult* result) : result_(result) {}
    ~PostgresResult();
    PostgresResult(PostgresResult&& other) noexcept;
    PostgresResult& operator=(PostgresResult&& other) noexcept;
    PostgresResult(const PostgresResult&) = delete;
    PostgresResult& operator=(const PostgresResult&) = delete;

    // Whether the statement succeeded.
    bool ok() const;
    // The five-character SQLSTATE of a failure ("23505"), or "" without one.
    std::string sqlState() const;
    // PostgreSQL's primary message for a failure, as it wrote it.
    std::string message() const;

    int rows() const;
    // The rows an INSERT, UPDATE or DELETE touched.
    std::int64_t affected() const;

    // Columns and rows count from 0. An integer column of 2, 4 or 8 bytes; anything else
    // throws StorageError.
    bool isNull(int row, int column) const;
    std::int64_t integer(int row, int column) const;
    // Valid while this result lives.
    std::string_view bytes(int row, int column) const;
    std::string text(int row, int column) const { return std::string(bytes(row, column)); }

  private:
    PGresult* result_ = nullptr;
};

class PostgresConnection {
  public:
    // Connects with `conninfo`, a libpq connection string in either form (URI or key=value).
    // Throws StorageError with libpq's reason, which never contains the password.
    explicit PostgresConnection(const std::string& conninfo);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // Runs `sql`, a statement without parameters whose rows are not wanted. Throws
    // StorageError, or TransactionConflict when the database ended the transaction for a
    // conflict with another.
    void execute(const char* sql);

    // Runs `sql` with `params`, preparing it at its first use; the result, failed or not, is
    // the caller's to judge (see fail()). Throws StorageError when the statement cannot be
    // prepared or the connection is lost.
    PostgresResult run(const std::string& sql, const PostgresParams& params = {});

    // run() in two halves, so that the caller works while the database does: send() sends the
    // statement (preparing it first, and waiting for that, at its first use) and returns at
    // once; receive() waits for its result. One statement is out at a time; any other use of
    // the connection in between discards its result. Throw as run() does.
    void send(const std::string& sql, const PostgresParams& params = {});
    PostgresResult receive();
    // Whether a statement sent is still to be received.
    bool awaiting() const { return awaiting_; }
    // Reads what has arrived for the statement out, without waiting, so that the database is
    // not held up by a full socket while the caller works.
    void takeIn();

    // Throws for the failed `result`: TransactionConflict for a serialisation failure or a
    // deadlock, StorageError otherwise; `what` leads the message, the database's reason ends it.
    [[noreturn]] void fail(std::string_view what, const PostgresResult& result) const;

    // Whether the connection is still up and outside any transaction, fit to be used again.
    bool reusable() const;
    // Ends any transaction, keeping nothing of it; answers reusable() after.
    bool rollBack() noexcept;
    // Whether libpq has found the connection broken.
    bool broken() const;

  private:
    [[noreturn]] void failWithConnectionMessage(std::string_view what) const;
    const std::string& statementName(const std::string& sql);
    void discardAwaited() noexcept;

    PGconn* connection_ = nullptr;
    bool awaiting_ = false;
    std::unordered_map<std::string, std::string> prepared_;  // SQL -> statement name
};

// A refusal's SQLSTATE as the number PostgreSQL's own server code keeps it under: six bits a
// character, the first character lowest. Never negative.
std::int32_t sqlStateCode(std::string_view sqlState);

}  // namespace server::storage
