#pragma once
// One client connection: reads its frames, hands each request to its dispatcher and writes the
// reply, one request at a time, until the client disconnects or the server stops.
//
// Faults cost the one connection, never the server, and each leaves a log line:
// - a frame longer than the limit is refused from its header, before anything is allocated;
// - a body that does not decode is answered with a BadRequest error reply, so a client can tell
//   what went wrong, and the connection is then closed: after garbage, no later frame
//   boundary can be trusted;
// - a connection that ends inside a frame is dropped with whatever it had sent.
//
// Thread safety: start() once; stop() from any thread. The connection's work runs on its own
// strand, so its socket is touched by one thread at a time.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/dispatcher.h"

namespace server {

class ConnectionManager;

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // `socket` runs on a strand of its own. `paceReplies`: see Options::paceReplies.
    Connection(asio::ip::tcp::socket socket, std::uint32_t clientId, const MethodRegistry& methods,
               ConnectionManager& manager, std::uint64_t maxFrame, std::uint64_t paceReplies = 0);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start();
    void stop();

  private:
    asio::awaitable<void> serve();
    template <typename Reply>
    asio::awaitable<bool> send(const Reply& reply);
    asio::awaitable<void> writePaced(const std::vector<asio::const_buffer>& buffers,
                                     asio::error_code& ec);
    std::string name() const;

    asio::ip::tcp::socket socket_;
    const std::uint32_t clientId_;
    ConnectionManager& manager_;
    const std::uint64_t maxFrame_;
    const std::uint64_t paceReplies_;
    Dispatcher dispatcher_;
    std::atomic<bool> stopping_{false};
};

}  // namespace server
