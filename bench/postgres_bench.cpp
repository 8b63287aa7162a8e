// Opening the picture table through the whole client and a server over PostgreSQL, against
// fetching the same rows straight from PostgreSQL with libpq.
//
//   inline:     200 records with 1 MiB pictures, blobs in the packet. Baseline: the rows
//               fetched with libpq in binary format, plus the same bytes copied once through a
//               plain loopback socket. Target: open within 1.3 × the baseline.
//   on demand:  100,000 records, blobs left out. Baseline: the 100,000 keys fetched with
//               libpq in binary format. Target: open within 2 × the baseline.
//
// Needs a PostgreSQL database: TOVIMAR_TEST_POSTGRES, a libpq connection string, as
// scripts/with-postgres sets it (scripts/with-postgres build/release/bench/postgres_bench,
// followed by "inline" or "on-demand" for one part alone).
// The tables live in a schema of the benchmark's own, dropped at the end. Each client runs in
// a fresh process of its own, so that its heap is its own.

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "bench/client_process.h"
#include "remote/picture_client.h"
#include "support/huge_page_heap.h"
#include "support/server_process.h"

namespace {

constexpr int kPictures = 200;
constexpr std::size_t kPictureBytes = 1u << 20;
constexpr int kManyRecords = 100'000;
constexpr int kRounds = 5;
constexpr int kRepeatedOpens = 7;

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

Connection connect(const std::string& conninfo) {
    Connection connection(PQconnectdb(conninfo.c_str()), &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        throw std::runtime_error(std::string("cannot connect: ") +
                                 PQerrorMessage(connection.get()));
    }
    PQsetNoticeProcessor(
        connection.get(), [](void*, const char*) {}, nullptr);
    return connection;
}

Result check(PGconn* connection, PGresult* result) {
    Result owned(result, &PQclear);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error(PQerrorMessage(connection));
    }
    return owned;
}

void execute(PGconn* connection, const std::string& sql) {
    check(connection, PQexec(connection, sql.c_str()));
}

// A value in libpq's keyword=value form.
std::string quotedValue(const std::string& value) {
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// A schema of the benchmark's own in the database `base` names, dropped when it goes.
class Schema {
  public:
    explicit Schema(std::string base)
        : base_(std::move(base)), name_("bench_" + std::to_string(::getpid())) {
        execute(connect(base_).get(), "CREATE SCHEMA " + name_);
        // Rebuilt in keyword=value form, whichever form the base came in, with the schema
        // first in the search_path.
        char* error = nullptr;
        std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
            PQconninfoParse(base_.c_str(), &error), &PQconninfoFree);
        if (!options) throw std::runtime_error(error ? error : "bad connection string");
        std::string sessionOptions = "-c search_path=" + name_;
        for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
            if (!o->val) continue;
            if (std::string(o->keyword) == "options") {
                sessionOptions = std::string(o->val) + " " + sessionOptions;
                continue;
            }
            conninfo_ += std::string(o->keyword) + "=" + quotedValue(o->val) + " ";
        }
        conninfo_ += "options=" + quotedValue(sessionOptions);
    }
    ~Schema() {
        try {
            execute(connect(base_).get(), "DROP SCHEMA " + name_ + " CASCADE");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cannot drop schema %s: %s\n", name_.c_str(), e.what());
        }
    }
    Schema(const Schema&) = delete;
    Schema& operator=(const Schema&) = delete;

    const std::string& conninfo() const { return conninfo_; }

  private:
    std::string base_;
    std::string name_;
    std::string conninfo_;
};

const char* kTable =
    "CREATE TABLE pictures (\"Primary_key\" integer PRIMARY KEY, \"Picture\" bytea)";

