// Listing a large picture table as `tovimar-cli list` does (each key and its picture's size),
// with the pictures left out of the packet against the same table with them inline.
//
//   1,000,000 records with 64-byte pictures in one SQLite file, served by two servers on it:
//   --blobs inline and --blobs on-demand. Each list runs in a fresh process, as the command
//   does, rounds of the two taking turns. Targets: on demand within 2 × inline, and not one
//   row request while listing (each size comes in the packet).
//
//   list_bench [RECORDS]

#include <sqlite3.h>

#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/client_process.h"
#include "cli/commands.h"
#include "remote/picture_client.h"
#include "support/huge_page_heap.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

constexpr int kDefaultRecords = 1'000'000;
constexpr int kPictureBytes = 64;
constexpr int kRounds = 5;

// Counts what it is given and keeps none of it.
class CountingBuffer : public std::streambuf {
  public:
    std::size_t bytes = 0;

  protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        bytes += static_cast<std::size_t>(n);
        return n;
    }
    int_type overflow(int_type c) override {
        ++bytes;
        return c;
    }
};

void check(int rc, sqlite3* db, int expected = SQLITE_OK) {
    if (rc != expected) throw std::runtime_error(sqlite3_errmsg(db));
}

// The table, written straight into the file: filling it through a client is not what is measured.
void fill(const std::string& path, int records) {
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    check(sqlite3_exec(db,
                       "CREATE TABLE pictures (Primary_key INTEGER PRIMARY KEY, Picture BLOB);"
                       "BEGIN",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO pictures VALUES (?1, ?2)", -1, &insert, nullptr), db);
    const std::string picture(kPictureBytes, '\x5a');
    for (int key = 1; key <= records; ++key) {
        sqlite3_bind_int(insert, 1, key);
        sqlite3_bind_blob(insert, 2, picture.data(), kPictureBytes, SQLITE_STATIC);
        check(sqlite3_step(insert), db, SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

// In the fresh process: one list, connected first as the command is before it lists.
bench::ClientFigures listOnce(const std::vector<std::string>& args) {
    remote::PictureClient client(static_cast<std::uint16_t>(std::stoi(args.at(1))));
    client.Connection().Open();
    CountingBuffer counted;
    std::ostream out(&counted);
    const auto start = bench::Clock::now();
    cli::ListPictures(client.Table(), out);
    bench::ClientFigures figures;
    figures.seconds = bench::secondsSince(start);
    figures.parts[0] = static_cast<double>(client.Table().RecordCount());
    figures.parts[1] = static_cast<double>(counted.bytes);
    return figures;
}

tovimar::test::ServerProcess serve(const std::string& database, const char* blobs) {
    tovimar::test::ServerConfig config;
    config.temporaryDatabase = false;
    config.args = {"--database", "sqlite:" + database, "--blobs", blobs, "--log-level", "debug"};
    return tovimar::test::ServerProcess(config);
}

}  // namespace

int main(int argc, char** argv) {
    support::UseHugePageHeap(argv);
    if (const int code = bench::AnswerParent(argc, argv, listOnce); code >= 0) return code;
    const int records = argc > 1 ? std::stoi(argv[1]) : kDefaultRecords;

    std::printf("load average at the start: %s\n", bench::loadAverage().c_str());
    const tovimar::test::TempDir dir;
    const std::string database = (dir.path() / "pictures.db").string();
    fill(database, records);
    tovimar::test::ServerProcess inlined = serve(database, "inline");
    tovimar::test::ServerProcess onDemand = serve(database, "on-demand");

    std::vector<double> inlineLists, onDemandLists;
    double listedBytes[2] = {};
    for (int i = 0; i < kRounds; ++i) {
        for (tovimar::test::ServerProcess* server : {&inlined, &onDemand}) {
            const bench::ClientFigures f =
                bench::InFreshProcess({"list", std::to_string(server->port())});
            if (f.parts[0] != records) throw std::runtime_error("wrong record count");
            (server == &inlined ? inlineLists : onDemandLists).push_back(f.seconds);
            listedBytes[server == &inlined ? 0 : 1] = f.parts[1];
        }
    }
    if (listedBytes[0] != listedBytes[1]) throw std::runtime_error("the two lists differ");
    const std::size_t rowRequests = bench::countOf(onDemand.log(), "AS_RowRequest(");

    const double inlineList = bench::median(inlineLists);
    const double onDemandList = bench::median(onDemandLists);
    const double ratio = onDemandList / inlineList;
    std::printf("list of %d records with %d-byte pictures (median of %d, taking turns)\n", records,
                kPictureBytes, kRounds);
    std::printf("  pictures inline       %8.1f ms\n", inlineList * 1e3);
    std::printf("  pictures left out     %8.1f ms\n", onDemandList * 1e3);
    std::printf("  ratio                 %8.2f    (target <= 2)\n", ratio);
    std::printf("  row requests          %8zu    (target 0)\n", rowRequests);
    return ratio <= 2 && rowRequests == 0 ? 0 : 1;
}
