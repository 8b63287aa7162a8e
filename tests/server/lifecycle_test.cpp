// Starting and stopping the server: command lines, the database file, listening, signals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <csignal>
#include <fstream>

#include "support/server_process.h"
#include "tests/server/raw_client.h"

namespace tovimar::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ServerLifecycleTest, AStopSignalEndsTheServerCleanlyWhileClientsAreConnected) {
    for (const auto& [signal, name] :
         {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(name);
        ServerProcess server;
        RawClient idle(server.port());
        ok(idle.connect());
        RawClient midFrame(server.port());
        // The four bytes are a big-endian length header that claims 0x1000 = 4096 bytes, and only
        // the 7 bytes of "partial" follow. The server therefore still holds this connection
        // mid-frame when the signal comes.
        midFrame.sendBytes(std::string("\x00\x00\x10\x00", 4) + "partial");
        // This waits until the second connection has been logged, so the signal lands while the
        // server holds both sockets and not before it has accepted them.
        ASSERT_TRUE(server.waitForLog("client 2 connected"));

        ::kill(server.pid(), signal);
        // Both the connected idle client and the half-sent frame must be closed by the server as
        // it winds down, not left hanging.
        EXPECT_TRUE(idle.closedByServer());
        EXPECT_TRUE(midFrame.closedByServer());
        EXPECT_TRUE(server.waitForLog("stopped"));
        // A SIGTERM into the wind-down, as stop() sends, must not cut it short.
        EXPECT_EQ(server.stop(), 0);
        // The log names the signal that began the wind-down, so this check tells a SIGTERM run
        // apart from a SIGINT run.
        EXPECT_THAT(server.log(), HasSubstr(std::string("stopping on ") + name));
    }
}

TEST(ServerLifecycleTest, BadCommandLinesFailWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--listen", "0.0.0.0"}, "pass --allow-remote"},
        {{"--listen", "::"}, "pass --allow-remote"},
        {{"--listen", "192.0.2.1"}, "pass --allow-remote"},
        {{"--listen", "localhost"}, "\"localhost\" is not an IP address"},
        {{"--database", "mysql://db/pictures"}, "database scheme \"mysql\" is not supported"},
        {{"--database", "postgresql://db/pictures?nosuch=1"},
         "invalid URI query parameter: \"nosuch\""},
        {{"--database", "host=/tmp nosuch=1"}, "invalid connection option \"nosuch\""},
        {{"--database", "pictures.db"}, "expected sqlite:PATH"},
        {{"--database", "sqlite:"}, "needs a file path"},
        {{"--log-level", "loud"}, "--log-level"},
        {{"--max-frame", "0"}, "--max-frame"},
        {{"--max-connections", "0"}, "--max-connections"},
        {{"--connect-timeout", "0"}, "--connect-timeout"},
        {{"--frame-timeout", "-1"}, "--frame-timeout"},
        {{"--memory-budget", "1000"}, "--memory-budget"},
        {{"--workers", "1"}, "--workers"},
        {{"--max-commands", "0"}, "--max-commands"},
        {{"--port", "65536"}, "--port"},
        {{"--no-such-option"}, "--no-such-option"},
        {{"--picture-kind", "jpeg"}, "--picture-kind"},
        {{"--blobs", "sometimes"}, "--blobs"},
        {{"--packet-param", "=true"}, "--packet-param: a parameter needs a name"},
        {{"--fail-method", "AS_GetRecords"}, "--fail-method: expected METHOD=MESSAGE"},
        {{"--fail-method", "GetRecords=Boom"}, "TServerMethods1 has no method \"GetRecords\""},
        {{"--abort-method", "Nothing"}, "TServerMethods1 has no method \"Nothing\""},
        {{"--bad-answer", "AS_GetRecords=empty"},
         "--bad-answer: expected METHOD=null|short|garbage"},
        {{"--bad-answer", "null"}, "--bad-answer: expected METHOD=null|short|garbage"},
        {{"--bad-answer", "Nothing=null"},
         "TServerMethods1 has no method \"Nothing\" that returns a value"},
    };
    // Some are found only once the database is open: not the user's own.
    TempDir dataHome;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // The binary is run directly with port 0 instead of through ServerProcess, because each
        // case must fail at start-up and a harness that waits for a listening server would never
        // see that.
        std::vector<std::string> argv{serverBinary(), "--port", "0"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult result =
            runProcess(argv, {"XDG_DATA_HOME=" + dataHome.path().string()});
        EXPECT_NE(result.exitCode, 0);
        EXPECT_THAT(result.output, HasSubstr(c.message));
        // No case may get as far as opening its socket, so an option that is checked only after
        // listening also fails this test.
        EXPECT_THAT(result.output, Not(HasSubstr("listening on")));
    }
}

TEST(ServerLifecycleTest, HelpDescribesTheOptionsAndExitsWithZero) {
    const ProcessResult result = runProcess({serverBinary(), "--help"});
    EXPECT_EQ(result.exitCode, 0);
    // The list also holds text that is not an option: the default size "64 MiB" and the "Test
    // options" heading, so the help must show those as well.
    for (const char* option :
         {"--listen", "--port", "--database", "--max-frame", "--log-level", "--allow-remote",
          "--picture-kind", "--blobs", "--inline-limit", "64 MiB", "Test options", "--packet-param",
          "--read-only-packets", "--fail-method", "--abort-method", "--bad-answer",
          "--pace-replies"}) {
        EXPECT_THAT(result.output, HasSubstr(option));
    }
}

