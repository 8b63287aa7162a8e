/*
 * Runs programs as child processes for tests. spawn forks and execs one with its output sent to
 * files, and ServerProcess and runProcess build on it, polling waitpid with WNOHANG every
 * kPollInterval so that a deadline can end each wait. ServerProcess finds its port by rereading
 * its stdout file until a whole "listening on" line appears, and reads its log afresh from the
 * stderr file on each call. running_ and exitCode_ record whether the child was reaped, so stop,
 * kill and the destructor reap it at most once.
 */
#include "support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tovimar::test {

// Binds a loopback socket to port 0 so the kernel picks a free port, reads that port back and
// closes the socket, leaving nothing listening on it.
std::uint16_t closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

namespace {

constexpr auto kPollInterval = 5ms;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Folds a wait status into one number as a shell does: exit(3) gives 3, death by SIGKILL (9) gives
// 137, and a stopped child gives -1.
int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The current environment with `extra` set on top of it.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& setting : extra) {
        // The name keeps its '=', so the setting "A=1" removes "A=..." but not "AB=...".
        const std::string name = setting.substr(0, setting.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
        env.push_back(setting);
    }
    return env;
}

// The pointers point into `strings`, so it must outlive the result and must not grow or be
// reassigned meanwhile; the trailing null ends the list as execve requires.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Starts `argv` with stdout and stderr going to the given files (the same file for both when
// the paths are equal), stdin from /dev/null and the given resource limits.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& extraEnv,
            const std::filesystem::path& outPath, const std::filesystem::path& errPath,
            const std::vector<std::pair<int, rlim_t>>& limits = {}) {
    // Everything that allocates happens before fork, since the child may only make
    // async-signal-safe calls.
    std::vector<std::string> env = environmentWith(extraEnv);
    const std::vector<char*> argp = pointersTo(argv);
    const std::vector<char*> envp = pointersTo(env);
    const std::string out = outPath.string();
    const std::string err = errPath.string();
    const bool shared = out == err;
    // Taken before fork so the child can tell whether its parent has already ended.
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid > 0) return pid;

    // The child: only async-signal-safe calls from here to exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl ran, the death signal will never come and the child has
    // been reparented, so it exits instead of running unwatched.
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    // O_APPEND makes writes through stdout and stderr land at the file's end, so when both share
    // one file neither overwrites the other.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    const int e = shared ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (in < 0 || o < 0 || e < 0) _exit(127);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    for (const auto& [resource, value] : limits) {
        const rlimit limit{value, value};
        if (setrlimit(resource, &limit) != 0) _exit(127);
    }
    // execve does no PATH lookup, so argv[0] must be a path; reaching the next line means exec
    // failed, and the child exits with 127.
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
}

// Matches "--port" and "--port=0", but not "--portal".
bool hasOption(const std::vector<std::string>& args, std::string_view option) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
        return a == option ||
               (a.starts_with(option) && a.size() > option.size() && a[option.size()] == '=');
    });
}

}  // namespace

std::string serverBinary() {
    return TOVIMAR_SERVER_BINARY;
}

ServerProcess::ServerProcess(ServerConfig config) {
    std::vector<std::string> argv{config.binary.empty() ? serverBinary() : config.binary};
    // Port 0 lets the server take any free port; the loop below learns it from the server's
    // stdout.
    if (!hasOption(config.args, "--port")) argv.insert(argv.end(), {"--port", "0"});
    if (!hasOption(config.args, "--log-level")) argv.insert(argv.end(), {"--log-level", "debug"});
    if (config.temporaryDatabase && !hasOption(config.args, "--database")) {
        databasePath_ = dir_ / "tovimar.db";
        argv.insert(argv.end(), {"--database", "sqlite:" + databasePath_.string()});
    }
    argv.insert(argv.end(), config.args.begin(), config.args.end());

    pid_ = spawn(argv, config.env, dir_ / "stdout.txt", dir_ / "server.log", config.limits);
    running_ = true;

    const auto deadline = std::chrono::steady_clock::now() + config.startTimeout;
    for (;;) {
        const std::string out = readFile(dir_ / "stdout.txt");
        const std::size_t at = out.find("listening on ");
        // Only a line ended by '\n' counts, so a port number still being written is not parsed
        // short.
        const std::size_t end = at == std::string::npos ? at : out.find('\n', at);
        if (end != std::string::npos) {
            const std::size_t colon = out.rfind(':', end);
            port_ = static_cast<std::uint16_t>(std::stoi(out.substr(colon + 1, end - colon - 1)));
            return;
        }
        int status = 0;
        // A server that ended is reaped here, and running_ is cleared so that no later call
        // signals its pid.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            running_ = false;
            exitCode_ = exitCodeOf(status);
            throw std::runtime_error("tovimar-server ended with " + std::to_string(exitCode_) +
                                     " before listening:\n" + log());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The child is killed and reaped before the throw, since no destructor of this object
            // runs when the constructor throws.
            kill();
            throw std::runtime_error("tovimar-server did not start listening in time:\n" + log());
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

ServerProcess::~ServerProcess() {
    if (running_) stop();
}

std::string ServerProcess::log() const {
    return readFile(dir_ / "server.log");
}

bool ServerProcess::waitForLog(std::string_view text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (log().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

int ServerProcess::stop(std::chrono::milliseconds timeout) {
    if (!running_) return exitCode_;
    ::kill(pid_, SIGTERM);
    return wait(timeout);
}

void ServerProcess::kill() {
    if (!running_) return;
    ::kill(pid_, SIGKILL);
    wait(10s);
}

int ServerProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // Polls rather than blocks so the deadline is checked; past it, SIGKILL and a blocking waitpid
    // make sure the child is reaped.
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    running_ = false;
    exitCode_ = exitCodeOf(status);
    return exitCode_;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds timeout) {
    TempDir dir;
    const std::filesystem::path output = dir / "output.txt";
    // Both streams go to one file, opened once in the child, so the output keeps the order in
    // which it was written.
    const pid_t pid = spawn(argv, env, output, output);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    // The output is read before `dir` and the file in it are removed on return.
    return ProcessResult{exitCodeOf(status), readFile(output)};
}

}  // namespace tovimar::test
