/*
 * Tracks the running connections under one mutex, so stopAll can reach each of them. Once stopAll
 * has run, start drops new connections without starting them.
 */
#include "server/connection_manager.h"

#include "server/connection.h"

namespace server {

void ConnectionManager::start(std::shared_ptr<Connection> connection) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        // The connection is kept before it starts, so one that ends at once still finds itself
        // here to remove.
        connections_.insert(connection);
    }
    try {
        connection->start();
    } catch (...) {
        // Unstarted, it would hold its place among the connections for good.
        remove(connection);
        throw;
    }
}

std::size_t ConnectionManager::size() {
    const std::lock_guard lock(mutex_);
    return connections_.size();
}

void ConnectionManager::remove(const std::shared_ptr<Connection>& connection) {
    const std::lock_guard lock(mutex_);
    connections_.erase(connection);
}

void ConnectionManager::stopAll() {
    std::set<std::shared_ptr<Connection>> connections;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        // The set is swapped out under the lock and stopped outside it, so a remove from an ending
        // connection never waits on this loop.
        connections.swap(connections_);
    }
    for (const auto& connection : connections) connection->stop();
}

}  // namespace server
