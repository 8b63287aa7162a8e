// Many clients at once against one tovimar-server: each of them, in a loop and at random, opens
// the picture table, fetches one of its rows' picture, applies an insert together with a
// delete, echoes a short text and uploads a picture, through the client library as the window
// and the CLI do. Runs on SQLite, and on PostgreSQL too inside scripts/with-postgres.
//
//   stress_bench [--clients N] [--seconds S] [--interval S]     200 clients, 60 s, every 10 s
//
// Prints, per back end: the server's resident memory (anonymous, and the database file it maps)
// and open descriptors at every interval (from /proc of its pid) with the operations done so
// far; per operation its count, throughput and latency percentiles; and, as the baseline, the
// latency of the same echo from one client alone, measured before and after the load. Any failed or
// wrong answer counts as an error; the exit code is 1 when there was any.
//
// The server hands pictures out on demand (--blobs on-demand), so that an open lists keys and
// sizes and a row request fetches a picture, as with a large table. Every client keeps a few
// rows of its own under negative keys: its applies insert a new one and delete its oldest, so
// the table stays the same size apart from the uploads, which go one past the largest key; a
// row kept at key 0 keeps those positive.

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ClientMethods1.h"
#include "bench/bench_support.h"
#include "bench/client_process.h"
#include "platform/dbx/driver_registry.h"
#include "platform/midas/remote_provider.h"
#include "remote/picture_client.h"
#include "support/huge_page_heap.h"
#include "support/server_process.h"
#include "wire/packet.h"
#include "wire/server_class.h"

namespace {

enum Op { Open, RowRequest, Apply, Echo, Upload, kOps };
constexpr const char* kOpNames[kOps] = {"open", "row request", "apply", "echo", "upload"};
// How often each operation comes up, out of the sum.
constexpr int kOpWeights[kOps] = {1, 3, 3, 4, 1};
constexpr int kRowsPerClient = 4;
constexpr std::size_t kPictureBytes = 4096;
constexpr std::size_t kUploadBytes = 16 * 1024;
constexpr int kKeysPerClient = 1'000'000;

struct Settings {
    int clients = 200;
    int seconds = 60;
    int interval = 10;
};

Settings parse(int argc, char** argv) {
    Settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (value <= 0) throw std::runtime_error("bad value for " + option);
        if (option == "--clients") {
            s.clients = value;
        } else if (option == "--seconds") {
            s.seconds = value;
        } else if (option == "--interval") {
            s.interval = value;
        } else {
            throw std::runtime_error("unknown option " + option);
        }
    }
    if (argc % 2 == 0)
        throw std::runtime_error(std::string("a value is missing after ") + argv[argc - 1]);
    return s;
}

std::size_t openDescriptors(pid_t pid) {
    std::size_t n = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n;
}

std::string pictureFor(int key, std::size_t bytes) {
    std::string picture(bytes, '\0');
    std::uint32_t seed = static_cast<std::uint32_t>(key) * 2654435761u;
    for (char& c : picture) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return picture;
}

std::vector<wire::FieldDef> pictureFields() {
    return {{"Primary_key", wire::FieldKind::Integer, true, false, true, 0},
            {"Picture", wire::FieldKind::Blob, false, false, false, 0}};
}

wire::Row rowOf(int key) {
    return {wire::Value::int32(key),
            wire::Value::bytes(wire::SharedBytes::copyOf(pictureFor(key, kPictureBytes)))};
}

struct Errors {
    std::atomic<long> count{0};
    std::mutex mutex;
    std::vector<std::string> first;

    void add(const std::string& what) {
        ++count;
        const std::lock_guard lock(mutex);
        if (first.size() < 10) first.push_back(what);
    }
};

// One client: its own connection, its own rows, its own latencies.
class Client {
  public:
    Client(std::uint16_t port, int index, Errors& errors)
        : client_(port), index_(index), errors_(errors), random_(index) {}

    void run(const std::atomic<bool>& stop) {
        try {
            client_.Connection().Open();
            client_.Provider().Open();
        } catch (const std::exception& e) {
            errors_.add(std::string("connect: ") + e.what());
            return;
        }
        midas::RemoteProvider provider(client_.Provider(), wire::TServerMethods1::kProviderName);
        TServerMethods1Client methods(client_.Connection().DBXConnection());
        std::discrete_distribution<int> pick(std::begin(kOpWeights), std::end(kOpWeights));
        while (!stop) {
            const Op op = static_cast<Op>(pick(random_));
            const auto start = bench::Clock::now();
            try {
                perform(op, provider, methods);
                latencies_[op].push_back(bench::secondsSince(start) * 1e3);
            } catch (const std::exception& e) {
                errors_.add(std::string(kOpNames[op]) + ": " + e.what());
            }
        }
    }

