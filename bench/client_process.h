#pragma once
// Helpers of the benchmarks that measure one client's work and memory against a baseline of
// plain parts: the client run in a fresh process of its own, its resident memory, and the
// SQLite insert of a blob that the baselines of storing a picture count.

#include <sqlite3.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// What a client measured about its own work.
struct ClientFigures {
    double seconds = 0;
    double idleBytes = 0;  // resident memory just before the work
    double peakBytes = 0;  // peak resident memory from then to the end of the work
    double parts[6] = {};  // seconds of the work's parts, as the task names them
};

using ClientTask = std::function<ClientFigures(const std::vector<std::string>& args)>;

// Runs this program anew with `args`, as a user starts a client: with a heap and a peak of its
// own (a forked child would share its parent's pages copy-on-write). The new process's main
// hands them to AnswerParent. Throws std::runtime_error when it fails.
ClientFigures InFreshProcess(const std::vector<std::string>& args);

// When this process is one that InFreshProcess started, runs `task` on its arguments, sends
// the figures back and returns the exit code for main; otherwise returns -1 at once.
int AnswerParent(int argc, char** argv, const ClientTask& task);

// Resident memory (VmRSS) of a process, in bytes; `pid` 0 means this process.
std::size_t residentBytes(pid_t pid = 0);

// Sets a process's peak resident memory (VmHWM) back to its present size, so that the next
// peakResidentBytes tells the peak of what comes after.
void resetPeakResident(pid_t pid = 0);

// The system's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string loadAverage();

// An SQLite file as the baselines store into: WAL, synchronous=FULL, one table of a key and
// a blob. Each insert is its own transaction, committed to the disk; the row is deleted
// again afterwards, outside the measured time, so that every insert finds the same table.
class SqliteBlobTable {
  public:
    explicit SqliteBlobTable(const std::filesystem::path& path);
    ~SqliteBlobTable();
    SqliteBlobTable(const SqliteBlobTable&) = delete;
    SqliteBlobTable& operator=(const SqliteBlobTable&) = delete;

    // The seconds one INSERT of `blob` takes, commit included.
    double insertSeconds(std::string_view blob);

  private:
    void execute(const char* sql);

    sqlite3* db_ = nullptr;
};

}  // namespace bench
