#include "wire/frame_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace wire {

namespace {

constexpr std::size_t kHugePage = 2u << 20;
// From here on a buffer is a mapping of its own: it grows without a copy, on huge pages.
constexpr std::size_t kMapThreshold = 4u << 20;

std::size_t roundUp(std::size_t n) {
    return (n + kHugePage - 1) & ~(kHugePage - 1);
}

// `mapped` bytes (a multiple of kHugePage) of address space starting on a huge-page boundary,
// with nothing else mapped beside them: the reservation around is cut away. `prot` applies.
char* mapAligned(std::size_t mapped, int prot, int flags) {
    const std::size_t reserved = mapped + kHugePage;
    void* base = ::mmap(nullptr, reserved, prot, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    if (aligned > start) ::munmap(base, aligned - start);
    const std::uintptr_t end = start + reserved;
    if (end > aligned + mapped)
        ::munmap(reinterpret_cast<void*>(aligned + mapped), end - (aligned + mapped));
    return reinterpret_cast<char*>(aligned);
}

}  // namespace

FrameBuffer::~FrameBuffer() {
    release();
}

FrameBuffer::FrameBuffer(FrameBuffer&& other) noexcept
    : length_(other.length_),
      filled_(std::exchange(other.filled_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)) {}

FrameBuffer& FrameBuffer::operator=(FrameBuffer&& other) noexcept {
    if (this != &other) {
        release();
        length_ = other.length_;
        filled_ = std::exchange(other.filled_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        data_ = std::exchange(other.data_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

void FrameBuffer::release() noexcept {
    if (mapped_ != 0) {
        ::munmap(data_, mapped_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    mapped_ = 0;
    capacity_ = 0;
    filled_ = 0;
}

std::size_t FrameBuffer::nextCapacity() const {
    return std::min(length_, capacity_ == 0 ? kFirstCapacity : 2 * capacity_);
}

void FrameBuffer::grow() {
    const std::size_t next = nextCapacity();
    if (next <= capacity_) return;
    if (next < kMapThreshold) {
        void* p = std::realloc(data_, next);
        if (p == nullptr) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        capacity_ = next;
        return;
    }
    const std::size_t mapped = roundUp(next);
    if (mapped_ == 0) {
        char* p = mapAligned(mapped, PROT_READ | PROT_WRITE, 0);
        ::madvise(p, mapped, MADV_HUGEPAGE);  // advice only
        std::memcpy(p, data_, filled_);
        std::free(data_);
        data_ = p;
        mapped_ = mapped;
    } else if (mapped > mapped_) {
        // Moved onto a huge-page boundary of its own, so that the pages filled so far move
        // whole and the new ones can be huge too.
        char* target = mapAligned(mapped, PROT_NONE, MAP_NORESERVE);
        void* moved = ::mremap(data_, mapped_, mapped, MREMAP_MAYMOVE | MREMAP_FIXED, target);
        if (moved == MAP_FAILED) {
            ::munmap(target, mapped);
            throw std::bad_alloc();
        }
        data_ = static_cast<char*>(moved);
        mapped_ = mapped;
        ::madvise(data_, mapped_, MADV_HUGEPAGE);
    }
    capacity_ = next;
}

SharedBytes FrameBuffer::take() {
    if (length_ == 0) return {};
    char* data = std::exchange(data_, nullptr);
    const std::size_t mapped = std::exchange(mapped_, 0);
    capacity_ = 0;
    filled_ = 0;
    // Should the owner fail to allocate, its deleter has already freed the bytes.
    std::shared_ptr<const void> owner;
    if (mapped != 0) {
        owner = std::shared_ptr<char>(data, [mapped](char* p) { ::munmap(p, mapped); });
    } else {
        owner = std::shared_ptr<char>(data, [](char* p) { std::free(p); });
    }
    return SharedBytes(std::move(owner), data, length_);
}

}  // namespace wire
