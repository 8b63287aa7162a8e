#include "tests/support/postgres_schema.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "wire/coding.h"

namespace tovimar::test {

namespace {

constexpr const char* kVariable = "TOVIMAR_TEST_POSTGRES";

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

Connection connect(const std::string& conninfo) {
    Connection connection(PQconnectdb(conninfo.c_str()), &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        throw std::runtime_error("cannot connect to the test cluster (" + conninfo +
                                 "): " + PQerrorMessage(connection.get()));
    }
    // A processor that does nothing keeps server notices out of the test output.
    PQsetNoticeProcessor(
        connection.get(), [](void*, const char*) {}, nullptr);
    return connection;
}

// Runs a single statement; resultFormat 1 asks for values in binary, 0 for text. Any status but a
// completed command or returned rows throws with PostgreSQL's message.
Result run(PGconn* connection, const std::string& sql, int resultFormat = 0) {
    Result result(
        PQexecParams(connection, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, resultFormat),
        &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error(sql + ": " + PQresultErrorMessage(result.get()));
    }
    return result;
}

// Uses PQexec rather than PQexecParams because only PQexec accepts several semicolon-separated
// statements in one string. Notices below warning are turned off first, and that statement's own
// result is discarded.
void executeScript(const std::string& conninfo, const std::string& sql) {
    const Connection connection = connect(conninfo);
    PQclear(PQexec(connection.get(), "SET client_min_messages = warning"));
    Result result(PQexec(connection.get(), sql.c_str()), &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error(sql + ": " + PQresultErrorMessage(result.get()));
    }
}

// A value in libpq's keyword=value form: quoted, with its quotes and backslashes escaped.
std::string keywordValue(std::string_view value) {
    // Example: it's becomes 'it\'s'.
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string percentEncoded(std::string_view value) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // Letters, digits and -_.~/ pass through; every other byte becomes % and its two hex
        // nibbles, so a blank gives %20 and = gives %3D.
        if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

std::string uniqueName() {
    static std::atomic<int> counter{0};
    std::random_device random;
    // Example: test_4121_0_58213. It holds only letters, digits and underscores, so it stands
    // unquoted in the SQL built below.
    return "test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
           std::to_string(random() % 1000000);
}

}  // namespace

PostgresSchema::PostgresSchema(const std::string& options) : name_(uniqueName()) {
    const char* base = std::getenv(kVariable);
    if (!base || !*base) {
        throw std::runtime_error(
            std::string(kVariable) +
            " is not set, so there is no PostgreSQL cluster to test against: run the tests "
            "through scripts/with-postgres (scripts/test does), which starts a throwaway one");
    }
    base_ = base;
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> parsed(
        PQconninfoParse(base_.c_str(), &error), &PQconninfoFree);
    if (!parsed) {
        const std::string reason = error ? error : "out of memory";
        PQfreemem(error);
        throw std::runtime_error(std::string(kVariable) + " is no connection string: " + reason);
    }
    std::vector<std::pair<std::string, std::string>> settings;
    std::string sessionOptions = "-c search_path=" + name_;
    if (!options.empty()) sessionOptions += " " + options;
    // The parsed array ends at an entry with a null keyword; keywords the string did not set have
    // a null val and are skipped.
    for (const PQconninfoOption* o = parsed.get(); o->keyword; ++o) {
        if (!o->val) continue;
        if (std::string_view(o->keyword) == "options") {
            // Options from the environment go in front of the ones added here, so all of them
            // reach the server in a single options setting.
            sessionOptions = std::string(o->val) + " " + sessionOptions;
        } else {
            settings.emplace_back(o->keyword, o->val);
        }
    }
    settings.emplace_back("options", sessionOptions);
    settings.emplace_back("application_name", name_);
    std::string query;
    for (const auto& [keyword, value] : settings) {
        conninfo_ += (conninfo_.empty() ? "" : " ") + keyword + "=" + keywordValue(value);
        query += (query.empty() ? "?" : "&") + keyword + "=" + percentEncoded(value);
    }
    uri_ = "postgresql://" + query;
    executeScript(base_, "CREATE SCHEMA " + name_);
}

PostgresSchema::~PostgresSchema() {
    try {
        // CASCADE drops the schema's tables with it; any failure is swallowed so the destructor
        // never throws.
        executeScript(base_, "DROP SCHEMA " + name_ + " CASCADE");
    } catch (const std::exception&) {
        // The cluster is thrown away after the run; a schema left behind harms no other test.
    }
}

void PostgresSchema::execute(const std::string& sql) const {
    executeScript(conninfo_, sql);
}

void PostgresSchema::endSessions() const {
    // The second argument makes pg_terminate_backend wait up to 10000 milliseconds for each
    // session to end. Sessions are matched by the application_name both rebuilt strings set, and
    // this call runs over the base string, so its own session is not among them.
    executeScript(base_,
                  "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
                  "WHERE application_name = '" +
                      name_ + "'");
}

std::string PostgresSchema::value(const std::string& sql) const {
    const Connection connection = connect(conninfo_);
    const Result result = run(connection.get(), sql);
    if (PQntuples(result.get()) < 1 || PQgetisnull(result.get(), 0, 0)) {
        throw std::runtime_error(sql + ": no value");
    }
    return PQgetvalue(result.get(), 0, 0);
}

std::map<std::int64_t, std::optional<std::string>> PostgresSchema::pictures() const {
    const Connection connection = connect(conninfo_);
    const Result result = run(connection.get(), "SELECT * FROM pictures", 1);
    std::map<std::int64_t, std::optional<std::string>> out;
    for (int i = 0; i < PQntuples(result.get()); ++i) {
        const char* key = PQgetvalue(result.get(), i, 0);
        const int length = PQgetlength(result.get(), i, 0);
        // The key column's width picks the integer type: 2 bytes for smallint, 4 for integer,
        // anything else is read as 8. Casting through the signed type keeps negatives, so 4 bytes
        // FF FF FF FE give -2.
        const std::int64_t value =
            length == 2   ? static_cast<std::int16_t>(wire::getBigEndian<2>(key))
            : length == 4 ? static_cast<std::int32_t>(wire::getBigEndian<4>(key))
                          : static_cast<std::int64_t>(wire::getBigEndian<8>(key));
        std::optional<std::string> picture;
        if (!PQgetisnull(result.get(), i, 1)) {
            picture.emplace(PQgetvalue(result.get(), i, 1),
                            static_cast<std::size_t>(PQgetlength(result.get(), i, 1)));
        }
        out.emplace(value, std::move(picture));
    }
    return out;
}

}  // namespace tovimar::test