    std::vector<double>& latencies(Op op) { return latencies_[op]; }

  private:
    int nextKey() { return -(index_ + 1) * kKeysPerClient - ++made_; }

    void perform(Op op, midas::RemoteProvider& provider, TServerMethods1Client& methods) {
        switch (op) {
            case Open: {
                const auto records =
                    provider.GetRecords(-1, midas::grMetaData, wire::Value::null());
                const wire::BlockDataPacket packet =
                    wire::decodeBlockDataPacket(records.data.asBytes());
                if (packet.rows.rows < rows_.size()) throw std::runtime_error("rows are missing");
                break;
            }
            case RowRequest: {
                if (rows_.empty()) return apply(provider);
                const int key = rows_[random_() % rows_.size()];
                const wire::RowRequestPacket request{{pictureFields()[0]},
                                                     {wire::Value::int32(key)}};
                const wire::Value answer =
                    provider.RowRequest(wire::encodePacket(request), midas::foBlobs);
                const wire::DataPacket packet = wire::decodeDataPacket(answer.asBytes());
                if (packet.rows.size() != 1 || !packet.rows[0][1] ||
                    packet.rows[0][1]->asBytes().view() != pictureFor(key, kPictureBytes)) {
                    throw std::runtime_error("row " + std::to_string(key) + " came back wrong");
                }
                break;
            }
            case Apply:
                apply(provider);
                break;
            case Echo:
                if (methods.EchoString(u"Tovimar stress") != u"Tovimar stress") {
                    throw std::runtime_error("the echo came back wrong");
                }
                break;
            case Upload: {
                auto stream = std::make_unique<rtl::TMemoryStream>(pictureFor(made_, kUploadBytes));
                methods.GetPicture(stream);
                break;
            }
            case kOps:
                break;
        }
    }

    // Inserts a new row, and deletes the oldest once the client holds its share.
    void apply(midas::RemoteProvider& provider) {
        wire::DeltaPacket delta;
        delta.fields = pictureFields();
        const int key = nextKey();
        delta.changes.push_back({1, wire::ChangeKind::Insert, std::nullopt, rowOf(key)});
        const bool full = rows_.size() >= kRowsPerClient;
        if (full)
            delta.changes.push_back(
                {2, wire::ChangeKind::Delete, rowOf(rows_.front()), std::nullopt});
        const auto applied = provider.ApplyUpdates(wire::encodePacket(delta), 0);
        if (applied.errorCount != 0 || !applied.errors.isNull()) {
            throw std::runtime_error("an apply was rejected");
        }
        if (full) rows_.pop_front();
        rows_.push_back(key);
    }

    remote::PictureClient client_;
    const int index_;
    Errors& errors_;
    std::mt19937 random_;
    std::deque<int> rows_;
    int made_ = 0;
    std::vector<double> latencies_[kOps];
};

// The echo of one client alone, in milliseconds, for `seconds`.
std::vector<double> echoAlone(std::uint16_t port, double seconds) {
    remote::PictureClient client(port);
    client.Connection().Open();
    TServerMethods1Client methods(client.Connection().DBXConnection());
    std::vector<double> out;
    const auto start = bench::Clock::now();
    while (bench::secondsSince(start) < seconds) {
        const auto t = bench::Clock::now();
        methods.EchoString(u"Tovimar stress");
        out.push_back(bench::secondsSince(t) * 1e3);
    }
    return out;
}

