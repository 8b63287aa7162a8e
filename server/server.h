#pragma once
// The listening server: opens the database, accepts clients and gives each a connection, and
// stops on SIGTERM or SIGINT by cancelling what is pending: the acceptor closes, every
// connection's socket closes, and run() returns when the last handler has seen it.
//
// Accepting never ends the server: past --max-connections a client is refused (an error reply,
// then the socket closes) and logged; when accepting fails, out of descriptors say, the
// acceptor waits a while before it tries again and logs the condition once per interval; an
// exception that escapes a handler is logged and the thread goes back to its work.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "server/connection_manager.h"
#include "server/log.h"
#include "server/memory_budget.h"
#include "server/method_registry.h"
#include "server/options.h"
#include "server/provider.h"
#include "server/storage/picture_store.h"
#include "server/worker_pool.h"

namespace server {

class Server {
  public:
    // Opens the database and starts listening. Throws std::runtime_error with a message fit for
    // the user when either fails.
    explicit Server(const Options& options);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Announces "listening on ADDR:PORT" on stdout, then serves clients on a few threads until
    // a stop signal has ended every connection.
    void run();

  private:
    void acceptNext();
    void accepted(const asio::error_code& ec, asio::ip::tcp::socket socket);
    void refuse(asio::ip::tcp::socket socket);
    void retryAcceptLater();
    void runThread();
    void stop(int signal);

    Options options_;
    std::unique_ptr<storage::PictureStore> store_;
    DataSetProvider provider_;
    MethodRegistry methods_;
    asio::io_context io_;
    // The acceptor and the signals share a strand: a stop cannot race an accept in progress.
    asio::strand<asio::io_context::executor_type> strand_;
    asio::signal_set signals_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer acceptRetry_;
    std::chrono::milliseconds acceptBackoff_{0};
    bool acceptPending_ = false;  // on the strand
    log::Throttle acceptFailures_;
    log::Throttle refusals_;
    MemoryBudget budget_;
    WorkerPool workers_;
    ConnectionManager connections_;
    std::atomic<std::uint32_t> lastClientId_{0};
};

}  // namespace server
