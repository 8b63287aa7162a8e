#pragma once
// The idle database connections of a store, kept for the next transaction instead of
// reconnecting each time. At most kMaxIdle wait; one given back beyond that is closed.
//
// The pool only keeps connections: a store gives back a connection only once it has ended the
// connection's transaction, and makes a new one when takeIdle() answers none.
//
// Thread safety: every function may be called from any thread.

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace server::storage {

template <typename Connection>
class ConnectionPool {
  public:
    static constexpr std::size_t kMaxIdle = 8;

    // The connection given back last, or null when none waits.
    std::unique_ptr<Connection> takeIdle() {
        const std::lock_guard lock(mutex_);
        if (idle_.empty()) return nullptr;
        std::unique_ptr<Connection> connection = std::move(idle_.back());
        idle_.pop_back();
        return connection;
    }

    void giveIdle(std::unique_ptr<Connection> connection) {
        const std::lock_guard lock(mutex_);
        if (idle_.size() < kMaxIdle) idle_.push_back(std::move(connection));
    }

    // Closes every idle connection.
    void clear() {
        const std::lock_guard lock(mutex_);
        idle_.clear();
    }

  private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace server::storage