TEST(ServerLifecycleTest, AllowRemoteWarnsThatThereIsNoLogin) {
    // A documentation address that is on no interface here: the bind fails, so nothing
    // listens beyond loopback, but the warning comes first.
    TempDir dir;
    const ProcessResult result =
        runProcess({serverBinary(), "--allow-remote", "--listen", "192.0.2.1", "--port", "0",
                    "--database", "sqlite:" + (dir / "t.db").string()});
    // The non-zero exit comes from the failed bind; the warning checked next must already be in
    // the output by then.
    EXPECT_NE(result.exitCode, 0);
    EXPECT_THAT(result.output, HasSubstr("the protocol has no login"));
    EXPECT_THAT(result.output, HasSubstr("cannot listen on 192.0.2.1:0"));
}

TEST(ServerLifecycleTest, APortInUseIsReportedAsSuch) {
    ServerProcess first;
    TempDir dir;
    // A second server asks for the first one's port, so the bind is certain to find the port
    // taken.
    const ProcessResult second = runProcess({serverBinary(), "--port", std::to_string(first.port()),
                                             "--database", "sqlite:" + (dir / "t.db").string()});
    EXPECT_NE(second.exitCode, 0);
    EXPECT_THAT(second.output,
                HasSubstr("cannot listen on 127.0.0.1:" + std::to_string(first.port())));
    EXPECT_THAT(second.output, HasSubstr("in use"));
}

TEST(ServerLifecycleTest, APrivilegedPortWithoutTheRightSaysHowToGrantIt) {
    // When the file cannot be opened, the stream fails before extraction and firstFreePort keeps
    // 1024.
    std::ifstream unprivilegedStart("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int firstFreePort = 1024;
    unprivilegedStart >> firstFreePort;
    // If the unprivileged range starts at 211 or lower, binding port 211 would succeed and the
    // failure this test needs would never happen.
    if (firstFreePort <= 211) GTEST_SKIP() << "this system lets anyone bind port 211";

    TempDir dir;
    std::vector<std::string> argv{serverBinary(), "--port", "211", "--database",
                                  "sqlite:" + (dir / "t.db").string()};
    if (geteuid() == 0) {
        // Root binds low ports through CAP_NET_BIND_SERVICE; take it away for this run.
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
        // setpriv clears the inheritable capabilities and removes net_bind_service from the
        // bounding set. Even as root, the server it starts then cannot bind port 211.
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--inh-caps=-all", "--bounding-set=-net_bind_service"});
    }
    const ProcessResult result = runProcess(argv);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_THAT(result.output, HasSubstr("cannot listen on 127.0.0.1:211"));
    // The message must give the setcap command for granting the right, not just report that the
    // bind failed.
    EXPECT_THAT(result.output, HasSubstr("setcap cap_net_bind_service=+ep"));
}

TEST(ServerLifecycleTest, TheDatabaseFileIsCreatedWithItsDirectories) {
    TempDir dir;
    // Neither "nested" nor "deeper" exists yet, so the server must create both directories before
    // it can create the file.
    const auto path = dir / "nested" / "deeper" / "pictures.db";
    ServerConfig config;
    config.args = {"--database", "sqlite:" + path.string()};
    ServerProcess server(config);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(ServerLifecycleTest, TheDefaultDatabaseFollowsTheXdgDataDirectory) {
    TempDir dir;
    struct Case {
        std::vector<std::string> env;
        std::filesystem::path expected;
    };
    // The second case sets XDG_DATA_HOME empty and the third sets it to a relative path. In both,
    // the expected file falls back to HOME/.local/share.
    const Case cases[] = {
        {{"XDG_DATA_HOME=" + (dir / "data").string()}, dir / "data/tovimar/tovimar.db"},
        {{"XDG_DATA_HOME=", "HOME=" + (dir / "home").string()},
         dir / "home/.local/share/tovimar/tovimar.db"},
        {{"XDG_DATA_HOME=relative/ignored", "HOME=" + (dir / "home2").string()},
         dir / "home2/.local/share/tovimar/tovimar.db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ServerConfig config;
        config.env = c.env;
        // With no database passed for it, the server must choose its default, and that is the path
        // each case checks.
        config.temporaryDatabase = false;
        ServerProcess server(config);
        EXPECT_TRUE(std::filesystem::exists(c.expected));
        // Besides the file existing, the log must name the same path as the database in use.
        EXPECT_THAT(server.log(), HasSubstr("database sqlite:" + c.expected.string()));
    }
}

TEST(ServerLifecycleTest, AnUnopenableDatabaseStopsTheStartWithTheReason) {
    TempDir dir;
    // A regular file stands where the database needs a directory, so creating "file/pictures.db"
    // must fail.
    std::ofstream(dir / "file") << "in the way";
    const ProcessResult result = runProcess({serverBinary(), "--port", "0", "--database",
                                             "sqlite:" + (dir / "file" / "pictures.db").string()});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_THAT(result.output,
                HasSubstr("cannot open database " + (dir / "file/pictures.db").string()));
}

TEST(ServerLifecycleTest, TheServerKeepsItsOwnProcessNameAfterRestartingForItsHeap) {
    ServerProcess server;
    std::string name;
    // /proc/PID/comm holds at most 15 characters, so the 14-character "tovimar-server" can match
    // in full. After the restart, the process at the same pid must still carry that name.
    std::getline(std::ifstream("/proc/" + std::to_string(server.pid()) + "/comm"), name);
    EXPECT_EQ(name, "tovimar-server");
    // pgrep -x matches the name exactly, so it finds this pid only if the restarted process kept
    // "tovimar-server" as its name.
    const ProcessResult pgrep = runProcess({"/usr/bin/pgrep", "-x", "tovimar-server"});
    EXPECT_THAT(pgrep.output, HasSubstr(std::to_string(server.pid())));
}

}  // namespace
}  // namespace tovimar::test
