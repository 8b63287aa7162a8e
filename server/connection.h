#pragma once
// One client connection: reads its frames, has a worker decode and dispatch each request and
// writes the reply, one request at a time, until the client disconnects or the server stops.
//
// The sockets' threads only move bytes: decoding, the methods and the encoding of replies run on
// the worker pool (server/worker_pool.h), so a heavy request stalls no other connection. Quick
// work is the exception: a request of at most kQuickRequest bytes that asks for no storage (an
// echo, a prepare; Dispatcher::isQuick) is decoded and answered where it was read, so that it
// never waits in the pool's queue behind requests that wait for the database.
//
// What a client may make the server hold, and for how long, is bounded:
// - a frame longer than --max-frame is refused from its header; before the connection is
//   established, so is one longer than kMaxConnectFrame;
// - a frame's buffer grows with the bytes that arrive (wire/frame_buffer.h), each step charged
//   to the memory budget first, and so is the decoding of a request; a frame or request that
//   the budget cannot take is read to its end and dropped, and answered with an error;
// - a connection must be established (its connect answered) within --connect-timeout, and a
//   frame once begun, or a reply being written, must move within --frame-timeout; a connected
//   client that is merely quiet between frames is never cut off;
// - running out of memory fails the request that needed it, never the server.
//
// Faults cost the one connection, never the server, and each leaves a log line:
// - a body that does not decode is answered with a BadRequest error reply, so a client can tell
//   what went wrong, and the connection is then closed: after garbage, no later frame
//   boundary can be trusted;
// - a connection that ends inside a frame is dropped with whatever it had sent.
//
// Thread safety: start() once; stop() from any thread. The connection's socket work runs on its
// own strand, so its socket is touched by one thread at a time; its dispatcher is handed to one
// worker at a time.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/dispatcher.h"
#include "server/memory_budget.h"
#include "server/options.h"
#include "server/worker_pool.h"
#include "wire/frame.h"
#include "wire/frame_buffer.h"

namespace server {

class ConnectionManager;

// The largest frame a client may send before its connection is established: a connect
// carries a handful of short parameters.
constexpr std::uint32_t kMaxConnectFrame = 64 * 1024;

// The most elements (values, parameters, cells) one request may decode to.
constexpr std::size_t kMaxRequestElements = 64 * 1024;

// The largest request that may be decoded, and run when it is quick, on a socket's thread:
// small enough to take a few microseconds.
constexpr std::size_t kQuickRequest = 16 * 1024;

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // `socket` runs on a strand of its own. `options`, `budget` and `workers` outlive the
    // connection.
    Connection(asio::ip::tcp::socket socket, std::uint32_t clientId, const MethodRegistry& methods,
               ConnectionManager& manager, const Options& options, MemoryBudget& budget,
               WorkerPool& workers);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start();
    void stop();

  private:
    using Clock = std::chrono::steady_clock;
    enum class Phase { Idle, Receiving, Working, Sending };
    enum class Received { Frame, Refused, End };

    // One request on its way through a worker. It stays where it is, in the coroutine's frame,
    // while the worker runs and the reply is written: the encoded reply points into it.
    struct Work {
        wire::SharedBytes body;
        std::optional<wire::Request> request;  // once decoded
        std::optional<Dispatcher::Reply> reply;
        std::optional<wire::OutgoingFrame> frame;
        bool endConnection = false;
        std::string malformed;  // why the body did not decode
        bool outOfMemory = false;
    };

    asio::awaitable<void> serve();
    asio::awaitable<void> watch();
    asio::awaitable<Received> receive(wire::SharedBytes& body, MemoryCharge& charge);
    asio::awaitable<bool> discard(std::size_t bytes);
    asio::awaitable<bool> send(wire::OutgoingFrame& frame);
    // Writes at about --pace-replies bytes a second, for tests of slow servers.
    asio::awaitable<void> writePaced(const std::vector<asio::const_buffer>& buffers,
                                     asio::error_code& ec);
    asio::awaitable<bool> sendError(wire::ErrorCode code, std::string message);
    void decode(Work& work);
    void process(Work& work);
    bool readFailed(const asio::error_code& ec, const char* where);

    void enter(Phase phase);
    void progress();
    void expire();
    std::string name() const;

    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    const std::uint32_t clientId_;
    ConnectionManager& manager_;
    const Options& options_;
    MemoryBudget& budget_;
    WorkerPool& workers_;
    Dispatcher dispatcher_;
    std::atomic<bool> stopping_{false};

    // Deadlines, on the strand only.
    Phase phase_ = Phase::Idle;
    Clock::time_point connectDeadline_;
    Clock::time_point progressDeadline_ = Clock::time_point::max();
    Clock::time_point deadline_ = Clock::time_point::max();
    bool timedOut_ = false;
    bool finished_ = false;
};

}  // namespace server
