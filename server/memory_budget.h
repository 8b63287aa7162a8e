#pragma once
// The memory that the server lets its clients make it hold at once: the frames being received
// and the requests being decoded. Each connection charges what it is about to allocate before
// it allocates it; a charge that would take the total past the limit is refused, and that one
// client is refused in turn, while everyone within the budget goes on.
//
// What the server makes of its own accord (data packets, replies, the database's caches) is
// not charged: it follows from the table, not from what a client chose to send.
//
// Thread safety: every function may be called from any thread.

#include <atomic>
#include <cstdint>
#include <utility>

namespace server {

class MemoryBudget {
  public:
    explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Adds `bytes` to what is held, unless that would pass the limit; false then.
    bool tryCharge(std::uint64_t bytes);
    void release(std::uint64_t bytes);

    std::uint64_t limit() const { return limit_; }
    std::uint64_t used() const { return used_.load(std::memory_order_relaxed); }

  private:
    const std::uint64_t limit_;
    std::atomic<std::uint64_t> used_{0};
};

// What one holder has charged, released when it goes. Move-only.
class MemoryCharge {
  public:
    explicit MemoryCharge(MemoryBudget& budget) : budget_(&budget) {}
    ~MemoryCharge() { clear(); }
    MemoryCharge(MemoryCharge&& other) noexcept
        : budget_(other.budget_), bytes_(std::exchange(other.bytes_, 0)) {}
    MemoryCharge& operator=(MemoryCharge&&) = delete;
    MemoryCharge(const MemoryCharge&) = delete;
    MemoryCharge& operator=(const MemoryCharge&) = delete;

    // Charges `bytes` more; false, and nothing charged, when the budget cannot take them.
    bool add(std::uint64_t bytes) {
        if (!budget_->tryCharge(bytes)) return false;
        bytes_ += bytes;
        return true;
    }
    void clear() { budget_->release(std::exchange(bytes_, 0)); }
    std::uint64_t bytes() const { return bytes_; }

  private:
    MemoryBudget* budget_;
    std::uint64_t bytes_ = 0;
};

// Half of the memory this process may use: the least of the machine's memory, the limit of its
// control group and its address-space and data limits. At least 64 MiB.
std::uint64_t defaultMemoryBudget();

}  // namespace server