// A figure of /proc/PID/status given in kB, such as "RssAnon:": the server's own memory apart
// from the database file it maps, which counts towards its RSS as the file grows.
std::size_t statusBytes(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string name;
    std::size_t kib = 0;
    while (status >> name) {
        if (name == field && status >> kib) return kib * 1024;
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

// The row at key 0 that keeps uploads above the clients' negative keys.
void keepRowZero(std::uint16_t port) {
    remote::PictureClient client(port);
    client.Connection().Open();
    client.Provider().Open();
    midas::RemoteProvider provider(client.Provider(), wire::TServerMethods1::kProviderName);
    wire::DeltaPacket delta;
    delta.fields = pictureFields();
    delta.changes.push_back({1, wire::ChangeKind::Insert, std::nullopt, rowOf(0)});
    if (provider.ApplyUpdates(wire::encodePacket(delta), 0).errorCount != 0) {
        throw std::runtime_error("cannot store the row at key 0");
    }
}

bool stress(const char* backEnd, const std::vector<std::string>& databaseArgs, const Settings& s) {
    tovimar::test::ServerConfig config;
    config.args = {"--log-level", "warning", "--blobs", "on-demand"};
    config.args.insert(config.args.end(), databaseArgs.begin(), databaseArgs.end());
    config.temporaryDatabase = databaseArgs.empty();
    tovimar::test::ServerProcess server(config);
    keepRowZero(server.port());
    std::vector<double> aloneBefore = echoAlone(server.port(), 2);

    Errors errors;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < s.clients; ++i)
        clients.push_back(std::make_unique<Client>(server.port(), i, errors));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto start = bench::Clock::now();
    for (auto& c : clients) threads.emplace_back([&c, &stop] { c->run(stop); });

    std::printf("%s: %d clients for %d s (load average %s)\n", backEnd, s.clients, s.seconds,
                bench::loadAverage().c_str());
    std::printf("  %8s  %12s  %12s  %12s  %12s  %6s\n", "seconds", "server RSS", "anonymous",
                "file", "peak RSS", "fds");
    const auto sample = [&] {
        std::printf("  %8.0f  %12s  %12s  %12s  %12s  %6zu\n", bench::secondsSince(start),
                    bench::mib(static_cast<double>(bench::residentBytes(server.pid()))).c_str(),
                    bench::mib(static_cast<double>(statusBytes(server.pid(), "RssAnon:"))).c_str(),
                    bench::mib(static_cast<double>(statusBytes(server.pid(), "RssFile:"))).c_str(),
                    bench::mib(static_cast<double>(bench::peakResidentBytes(server.pid()))).c_str(),
                    openDescriptors(server.pid()));
        std::fflush(stdout);
    };
    sample();
    for (int t = s.interval; t <= s.seconds; t += s.interval) {
        std::this_thread::sleep_until(start + std::chrono::seconds(t));
        sample();
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(s.seconds));
    stop = true;
    for (std::thread& t : threads) t.join();
    const double elapsed = bench::secondsSince(start);
    sample();
    std::vector<double> latencies[kOps];
    for (auto& c : clients) {
        for (int op = 0; op < kOps; ++op) {
            const auto& mine = c->latencies(static_cast<Op>(op));
            latencies[op].insert(latencies[op].end(), mine.begin(), mine.end());
        }
    }
    clients.clear();  // every connection closed before the baseline's second half
    std::vector<double> alone = echoAlone(server.port(), 2);
    alone.insert(alone.end(), aloneBefore.begin(), aloneBefore.end());

    std::printf("  %-22s %9s %9s %9s %9s %9s %9s\n", "operation", "count", "per s", "p50 ms",
                "p90 ms", "p99 ms", "max ms");
    const auto row = [](const char* name, std::vector<double>& v, double seconds) {
        if (v.empty()) {
            std::printf("  %-22s %9d\n", name, 0);
            return;
        }
        std::printf("  %-22s %9zu %9.0f %9.2f %9.2f %9.2f %9.2f\n", name, v.size(),
                    seconds > 0 ? static_cast<double>(v.size()) / seconds : 0.0,
                    bench::percentile(v, 50), bench::percentile(v, 90), bench::percentile(v, 99),
                    *std::max_element(v.begin(), v.end()));
    };
    std::size_t total = 0;
    for (int op = 0; op < kOps; ++op) {
        row(kOpNames[op], latencies[op], elapsed);
        total += latencies[op].size();
    }
    std::printf("  %-22s %9zu %9.0f\n", "all", total, static_cast<double>(total) / elapsed);
    row("echo, one client alone", alone, 4);
    std::printf("  errors: %ld   (load average %s)\n", errors.count.load(),
                bench::loadAverage().c_str());
    for (const std::string& e : errors.first) std::printf("    %s\n", e.c_str());
    std::printf("  server peak RSS %s\n",
                bench::mib(static_cast<double>(bench::peakResidentBytes(server.pid()))).c_str());
    const int stopped = server.stop();
    if (stopped != 0) std::printf("  the server ended with %d\n", stopped);
    std::fflush(stdout);
    return errors.count == 0 && stopped == 0;
}

}  // namespace

int main(int argc, char** argv) {
    support::UseHugePageHeap(argv);
    try {
        const Settings settings = parse(argc, argv);
        dbx::RegisterDataSnapDriver();
        bool ok = stress("SQLite", {}, settings);
        if (const char* postgres = std::getenv("TOVIMAR_TEST_POSTGRES")) {
            ok = stress("PostgreSQL", {"--database", postgres}, settings) && ok;
        } else {
            std::printf("PostgreSQL: not run (run inside scripts/with-postgres for it)\n");
        }
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stress_bench: %s\n", e.what());
        return 1;
    }
}
