#pragma once
// Running the real programs from tests.
//
// ServerProcess starts tovimar-server on a free loopback port, waits until it listens and
// stops it again; its stderr (the server's log) goes to a file that tests can read and wait
// on while the server runs. runProcess runs any program to its end, for command lines that
// are expected to end by themselves (usage errors, start-up failures, CLI calls).
//
//   ServerProcess server;                                 // --port 0 --log-level debug and
//   RawClient client(server.port());                      //   a database in a temp directory
//   ...
//   EXPECT_TRUE(server.waitForLog("client 1 disconnected"));
//   EXPECT_EQ(server.stop(), 0);                          // SIGTERM, then the exit code
//
//   ServerConfig config;
//   config.args = {"--max-frame", "1024"};
//   ServerProcess limited(config);
//
// Not thread-safe; one test thread drives a ServerProcess. A started server is killed when the
// thread that started it ends (PR_SET_PDEATHSIG), so a crashed test leaves no server behind:
// start it from the thread that keeps it.

#include <sys/resource.h>
#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace tovimar::test {

using namespace std::chrono_literals;

// A loopback port with nothing listening on it (bound once, then released).
std::uint16_t closedPort();

// Path of the tovimar-server binary under test.
std::string serverBinary();

struct ServerConfig {
    // Appended to the command line. The defaults "--port 0", "--log-level debug" and (with
    // temporaryDatabase) "--database sqlite:DIR/tovimar.db" are left out for any of these
    // options that `args` gives itself.
    std::vector<std::string> args;
    // "NAME=VALUE" entries set in the server's environment.
    std::vector<std::string> env;
    bool temporaryDatabase = true;
    std::chrono::milliseconds startTimeout = 20s;
    // Resource limits (RLIMIT_FSIZE, RLIMIT_NOFILE, ...: soft and hard alike) the server runs
    // under, as `ulimit` would set them for it.
    std::vector<std::pair<int, rlim_t>> limits;
    // The program to run in place of serverBinary(), for benchmarks that compare two builds.
    std::string binary;
};

class ServerProcess {
  public:
    // Returns once the server has printed "listening on ADDR:PORT". Throws std::runtime_error,
    // with the server's log in the message, when it ends or stays silent before that.
    explicit ServerProcess(ServerConfig config = {});
    // Stops the server if it still runs (as stop()).
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The SQLite file of the temporary database; empty without temporaryDatabase.
    const std::filesystem::path& databasePath() const { return databasePath_; }

    // Everything the server has logged so far.
    std::string log() const;
    // Waits until the log contains `text`; false when `timeout` passes first.
    bool waitForLog(std::string_view text, std::chrono::milliseconds timeout = 10s) const;

    // SIGTERM, then waits for the end (SIGKILL after `timeout`). Returns the exit code, or
    // 128 + the number of the signal that ended it. Calling it again returns the same.
    int stop(std::chrono::milliseconds timeout = 10s);
    // SIGKILL, and waits for the end.
    void kill();

  private:
    int wait(std::chrono::milliseconds timeout);

    TempDir dir_;
    std::filesystem::path databasePath_;
    pid_t pid_ = -1;
    bool running_ = false;
    int exitCode_ = -1;
    std::uint16_t port_ = 0;
};

struct ProcessResult {
    int exitCode = -1;   // the exit code, or 128 + the number of the signal that ended it
    std::string output;  // stdout and stderr, interleaved as written
};

// Runs `argv` (argv[0] a path) with `env` ("NAME=VALUE") added to the environment, and waits
// for its end; kills it after `timeout` (the result then says 128 + SIGKILL).
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {},
                         std::chrono::milliseconds timeout = 30s);

}  // namespace tovimar::test
