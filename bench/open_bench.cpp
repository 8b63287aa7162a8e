// Opening the picture table through the whole client and server, against reading the same
// rows straight from the SQLite file.
//
//   inline:     200 records with 1 MiB pictures, blobs in the packet. Baseline: the rows read
//               straight from the SQLite file plus the same bytes copied through a plain
//               loopback socket. Targets: open within 1.5 × the baseline; client peak memory
//               under 2.5 × the table's bytes.
//   on demand:  100,000 records, blobs left out. Baseline: the 100,000 keys read straight from
//               the SQLite file. Target: open within 3 × the baseline; the first Picture read
//               afterwards is one AS_RowRequest.
//
// Each client runs in a fresh process of its own, so that its heap and peak memory are its own.

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "bench/client_process.h"
#include "platform/dbx/driver_registry.h"
#include "platform/midas/fields.h"
#include "remote/apply_updates.h"
#include "remote/picture_client.h"
#include "support/huge_page_heap.h"
#include "support/server_process.h"

namespace {

constexpr int kPictures = 200;
constexpr std::size_t kPictureBytes = 1u << 20;
constexpr int kManyRecords = 100'000;
constexpr int kRounds = 5;
constexpr int kRepeatedOpens = 7;

using Client = remote::PictureClient;

using Measurement = bench::ClientFigures;

Measurement fill(std::uint16_t port, int records, std::size_t pictureBytes) {
    Client client(port);
    client.Table().Open();
    const wire::SharedBytes picture = wire::SharedBytes::copyOf(std::string(pictureBytes, '\x5a'));
    for (int key = 1; key <= records; ++key) {
        client.Table().Append();
        client.Table().FieldByName("Primary_key").SetAsInteger(key);
        dynamic_cast<midas::TBlobField&>(client.Table().FieldByName("Picture")).SetAsBytes(picture);
        client.Table().Post();
    }
    remote::ApplyUpdatesReportingRejection(client.Table(), 0);
    return {};
}

Measurement openOnce(std::uint16_t port, int expectedRecords) {
    Client client(port);
    client.Connection().Open();  // connecting is not part of opening the table
    const auto start = bench::Clock::now();
    client.Table().Open();
    const double seconds = bench::secondsSince(start);
    if (client.Table().RecordCount() != expectedRecords)
        throw std::runtime_error("wrong record count");
    Measurement m;
    m.seconds = seconds;
    m.peakBytes = static_cast<double>(bench::peakResidentBytes());
    return m;
}

// Opened and closed again, as adding a picture does; the median of the opens.
Measurement openRepeatedly(std::uint16_t port, int expectedRecords) {
    Client client(port);
    client.Connection().Open();
    std::vector<double> opens;
    for (int i = 0; i < kRepeatedOpens; ++i) {
        const auto start = bench::Clock::now();
        client.Table().Open();
        opens.push_back(bench::secondsSince(start));
        if (client.Table().RecordCount() != expectedRecords)
            throw std::runtime_error("wrong record count");
        client.Table().Close();
    }
    Measurement m;
    m.seconds = bench::median(opens);
    return m;
}

Measurement readFirstPicture(std::uint16_t port) {
    Client client(port);
    client.Table().Open();
    auto& picture = dynamic_cast<midas::TBlobField&>(client.Table().FieldByName("Picture"));
    picture.AsBytes();
    picture.AsBytes();
    return {};
}

Measurement runTask(const std::vector<std::string>& args) {
    const std::string& task = args.at(0);
    const auto port = static_cast<std::uint16_t>(std::stoi(args.at(1)));
    if (task == "fill-pictures") return fill(port, kPictures, kPictureBytes);
    if (task == "fill-many") return fill(port, kManyRecords, 16);
    if (task == "open-pictures") return openOnce(port, kPictures);
    if (task == "open-many") return openRepeatedly(port, kManyRecords);
    if (task == "first-read") return readFirstPicture(port);
    throw std::runtime_error("unknown task " + task);
}

// The table's rows read straight from its SQLite file, with their bytes touched.
double readSqlite(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        throw std::runtime_error("cannot open " + path);
    }
    sqlite3_stmt* statement = nullptr;
    const auto start = bench::Clock::now();
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    std::size_t bytes = 0;
    unsigned checksum = 0;
    std::string copy;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        checksum += static_cast<unsigned>(sqlite3_column_int(statement, 0));
        if (sqlite3_column_count(statement) > 1) {
            const auto* blob = static_cast<const char*>(sqlite3_column_blob(statement, 1));
            const int n = sqlite3_column_bytes(statement, 1);
            copy.assign(blob, static_cast<std::size_t>(n));  // the rows end up in memory
            bytes += static_cast<std::size_t>(n);
        }
    }
    const double seconds = bench::secondsSince(start);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (checksum == 0 && bytes == 0) std::fprintf(stderr, "no rows read\n");
    return seconds;
}

