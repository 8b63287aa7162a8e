// tovimar-cli as a user runs it, against a real server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/server_process.h"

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

}  // namespace
}  // namespace tovimar::test
