#pragma once
// The sessions that are running, so that a stop can reach them all.
//
// Thread safety: every function may be called from any thread.

#include <memory>
#include <mutex>
#include <set>

namespace server {

class Session;

class ConnectionManager {
  public:
    ConnectionManager() = default;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Keeps `session` and starts it; after stopAll() the session is dropped unstarted.
    void start(std::shared_ptr<Session> session);
    // Forgets a session that has ended.
    void remove(const std::shared_ptr<Session>& session);
    // Stops every session; each ends as soon as its pending operation sees the cancellation.
    void stopAll();

  private:
    std::mutex mutex_;
    std::set<std::shared_ptr<Session>> sessions_;
    bool stopping_ = false;
};

}  // namespace server
