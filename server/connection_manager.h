#pragma once
// The connections that are running, so that a stop can reach them all.
//
// Thread safety: every function may be called from any thread.

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

namespace server {

class Connection;

class ConnectionManager {
  public:
    ConnectionManager() = default;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Keeps `connection` and starts it; after stopAll() the connection is dropped unstarted.
    void start(std::shared_ptr<Connection> connection);
    // Connections kept now.
    std::size_t size();
    // Forgets a connection that has ended.
    void remove(const std::shared_ptr<Connection>& connection);
    // Stops every connection; each ends as soon as its pending operation sees the cancellation.
    void stopAll();

  private:
    std::mutex mutex_;
    std::set<std::shared_ptr<Connection>> connections_;
    bool stopping_ = false;
};

}  // namespace server