// 200 pictures of bytes that do not compress, as photographs' pixels mostly do not: stored
// compressed, they would cost the database's decompression on both sides alike.
void fillPictures(const std::string& conninfo) {
    const Connection connection = connect(conninfo);
    execute(connection.get(), "DROP TABLE IF EXISTS pictures");
    execute(connection.get(), kTable);
    std::string picture(kPictureBytes, '\0');
    std::uint32_t seed = 1;
    for (int key = 1; key <= kPictures; ++key) {
        for (char& c : picture) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
        const std::string keyText = std::to_string(key);
        const char* values[] = {keyText.c_str(), picture.data()};
        const int lengths[] = {0, static_cast<int>(picture.size())};
        const int formats[] = {0, 1};
        check(connection.get(),
              PQexecParams(connection.get(), "INSERT INTO pictures VALUES ($1::integer, $2::bytea)",
                           2, nullptr, values, lengths, formats, 0));
    }
    execute(connection.get(), "VACUUM ANALYZE pictures");
}

void fillMany(const std::string& conninfo) {
    const Connection connection = connect(conninfo);
    execute(connection.get(), "DROP TABLE IF EXISTS pictures");
    execute(connection.get(), kTable);
    execute(connection.get(),
            "INSERT INTO pictures SELECT g, '\\x5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a'::bytea "
            "FROM generate_series(1, " +
                std::to_string(kManyRecords) + ") AS g");
    execute(connection.get(), "VACUUM ANALYZE pictures");
}

// The rows fetched with libpq in binary format, each value's bytes touched. The connection is
// kept from one fetch to the next, as the server keeps its own: a fresh session would also pay
// for filling its caches.
double fetchWithLibpq(PGconn* connection, const char* sql, int expectedRows) {
    const auto start = bench::Clock::now();
    const Result result =
        check(connection, PQexecParams(connection, sql, 0, nullptr, nullptr, nullptr, nullptr, 1));
    unsigned checksum = 0;
    const int rows = PQntuples(result.get());
    for (int i = 0; i < rows; ++i) {
        for (int column = 0; column < PQnfields(result.get()); ++column) {
            const char* value = PQgetvalue(result.get(), i, column);
            const int length = PQgetlength(result.get(), i, column);
            if (length > 0) checksum += static_cast<unsigned char>(value[length - 1]);
        }
    }
    const double seconds = bench::secondsSince(start);
    if (rows != expectedRows) throw std::runtime_error("wrong row count from libpq");
    if (checksum == 0) std::fprintf(stderr, "no bytes read\n");
    return seconds;
}

double openOnce(std::uint16_t port, int expectedRecords) {
    remote::PictureClient client(port);
    client.Connection().Open();  // connecting is not part of opening the table
    const auto start = bench::Clock::now();
    client.Table().Open();
    const double seconds = bench::secondsSince(start);
    if (client.Table().RecordCount() != expectedRecords) {
        throw std::runtime_error("wrong record count");
    }
    return seconds;
}

// Opened and closed again, as adding a picture does; the median of the opens.
double openRepeatedly(std::uint16_t port, int expectedRecords) {
    remote::PictureClient client(port);
    client.Connection().Open();
    std::vector<double> opens;
    for (int i = 0; i < kRepeatedOpens; ++i) {
        const auto start = bench::Clock::now();
        client.Table().Open();
        opens.push_back(bench::secondsSince(start));
        if (client.Table().RecordCount() != expectedRecords) {
            throw std::runtime_error("wrong record count");
        }
        client.Table().Close();
    }
    return bench::median(opens);
}

bench::ClientFigures runTask(const std::vector<std::string>& args) {
    const std::string& task = args.at(0);
    const auto port = static_cast<std::uint16_t>(std::stoi(args.at(1)));
    bench::ClientFigures figures;
    if (task == "open-pictures") {
        figures.seconds = openOnce(port, kPictures);
    } else if (task == "open-many") {
        figures.seconds = openRepeatedly(port, kManyRecords);
    } else {
        throw std::runtime_error("unknown task " + task);
    }
    return figures;
}

tovimar::test::ServerConfig serverOver(const Schema& schema, const char* blobs) {
    tovimar::test::ServerConfig config;
    config.args = {"--log-level", "warning", "--blobs", blobs, "--database", schema.conninfo()};
    return config;
}

