/*
 * Wraps libpq for one connection. PostgresParams builds the parallel value, length and format
 * arrays that libpq's prepared-statement call takes, all in binary format. PostgresResult owns a
 * PGresult and decodes binary integers and bytes from it. PostgresConnection prepares each SQL
 * text once under a generated name, sends it without waiting, and collects its single result
 * later. Any statement still awaited is drained before the connection is used otherwise, since
 * libpq takes no new command while results are pending.
 */
#include "server/storage/postgres_connection.h"

#include <libpq-fe.h>
#include <charconv>
#include <utility>

#include "server/storage/picture_store.h"
#include "wire/coding.h"

namespace server::storage {

namespace {

// A server that cannot be reached fails the start-up, or the request, in this time rather than
// after the system's TCP time-out of minutes. A connection string may set its own.
constexpr const char* kConnectTimeoutSeconds = "10";

// SQLSTATEs after which the same transaction, run again from its start, may well succeed.
constexpr std::string_view kSerializationFailure = "40001";
constexpr std::string_view kDeadlockDetected = "40P01";

// libpq's messages end in a newline; cutting it lets them sit inside a longer message. A null text
// gives "".
std::string trimmed(const char* text) {
    std::string out = text ? text : "";
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

PostgresParams& PostgresParams::int8(std::int64_t value) {
    // The deque keeps this slot at its address as more integers are added, so the pointer pushed
    // below stays valid. Format 1 means binary.
    std::array<char, 8>& slot = integers_.emplace_back();
    wire::putBigEndian<8>(slot.data(), static_cast<std::uint64_t>(value));
    values_.push_back(slot.data());
    lengths_.push_back(8);
    formats_.push_back(1);
    return *this;
}

// Uses an 8-byte slot but sends 6 bytes. For example, tid(16, 0) sends 00 00 00 10 00 00.
PostgresParams& PostgresParams::tid(std::uint32_t block, std::uint16_t item) {
    // Binary form: block:u32 item:u16, big-endian.
    std::array<char, 8>& slot = integers_.emplace_back();
    wire::putBigEndian<4>(slot.data(), block);
    wire::putBigEndian<2>(slot.data() + 4, item);
    values_.push_back(slot.data());
    lengths_.push_back(6);
    formats_.push_back(1);
    return *this;
}

PostgresParams& PostgresParams::bytes(std::string_view value) {
    // libpq takes a null pointer for NULL: an empty value must still point somewhere.
    values_.push_back(value.data() ? value.data() : "");
    lengths_.push_back(static_cast<int>(value.size()));
    formats_.push_back(1);
    return *this;
}

PostgresParams& PostgresParams::null() {
    // A null value pointer is how libpq sends SQL NULL; its length is not read.
    values_.push_back(nullptr);
    lengths_.push_back(0);
    formats_.push_back(1);
    return *this;
}

PostgresResult::~PostgresResult() {
    PQclear(result_);
}

PostgresResult::PostgresResult(PostgresResult&& other) noexcept
    : result_(std::exchange(other.result_, nullptr)) {}

PostgresResult& PostgresResult::operator=(PostgresResult&& other) noexcept {
    if (this != &other) {
        PQclear(result_);
        result_ = std::exchange(other.result_, nullptr);
    }
    return *this;
}

// A null result_ reads as a fatal error in libpq, so a default or moved-from result is never ok.
bool PostgresResult::ok() const {
    const ExecStatusType status = PQresultStatus(result_);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string PostgresResult::sqlState() const {
    const char* state = PQresultErrorField(result_, PG_DIAG_SQLSTATE);
    return state ? state : "";
}

std::string PostgresResult::message() const {
    // Falls back to the whole message, trimmed, when the error has no primary field, such as an
    // error raised by libpq itself.
    if (const char* primary = PQresultErrorField(result_, PG_DIAG_MESSAGE_PRIMARY)) return primary;
    return trimmed(PQresultErrorMessage(result_));
}

int PostgresResult::rows() const {
    return PQntuples(result_);
}

// PQcmdTuples gives "" for a command with no count. from_chars then fails and leaves n at 0.
std::int64_t PostgresResult::affected() const {
    const std::string_view count = PQcmdTuples(result_);
    std::int64_t n = 0;
    std::from_chars(count.data(), count.data() + count.size(), n);
    return n;
}

bool PostgresResult::isNull(int row, int column) const {
    return PQgetisnull(result_, row, column) != 0;
}

// Only binary values are read. The length picks the width, and the signed cast sign-extends: bytes
// FF FE of length 2 give -2. A text-format value, or any other length, throws.
std::int64_t PostgresResult::integer(int row, int column) const {
    const char* value = PQgetvalue(result_, row, column);
    if (PQfformat(result_, column) == 1) {
        switch (PQgetlength(result_, row, column)) {
            case 2:
                return static_cast<std::int16_t>(wire::getBigEndian<2>(value));
            case 4:
                return static_cast<std::int32_t>(wire::getBigEndian<4>(value));
            case 8:
                return static_cast<std::int64_t>(wire::getBigEndian<8>(value));
            default:
                break;
        }
    }
    throw StorageError(std::string("the database answered no integer for column ") +
                       PQfname(result_, column));
}

std::string_view PostgresResult::bytes(int row, int column) const {
    return {PQgetvalue(result_, row, column),
            static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

PostgresConnection::PostgresConnection(const std::string& conninfo) {
    // The connection string comes last, so that what it says overrides these defaults.
    const char* const keywords[] = {"connect_timeout", "fallback_application_name", "dbname",
                                    nullptr};
    const char* const values[] = {kConnectTimeoutSeconds, "tovimar-server", conninfo.c_str(),
                                  nullptr};
    // The last argument 1 makes libpq expand the dbname value as a full connection string, in URI
    // or key=value form.
    connection_ = PQconnectdbParams(keywords, values, 1);
    if (!connection_) throw StorageError("cannot connect to PostgreSQL: out of memory");
    if (PQstatus(connection_) != CONNECTION_OK) {
        // The reason is copied before PQfinish frees the handle that holds it.
        const std::string reason = trimmed(PQerrorMessage(connection_));
        PQfinish(connection_);
        connection_ = nullptr;
        throw StorageError("cannot connect to PostgreSQL: " + reason);
    }
    // Notices ("relation ... already exists, skipping") are no business of the server's log.
    PQsetNoticeProcessor(
        connection_, [](void*, const char*) {}, nullptr);
}

PostgresConnection::~PostgresConnection() {
    PQfinish(connection_);
}

void PostgresConnection::execute(const char* sql) {
    // Uses the text protocol; the result's rows are discarded.
    discardAwaited();
    const PostgresResult result(PQexec(connection_, sql));
    // The connection check comes first, so a lost connection reports libpq's own reason rather
    // than the result's.
    if (broken()) failWithConnectionMessage(sql);
    if (!result.ok()) fail(sql, result);
}

PostgresResult PostgresConnection::run(const std::string& sql, const PostgresParams& params) {
    send(sql, params);
    return receive();
}

const std::string& PostgresConnection::statementName(const std::string& sql) {
    // The empty name inserted here is erased on any failure, so a later call tries to prepare
    // again. Names count with the map's size: the third distinct SQL gets "tovimar_3".
    auto [at, fresh] = prepared_.try_emplace(sql);
    if (fresh) {
        const std::string name = "tovimar_" + std::to_string(prepared_.size());
        const PostgresResult prepared(
            PQprepare(connection_, name.c_str(), sql.c_str(), 0, nullptr));
        if (broken()) {
            prepared_.erase(at);
            failWithConnectionMessage("cannot prepare a statement");
        }
        if (!prepared.ok()) {
            prepared_.erase(at);
            fail("cannot prepare \"" + sql + "\"", prepared);
        }
        at->second = name;
    }
    return at->second;
}

void PostgresConnection::send(const std::string& sql, const PostgresParams& params) {
    discardAwaited();
    // Preparing runs synchronously, so only the first send of a given SQL waits.
    const std::string& name = statementName(sql);
    // The final 1 asks for every result column in binary.
    if (PQsendQueryPrepared(connection_, name.c_str(), params.count(), params.values(),
                            params.lengths(), params.formats(), 1) == 0) {
        failWithConnectionMessage("cannot run a statement");
    }
    awaiting_ = true;
}

PostgresResult PostgresConnection::receive() {
    if (!awaiting_) throw StorageError("no statement was sent to receive the result of");
    awaiting_ = false;
    // One statement makes one result; the null pointer after it says the connection is free.
    PostgresResult result(PQgetResult(connection_));
    while (PGresult* more = PQgetResult(connection_)) PQclear(more);
    if (broken()) failWithConnectionMessage("cannot run a statement");
    return result;
}

void PostgresConnection::takeIn() {
    // Does not block. What it reads stays buffered in libpq for receive().
    if (awaiting_) PQconsumeInput(connection_);
}

void PostgresConnection::discardAwaited() noexcept {
    if (!awaiting_) return;
    awaiting_ = false;
    while (PGresult* result = PQgetResult(connection_)) PQclear(result);
}

void PostgresConnection::fail(std::string_view what, const PostgresResult& result) const {
    const std::string state = result.sqlState();
    const std::string message = std::string(what) + ": " + result.message();
    // These two states are the ones after which the whole transaction may be retried.
    if (state == kSerializationFailure || state == kDeadlockDetected) {
        throw TransactionConflict(message);
    }
    throw StorageError(message);
}

bool PostgresConnection::reusable() const {
    return PQstatus(connection_) == CONNECTION_OK &&
           PQtransactionStatus(connection_) == PQTRANS_IDLE;
}

bool PostgresConnection::rollBack() noexcept {
    discardAwaited();
    // The ROLLBACK's outcome is not checked; reusable() alone decides. Outside a transaction,
    // ROLLBACK only raises a notice, which the silent notice processor drops.
    PQclear(PQexec(connection_, "ROLLBACK"));
    return reusable();
}

bool PostgresConnection::broken() const {
    return PQstatus(connection_) != CONNECTION_OK;
}

void PostgresConnection::failWithConnectionMessage(std::string_view what) const {
    throw StorageError(std::string(what) + ": lost the connection to PostgreSQL: " +
                       trimmed(PQerrorMessage(connection_)));
}

std::int32_t sqlStateCode(std::string_view sqlState) {
    std::int32_t code = 0;
    for (std::size_t i = 0; i < sqlState.size() && i < 5; ++i) {
        // Each character minus '0', kept to 6 bits, goes 6 bits higher than the one before.
        // "23505" gives 2 + (3<<6) + (5<<12) + (0<<18) + (5<<24) = 83906754. Five characters fill
        // at most 30 bits, so the sign bit stays clear.
        code |= ((static_cast<std::int32_t>(sqlState[i]) - '0') & 0x3F) << (6 * i);
    }
    return code;
}

}  // namespace server::storage
