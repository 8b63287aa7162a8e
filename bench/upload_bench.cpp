// Uploading a 48 MB picture through the server methods proxy, as "Add by Stream" and "Add by
// StringStream" do, against its parts done plainly.
//
//   GetPicture: the serial form of a 4000 × 3000 picture (48 MB) in a stream, through
//               TServerMethods1Client to a stored record. Baseline, measured in the same run:
//               one plain loopback copy of 48 MB plus one SQLite insert of a 48 MB blob (WAL,
//               synchronous=FULL). Target: at most 1.2 × the baseline.
//   GetString:  the same bytes as text, one character a byte (96 MB of UTF-16), to a stored
//               record of the same 48 MB. Baseline: one plain loopback copy of 96 MB plus the
//               same insert. Target: at most 1.5 × the baseline.
//   memory:     peak resident memory of client and server during each call, above their size
//               just before it. Reported.
// Where the time goes is read from the server's log: from the prepare to the execute line is
// the upload of the value (sent, received, decoded), from there to the "stored" line the
// method's own work (for GetString the text turned back into bytes) and the insert.
//
// Each call runs in a fresh client process, connected, with its bytes made before the clock
// starts, and with a proxy of its own, as each click of the window makes one.

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ClientMethods1.h"
#include "bench/bench_support.h"
#include "bench/client_process.h"
#include "platform/graphics/bitmap.h"
#include "remote/picture_client.h"
#include "support/huge_page_heap.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "wire/windows1252.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr std::size_t kSerialBytes =
    graphics::kSerialFormHeaderSize + std::size_t{4} * kWidth * kHeight;
constexpr int kRounds = 5;

// The serial form of a picture whose bytes take every value, as a photograph's do.
std::string serialForm() {
    graphics::PixelBlock pixels = graphics::AllocatePixels(kWidth, kHeight);
    std::uint32_t state = 2024;
    for (std::size_t i = 0; i < std::size_t{4} * kWidth * kHeight; ++i) {
        state = state * 1664525u + 1013904223u;
        pixels[i] = static_cast<std::uint8_t>(state >> 24);
    }
    const graphics::TBitmap bitmap(kWidth, kHeight, graphics::pf32bit, std::move(pixels));
    std::string bytes(bitmap.SerialFormSize(), '\0');
    bitmap.WriteSerialForm(reinterpret_cast<std::uint8_t*>(bytes.data()));
    return bytes;
}

bench::ClientFigures upload(std::uint16_t port, const std::string& kind) {
    remote::PictureClient client(port);
    client.Connection().Open();
    std::string bytes = serialForm();
    // Button5Click keeps its string stream until the end, and so does this.
    std::u16string text;
    if (kind == "string") text = wire::decodeWindows1252(bytes);

    bench::ClientFigures figures;
    figures.idleBytes = static_cast<double>(bench::residentBytes());
    bench::resetPeakResident();
    const auto start = bench::Clock::now();
    {
        TServerMethods1Client methods(client.Connection().DBXConnection());
        if (kind == "stream") {
            auto stream = std::make_unique<rtl::TMemoryStream>(std::move(bytes));
            methods.GetPicture(stream);
        } else {
            methods.GetString(std::move(text));
        }
    }
    figures.seconds = bench::secondsSince(start);
    figures.peakBytes = static_cast<double>(bench::peakResidentBytes());
    return figures;
}

bench::ClientFigures runTask(const std::vector<std::string>& args) {
    if (args.size() != 2 || (args[0] != "stream" && args[0] != "string"))
        throw std::runtime_error("expected stream|string PORT");
    return upload(static_cast<std::uint16_t>(std::stoi(args[1])), args[0]);
}

// Every record the rounds stored holds the whole picture.
bool storedAll(const std::filesystem::path& database, int expected) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT count(*), min(length(Picture)), max(length(Picture)) FROM pictures",
                       -1, &query, nullptr);
    const bool all = sqlite3_step(query) == SQLITE_ROW &&
                     sqlite3_column_int(query, 0) == expected &&
                     sqlite3_column_int64(query, 1) == static_cast<sqlite3_int64>(kSerialBytes) &&
                     sqlite3_column_int64(query, 2) == static_cast<sqlite3_int64>(kSerialBytes);
    sqlite3_finalize(query);
    sqlite3_close(db);
    return all;
}

// Milliseconds of the day of a log line's timestamp (2026-12-16T09:04:38.609Z).
double logMilliseconds(const std::string& line) {
    if (line.size() < 24 || line[10] != 'T') return -1;
    return ((std::stoi(line.substr(11, 2)) * 60 + std::stoi(line.substr(14, 2))) * 60 +
            std::stoi(line.substr(17, 2))) *
               1000.0 +
           std::stoi(line.substr(20, 3));
}

struct LogSplit {
    std::vector<double> upload, store;  // milliseconds
};