bool inlineTable(const Schema& schema) {
    fillPictures(schema.conninfo());
    tovimar::test::ServerProcess server(serverOver(schema, "inline"));

    // Rounds of ours and of the baseline take turns, so that a busy spell of the machine falls
    // on both alike.
    const std::size_t tableBytes = static_cast<std::size_t>(kPictures) * kPictureBytes;
    const Connection connection = connect(schema.conninfo());
    std::vector<double> opens, fetches, socketCopies;
    for (int i = 0; i < kRounds; ++i) {
        opens.push_back(
            bench::InFreshProcess({"open-pictures", std::to_string(server.port())}).seconds);
        fetches.push_back(fetchWithLibpq(
            connection.get(), "SELECT \"Primary_key\", \"Picture\" FROM pictures", kPictures));
        socketCopies.push_back(bench::plainSocketCopy(tableBytes));
    }
    const double open = bench::median(opens);
    const double fetch = bench::median(fetches);
    const double socket = bench::median(socketCopies);
    const double baseline = fetch + socket;
    std::printf(
        "open of %d records with 1 MiB pictures from PostgreSQL, inline "
        "(median of %d, taking turns)\n",
        kPictures, kRounds);
    std::printf("  ours                 %8.1f ms\n", open * 1e3);
    std::printf("  libpq binary fetch   %8.1f ms\n", fetch * 1e3);
    std::printf("  plain socket copy    %8.1f ms\n", socket * 1e3);
    std::printf("  ratio                %8.2f    (target <= 1.3)\n", open / baseline);
    return open <= 1.3 * baseline;
}

bool onDemandTable(const Schema& schema) {
    fillMany(schema.conninfo());
    tovimar::test::ServerProcess server(serverOver(schema, "on-demand"));

    // Both sides measured the same way: repeated in one process, the median taken. Their
    // rounds take turns, so that a busy spell of the machine falls on both alike.
    const Connection connection = connect(schema.conninfo());
    std::vector<double> opens, keyRounds;
    for (int round = 0; round < kRounds; ++round) {
        opens.push_back(
            bench::InFreshProcess({"open-many", std::to_string(server.port())}).seconds);
        std::vector<double> keyFetches;
        for (int i = 0; i < kRepeatedOpens; ++i) {
            keyFetches.push_back(fetchWithLibpq(
                connection.get(), "SELECT \"Primary_key\" FROM pictures", kManyRecords));
        }
        keyRounds.push_back(bench::median(keyFetches));
    }
    const double open = bench::median(opens);
    const double keys = bench::median(keyRounds);
    std::printf(
        "open of %d records from PostgreSQL, blobs left out "
        "(median of %d rounds of %d, taking turns)\n",
        kManyRecords, kRounds, kRepeatedOpens);
    std::printf("  ours                 %8.1f ms\n", open * 1e3);
    std::printf("  libpq key fetch      %8.1f ms\n", keys * 1e3);
    std::printf("  ratio                %8.2f    (target <= 2)\n", open / keys);
    return open <= 2 * keys;
}

}  // namespace

int main(int argc, char** argv) {
    // Ours as the programs run: tovimar, tovimar-cli and tovimar-server do the same.
    support::UseHugePageHeap(argv);
    if (const int code = bench::AnswerParent(argc, argv, runTask); code >= 0) return code;
    const char* base = std::getenv("TOVIMAR_TEST_POSTGRES");
    if (!base || !*base) {
        std::fprintf(stderr,
                     "postgres_bench: TOVIMAR_TEST_POSTGRES names no database; run it through "
                     "scripts/with-postgres, which starts a throwaway cluster\n");
        return 1;
    }
    try {
        // One part alone when named: postgres_bench [inline|on-demand].
        const std::string only = argc > 1 ? argv[1] : "";
        if (!only.empty() && only != "inline" && only != "on-demand") {
            std::fprintf(stderr, "usage: postgres_bench [inline|on-demand]\n");
            return 1;
        }
        const Schema schema(base);
        const bool inlineMet = only == "on-demand" || inlineTable(schema);
        const bool onDemandMet = only == "inline" || onDemandTable(schema);
        const bool met = inlineMet && onDemandMet;
        std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
        return met ? 0 : 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "postgres_bench: %s\n", e.what());
        return 1;
    }
}
