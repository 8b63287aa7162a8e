#include "server/connection_manager.h"

#include "server/session.h"

namespace server {

void ConnectionManager::start(std::shared_ptr<Session> session) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        sessions_.insert(session);
    }
    session->start();
}

void ConnectionManager::remove(const std::shared_ptr<Session>& session) {
    const std::lock_guard lock(mutex_);
    sessions_.erase(session);
}

void ConnectionManager::stopAll() {
    std::set<std::shared_ptr<Session>> sessions;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        sessions.swap(sessions_);
    }
    for (const auto& session : sessions) session->stop();
}

}  // namespace server
