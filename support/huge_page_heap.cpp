#include "support/huge_page_heap.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace support {

void UseHugePageHeap(char** argv) {
    constexpr const char* kTunable = "glibc.malloc.hugetlb";
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables != nullptr && std::strstr(tunables, kTunable) != nullptr) return;
    std::string value = std::string(kTunable) + "=1";
    if (tunables != nullptr && *tunables != '\0') value = std::string(tunables) + ":" + value;
    // The program's own path, not /proc/self/exe: a process takes its name from the file it
    // runs, and ps, pgrep -x and ss would otherwise know it as "exe".
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
    if (!ec && !self.empty()) ::execv(self.c_str(), argv);
    // The file is gone or replaced since it started, say: the name is a small loss.
    ::execv("/proc/self/exe", argv);
    // Still here: the restart failed, and the program runs with the heap it has.
}

}  // namespace support
