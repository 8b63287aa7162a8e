/*
 * Runs a client measurement in a freshly executed copy of this program and carries its figures
 * back as raw bytes through a pipe. InFreshProcess forks and execs /proc/self/exe with a mark, the
 * pipe's write fd and the task's arguments; the new process's main calls AnswerParent, which
 * recognises the mark, runs the task and writes one ClientFigures. It also holds /proc helpers for
 * resident memory and load, and an SQLite table whose timed insert serves as a baseline.
 */
#include "bench/client_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace bench {

namespace {

// The first argument of a process that InFreshProcess started; the second is the pipe's fd.
constexpr std::string_view kChildMark = "--client-of-parent";

std::size_t statusBytes(pid_t pid, std::string_view key) {
    std::ifstream status(pid == 0 ? "/proc/self/status"
                                  : "/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Values are in kB, as in "VmRSS:   2048 kB", which gives 2097152 bytes.
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
    }
    return 0;
}

}  // namespace

ClientFigures InFreshProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    // The pipe is made without close-on-exec, so its write end survives execv and the child finds
    // it by this number.
    const std::string fdText = std::to_string(fds[1]);
    // The child sees argv[1] as the mark, argv[2] as the fd and its own arguments from argv[3] on.
    std::vector<const char*> argv = {"bench-client", kChildMark.data(), fdText.c_str()};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // 127 reports a failed execv; the empty pipe then makes the read below fail.
    if (pid == 0) {
        ::close(fds[0]);
        ::execv("/proc/self/exe", const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(fds[1]);
    ClientFigures figures;
    // The child is this same program, so the struct's layout matches on both sides of the pipe.
    const bool got = ::read(fds[0], &figures, sizeof figures) == sizeof figures;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string what = "the client process for";
        for (const std::string& arg : args) what += " " + arg;
        throw std::runtime_error(what + " failed");
    }
    return figures;
}

int AnswerParent(int argc, char** argv, const ClientTask& task) {
    // Comparing against the string_view compares the text, not the pointer.
    if (argc < 3 || argv[1] != kChildMark) return -1;
    try {
        const ClientFigures figures = task(std::vector<std::string>(argv + 3, argv + argc));
        const int fd = std::stoi(argv[2]);
        return ::write(fd, &figures, sizeof figures) == sizeof figures ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "client process failed: %s\n", e.what());
        return 1;
    }
}

std::size_t residentBytes(pid_t pid) {
    return statusBytes(pid, "VmRSS:");
}

void resetPeakResident(pid_t pid) {
    std::ofstream clear(pid == 0 ? "/proc/self/clear_refs"
                                 : "/proc/" + std::to_string(pid) + "/clear_refs");
    // Writing 5 to clear_refs is the Linux request that resets the peak resident size to the
    // present one.
    clear << "5\n";
    clear.flush();
    if (!clear) throw std::runtime_error("cannot reset the peak resident memory");
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

SqliteBlobTable::SqliteBlobTable(const std::filesystem::path& path) {
    // sqlite3_open can hand back a handle even when it fails, so it is closed before throwing.
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
        sqlite3_close(db_);
        throw std::runtime_error("cannot open " + path.string());
    }
    execute(
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
        "CREATE TABLE IF NOT EXISTS blobs (k INTEGER PRIMARY KEY, b BLOB)");
}

SqliteBlobTable::~SqliteBlobTable() {
    sqlite3_close(db_);
}

void SqliteBlobTable::execute(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // sqlite3_exec's message is allocated by SQLite and freed with sqlite3_free; without one,
        // the connection's last error is used.
        const std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

double SqliteBlobTable::insertSeconds(std::string_view blob) {
    sqlite3_stmt* insert = nullptr;
    // Preparing the statement falls inside the measured time, as it does for a one-off insert.
    const auto start = std::chrono::steady_clock::now();
    if (sqlite3_prepare_v2(db_, "INSERT INTO blobs (k, b) VALUES (1, ?)", -1, &insert, nullptr) !=
            SQLITE_OK ||
        sqlite3_bind_blob64(insert, 1, blob.data(), blob.size(), SQLITE_STATIC) != SQLITE_OK ||
        sqlite3_step(insert) != SQLITE_DONE) {
        // The message is read before finalize, which could replace it.
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_finalize(insert);
        throw std::runtime_error(message);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sqlite3_finalize(insert);
    // Every insert uses key 1, so without this delete the next insert would break the primary key.
    execute("DELETE FROM blobs");
    return seconds;
}

}  // namespace bench
