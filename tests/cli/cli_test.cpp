// tovimar-cli as a user runs it, against a real server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/midas/fields.h"
#include "remote/apply_updates.h"
#include "remote/picture_client.h"
#include "support/server_process.h"

namespace tovimar::test {
namespace {

ProcessResult runCli(std::uint16_t port, std::vector<std::string> args) {
    args.insert(args.begin(), {TOVIMAR_CLI_BINARY, "--port", std::to_string(port)});
    return runProcess(args);
}

TEST(Cli, EchoAndReversePrintTheServersAnswer) {
    ServerProcess server;
    EXPECT_EQ(runCli(server.port(), {"echo", "Привет, мир"}).output, "Привет, мир\n");
    const ProcessResult reversed = runCli(server.port(), {"reverse", "abc"});
    EXPECT_EQ(reversed.exitCode, 0);
    EXPECT_EQ(reversed.output, "cba\n");
}

TEST(Cli, FailuresGoToStandardErrorWithExitCodeOne) {
    ServerProcess server;
    const std::uint16_t port = server.port();
    server.stop();
    const ProcessResult r = runCli(port, {"echo", "hi"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "Socket Error # 10061\r\nConnection refused.\n");
}

// Adds records with the given keys and picture sizes through a client dataset of our own.
void addRecords(std::uint16_t port, const std::vector<std::pair<int, std::size_t>>& records) {
    remote::PictureClient client(port);
    midas::TClientDataSet& table = client.Table();
    table.Open();
    for (const auto& [key, size] : records) {
        table.Append();
        table.FieldByName("Primary_key").SetAsInteger(key);
        dynamic_cast<midas::TBlobField&>(table.FieldByName("Picture"))
            .SetAsBytes(wire::SharedBytes::copyOf(std::string(size, 'p')));
        table.Post();
    }
    remote::ApplyUpdatesReportingRejection(table, 0);
    table.Close();
}

TEST(Cli, ListsAndDeletesRecords) {
    ServerProcess server;
    addRecords(server.port(), {{1, 10}, {2, 0}, {3, 70'000}});
    EXPECT_EQ(runCli(server.port(), {"list"}).output, "1\t10\n2\t0\n3\t70000\n");

    const ProcessResult deleted = runCli(server.port(), {"delete", "2"});
    EXPECT_EQ(deleted.exitCode, 0) << deleted.output;
    EXPECT_EQ(runCli(server.port(), {"list"}).output, "1\t10\n3\t70000\n");

    const ProcessResult missing = runCli(server.port(), {"delete", "2"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.output, "No record with Primary_key 2\n");
}

}  // namespace
}  // namespace tovimar::test