bool inlineTable() {
    tovimar::test::ServerConfig config;
    config.args = {"--log-level", "warning", "--blobs", "inline"};
    tovimar::test::ServerProcess server(config);
    bench::InFreshProcess({"fill-pictures", std::to_string(server.port())});

    // Rounds of ours and of the baseline take turns, so that a busy spell of the machine falls
    // on both alike.
    const double tableBytes = static_cast<double>(kPictures) * kPictureBytes;
    std::vector<double> opens, peaks, sqliteReads, socketCopies;
    for (int i = 0; i < kRounds; ++i) {
        const Measurement m =
            bench::InFreshProcess({"open-pictures", std::to_string(server.port())});
        opens.push_back(m.seconds);
        peaks.push_back(m.peakBytes);
        sqliteReads.push_back(
            readSqlite(server.databasePath(), "SELECT Primary_key, Picture FROM pictures"));
        socketCopies.push_back(bench::plainSocketCopy(static_cast<std::size_t>(tableBytes)));
    }
    const double sqlite = bench::median(sqliteReads);
    const double socket = bench::median(socketCopies);
    const double open = bench::median(opens);
    const double peak = bench::median(peaks);
    const double baseline = sqlite + socket;
    std::printf("open of %d records with 1 MiB pictures, inline (median of %d, taking turns)\n",
                kPictures, kRounds);
    std::printf("  ours                 %8.1f ms\n", open * 1e3);
    std::printf("  sqlite read          %8.1f ms\n", sqlite * 1e3);
    std::printf("  plain socket copy    %8.1f ms\n", socket * 1e3);
    std::printf("  ratio                %8.2f    (target <= 1.5)\n", open / baseline);
    std::printf("  client peak memory   %s = %.2f x the table (target < 2.5)\n",
                bench::mib(peak).c_str(), peak / tableBytes);
    return open <= 1.5 * baseline && peak < 2.5 * tableBytes;
}

bool onDemandTable() {
    tovimar::test::ServerConfig config;
    config.args = {"--log-level", "debug", "--blobs", "on-demand"};
    tovimar::test::ServerProcess server(config);
    bench::InFreshProcess({"fill-many", std::to_string(server.port())});

    // Both sides measured the same way: repeated in one process, the median taken. Their
    // rounds take turns, so that a busy spell of the machine falls on both alike.
    std::vector<double> opens, keyRounds;
    for (int round = 0; round < kRounds; ++round) {
        opens.push_back(
            bench::InFreshProcess({"open-many", std::to_string(server.port())}).seconds);
        std::vector<double> keyReads;
        for (int i = 0; i < kRepeatedOpens; ++i) {
            keyReads.push_back(
                readSqlite(server.databasePath(), "SELECT Primary_key FROM pictures"));
        }
        keyRounds.push_back(bench::median(keyReads));
    }
    const double open = bench::median(opens);
    const double keys = bench::median(keyRounds);

    // The first Picture read after the open fetches that one row's blobs, once.
    const std::size_t before = bench::countOf(server.log(), "AS_RowRequest(");
    bench::InFreshProcess({"first-read", std::to_string(server.port())});
    server.waitForLog("AS_RowRequest(", std::chrono::seconds(5));
    const std::size_t rowRequests = bench::countOf(server.log(), "AS_RowRequest(") - before;

    std::printf("open of %d records, blobs left out (median of %d rounds of %d, taking turns)\n",
                kManyRecords, kRounds, kRepeatedOpens);
    std::printf("  ours                 %8.1f ms\n", open * 1e3);
    std::printf("  sqlite keys          %8.1f ms\n", keys * 1e3);
    std::printf("  ratio                %8.2f    (target <= 3)\n", open / keys);
    std::printf("  row requests for the first Picture read: %zu (target 1)\n", rowRequests);
    return open <= 3 * keys && rowRequests == 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Ours as the programs run: tovimar, tovimar-cli and tovimar-server do the same.
    support::UseHugePageHeap(argv);
    if (const int code = bench::AnswerParent(argc, argv, runTask); code >= 0) return code;
    const bool inlineMet = inlineTable();
    const bool onDemandMet = onDemandTable();
    const bool met = inlineMet && onDemandMet;
    std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
    return met ? 0 : 2;
}
