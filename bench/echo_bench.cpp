// EchoString through the whole client and server, against a plain loopback socket.
//
//   throughput: a text of 32 Mi UTF-16 code units (64 MiB) there and back through
//               TServerMethods1Client, against the same 2 × 64 MiB through a plain socket;
//               target ≥ 70 % of the plain socket. For reference, the same call on a command
//               of its own that leaves the answer in the received frame: the proxy hands the
//               text back as a std::u16string of its own, a 64 MiB copy.
//   memory:     peak resident memory of server and client; target < 4 × 64 MiB each.
//   latency:    10,000 calls with a short text through the proxy: median and 99th percentile.

#include <cstdio>
#include <memory>

#include "ClientMethods1.h"
#include "bench/bench_support.h"
#include "platform/dbx/dbx_command.h"
#include "platform/dbx/driver_registry.h"
#include "remote/stored_settings.h"
#include "support/huge_page_heap.h"
#include "support/server_process.h"
#include "wire/server_class.h"

namespace {

constexpr std::size_t kUnits = 32u * 1024 * 1024;
constexpr std::size_t kBytes = kUnits * 2;
constexpr int kRounds = 5;
constexpr int kLatencyCalls = 10'000;

// The caller's text, made anew each round and handed over without a copy.
std::u16string text() {
    std::u16string input(kUnits, u'\0');
    for (std::size_t i = 0; i < kUnits; ++i) input[i] = static_cast<char16_t>(i * 2654435761u);
    return input;
}

std::unique_ptr<dbx::TDBXCommand> prepareEcho(dbx::TSQLConnection& connection) {
    auto command = connection.DBXConnection()->CreateCommand();
    command->SetCommandType(dbx::TDBXCommandTypes::DSServerMethod);
    command->SetText(wire::TServerMethods1::commandText<wire::TServerMethods1::EchoString>());
    command->Prepare();
    return command;
}

}  // namespace

int main(int, char** argv) {
    // Ours as the programs run: tovimar, tovimar-cli and tovimar-server do the same.
    support::UseHugePageHeap(argv);
    dbx::RegisterDataSnapDriver();
    tovimar::test::ServerConfig config;
    config.args = {"--log-level", "warning"};
    tovimar::test::ServerProcess server(config);
    dbx::TSQLConnection connection("SQLConnection1");
    remote::ApplyConnectionSettings(connection, server.port());
    connection.Open();
    // Rounds of ours and of the plain socket take turns, so that a busy spell of the machine
    // falls on both alike. The proxy and the command each keep their last call's values, so
    // each round has its own, released before the other side runs: only one side's values
    // count in the client's peak.
    std::vector<double> ours, frame, plain;
    for (int round = 0; round < kRounds; ++round) {
        {
            TServerMethods1Client methods(connection.DBXConnection());
            std::u16string input = text();
            const auto start = bench::Clock::now();
            const std::u16string back = methods.EchoString(std::move(input));
            ours.push_back(bench::secondsSince(start));
            if (back.size() != kUnits) {
                std::fprintf(stderr, "echo returned %zu units\n", back.size());
                return 1;
            }
        }
        {
            const auto echo = prepareEcho(connection);
            std::u16string input = text();
            const auto start = bench::Clock::now();
            echo->GetParameters().GetParameterByOrdinal(0).GetValue().SetWideString(
                std::move(input));
            echo->ExecuteUpdate();
            const wire::Value back =
                echo->GetParameters().GetParameterByOrdinal(1).GetValue().GetWideStringValue();
            frame.push_back(bench::secondsSince(start));
            if (back.textLength() != kUnits) {
                std::fprintf(stderr, "echo returned %zu units\n", back.textLength());
                return 1;
            }
        }
        plain.push_back(bench::inForkedChild([] { return bench::plainSocketRoundTrip(kBytes); }));
    }
    const std::size_t clientPeak = bench::peakResidentBytes();
    const std::size_t serverPeak = bench::peakResidentBytes(server.pid());

    std::vector<double> latencies;
    TServerMethods1Client methods(connection.DBXConnection());
    for (int i = 0; i < kLatencyCalls; ++i) {
        const auto start = bench::Clock::now();
        methods.EchoString(u"Tovimar");
        latencies.push_back(bench::secondsSince(start) * 1e6);
    }

    const double oursMedian = bench::median(ours);
    const double frameMedian = bench::median(frame);
    const double plainMedian = bench::median(plain);
    const double limit = 4.0 * kBytes;
    std::printf("EchoString of 64 MiB there and back (median of %d, taking turns)\n", kRounds);
    std::printf("  ours, the proxy         %8.1f ms  %7.1f MiB/s\n", oursMedian * 1e3,
                2 * kBytes / oursMedian / 1048576);
    std::printf("  answer left in frame    %8.1f ms  %7.1f MiB/s\n", frameMedian * 1e3,
                2 * kBytes / frameMedian / 1048576);
    std::printf("  plain socket            %8.1f ms  %7.1f MiB/s\n", plainMedian * 1e3,
                2 * kBytes / plainMedian / 1048576);
    std::printf("  ratio, the proxy        %8.0f %%   (target >= 70 %%)\n",
                100.0 * plainMedian / oursMedian);
    std::printf("  ratio, answer in frame  %8.0f %%\n", 100.0 * plainMedian / frameMedian);
    std::printf("peak memory (target < %s each)\n", bench::mib(limit).c_str());
    std::printf("  server        %s\n", bench::mib(static_cast<double>(serverPeak)).c_str());
    std::printf("  client        %s\n", bench::mib(static_cast<double>(clientPeak)).c_str());
    std::printf("EchoString latency through the proxy, short text, %d calls\n", kLatencyCalls);
    std::printf("  median        %8.1f us\n", bench::median(latencies));
    std::printf("  p99           %8.1f us\n", bench::percentile(latencies, 99));
    const bool met = plainMedian / oursMedian >= 0.70 && serverPeak < limit && clientPeak < limit;
    std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
    return met ? 0 : 2;
}