// For each call of `method` in the server's log: prepare to execute, execute to stored.
LogSplit splitFromLog(const std::string& log, const std::string& method) {
    const std::regex prepared("client ([0-9]+) prepare TServerMethods1\\." + method + " ");
    const std::regex executed("client ([0-9]+) execute TServerMethods1\\." + method + "\\(");
    const std::regex stored("client ([0-9]+) " + method + " stored ");
    std::map<std::string, double> prepares, executes;
    LogSplit split;
    std::istringstream lines(log);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        const double ms = logMilliseconds(line);
        if (std::regex_search(line, match, prepared)) {
            prepares[match[1]] = ms;
        } else if (std::regex_search(line, match, executed)) {
            executes[match[1]] = ms;
        } else if (std::regex_search(line, match, stored) && prepares.count(match[1]) &&
                   executes.count(match[1])) {
            split.upload.push_back(executes[match[1]] - prepares[match[1]]);
            split.store.push_back(ms - executes[match[1]]);
        }
    }
    return split;
}

struct Side {
    std::vector<double> seconds, clientPeaks, serverPeaks;
};

// The server's peak above its size before the call goes with the client's figures.
void measure(Side& side, pid_t server, const std::string& kind, const std::string& port) {
    const double serverIdle = static_cast<double>(bench::residentBytes(server));
    bench::resetPeakResident(server);
    const bench::ClientFigures figures = bench::InFreshProcess({kind, port});
    side.seconds.push_back(figures.seconds);
    side.clientPeaks.push_back(figures.peakBytes - figures.idleBytes);
    side.serverPeaks.push_back(static_cast<double>(bench::peakResidentBytes(server)) - serverIdle);
}

double largest(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

bool report(const char* name, const Side& ours, const LogSplit& split, double copy, double insert,
            double target) {
    const double seconds = bench::median(ours.seconds);
    const double baseline = copy + insert;
    std::printf("%s (median of %d, taking turns)\n", name, kRounds);
    std::printf("  ours                        %8.1f ms\n", seconds * 1e3);
    if (!split.upload.empty()) {
        std::printf("    upload, by the server's log %6.0f ms\n", bench::median(split.upload));
        std::printf("    method and insert, by it    %6.0f ms\n", bench::median(split.store));
    }
    std::printf("  plain socket copy           %8.1f ms\n", copy * 1e3);
    std::printf("  SQLite insert of 48 MB      %8.1f ms\n", insert * 1e3);
    std::printf("  ratio                       %8.2f    (target <= %.1f)\n", seconds / baseline,
                target);
    std::printf("  client peak above idle      %s\n",
                bench::mib(largest(ours.clientPeaks)).c_str());
    std::printf("  server peak above idle      %s\n",
                bench::mib(largest(ours.serverPeaks)).c_str());
    return seconds <= target * baseline;
}

}  // namespace

int main(int argc, char** argv) {
    // Ours as the programs run: tovimar, tovimar-cli and tovimar-server do the same.
    support::UseHugePageHeap(argv);
    if (const int code = bench::AnswerParent(argc, argv, runTask); code >= 0) return code;

    std::printf("load average at the start: %s\n", bench::loadAverage().c_str());
    tovimar::test::ServerConfig config;
    // Debug for the lines that tell where the time goes; they cost nothing measurable.
    config.args = {"--log-level", "debug"};
    tovimar::test::ServerProcess server(config);
    const std::string port = std::to_string(server.port());
    tovimar::test::TempDir dir;
    bench::SqliteBlobTable sqlite(dir / "baseline.db");
    const std::string blob(kSerialBytes, '\x5a');

    // Rounds of ours and of the baselines take turns, so that a busy spell of the machine
    // falls on all alike.
    Side stream, string;
    std::vector<double> copies48, copies96, inserts;
    for (int round = 0; round < kRounds; ++round) {
        measure(stream, server.pid(), "stream", port);
        copies48.push_back(
            bench::inForkedChild([] { return bench::plainSocketCopy(kSerialBytes); }));
        inserts.push_back(sqlite.insertSeconds(blob));
        measure(string, server.pid(), "string", port);
        copies96.push_back(
            bench::inForkedChild([] { return bench::plainSocketCopy(2 * kSerialBytes); }));
        inserts.push_back(sqlite.insertSeconds(blob));
    }
    if (!storedAll(server.databasePath(), 2 * kRounds)) {
        std::printf("the server did not store every picture whole\n");
        return 1;
    }

    const double insert = bench::median(inserts);
    std::printf("a 4000 x 3000 picture: serial form of %s, as text %s\n",
                bench::mib(static_cast<double>(kSerialBytes)).c_str(),
                bench::mib(2.0 * kSerialBytes).c_str());
    const bool streamMet =
        report("GetPicture of 48 MB", stream, splitFromLog(server.log(), "GetPicture"),
               bench::median(copies48), insert, 1.2);
    const bool stringMet =
        report("GetString of 96 MB of text", string, splitFromLog(server.log(), "GetString"),
               bench::median(copies96), insert, 1.5);
    std::printf("load average at the end: %s\n", bench::loadAverage().c_str());
    const bool met = streamMet && stringMet;
    std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
    return met ? 0 : 2;
}
