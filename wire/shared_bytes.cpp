/*
 * Allocates buffers for SharedBytes readers: under 4 MiB from the heap, larger ones from an
 * anonymous mapping whose returned pointer sits on a 2 MiB boundary.
 */
#include "wire/shared_bytes.h"

#include <sys/mman.h>

#include <new>

namespace wire {

namespace {

constexpr std::size_t kHugePage = 2u << 20;
constexpr std::size_t kHugeThreshold = 4u << 20;

}  // namespace

std::shared_ptr<char[]> SharedBytes::allocate(std::size_t size) {
    if (size < kHugeThreshold) return std::make_shared_for_overwrite<char[]>(size);
    // Over-map by one huge page so the buffer can start on a huge-page boundary.
    const std::size_t mapped = size + kHugePage;
    void* base =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    // Rounds up to the next 2 MiB boundary, e.g. base 0x100000 gives 0x200000; the skip is below
    // kHugePage, so size bytes still fit in the mapping.
    const std::uintptr_t aligned = (address + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // advice only
    // The deleter unmaps from base with the full mapped length, not from the aligned pointer it is
    // handed.
    return std::shared_ptr<char[]>(reinterpret_cast<char*>(aligned),
                                   [base, mapped](char*) { ::munmap(base, mapped); });
}

}  // namespace wire
