/*
 * Keeps the shared count of client-driven memory with an atomic compare-and-swap, so that many
 * connections can charge it at once. It also derives the default budget from the machine, the
 * control group and the resource limits.
 */
#include "server/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace server {

bool MemoryBudget::tryCharge(std::uint64_t bytes) {
    std::uint64_t used = used_.load(std::memory_order_relaxed);
    do {
        // Written as a subtraction so that used + bytes cannot overflow: with a limit of 100 and
        // 60 in use, 50 bytes are refused, since 60 > 100 - 50. A failed exchange reloads used,
        // and the test runs again.
        if (bytes > limit_ || used > limit_ - bytes) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

void MemoryBudget::release(std::uint64_t bytes) {
    used_.fetch_sub(bytes, std::memory_order_relaxed);
}

namespace {

// memory.max of this process's control group (cgroup v2), when it sets a number.
std::uint64_t controlGroupLimit() {
    std::ifstream cgroup("/proc/self/cgroup");
    std::string line;
    std::uint64_t limit = UINT64_MAX;
    while (std::getline(cgroup, line)) {
        if (!line.starts_with("0::")) continue;
        std::ifstream max("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
        std::string value;
        if (max >> value && !value.empty() && value != "max") {
            try {
                limit = std::stoull(value);
            } catch (const std::exception&) {
            }
        }
    }
    return limit;
}

std::uint64_t resourceLimit(int resource) {
    rlimit limit{};
    // Only the soft limit counts; a failed call counts as no limit.
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return limit.rlim_cur;
}

}  // namespace

std::uint64_t defaultMemoryBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    std::uint64_t usable = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) *
                                                           static_cast<std::uint64_t>(pageSize)
                                                     : UINT64_MAX;
    usable = std::min(
        {usable, controlGroupLimit(), resourceLimit(RLIMIT_AS), resourceLimit(RLIMIT_DATA)});
    // With no limit found anywhere, 8 GiB is assumed. A 4 GiB machine in a 1 GiB group gives 512
    // MiB, and 100 MiB gives the 64 MiB floor.
    if (usable == UINT64_MAX) usable = 8ull << 30;
    return std::max<std::uint64_t>(usable / 2, 64ull << 20);
}

}  // namespace server
