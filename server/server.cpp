#include "server/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <asio/post.hpp>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server/connection.h"
#include "server/log.h"
#include "server/server_methods.h"
#include "server/storage/database_url.h"
#include "wire/protocol.h"

namespace server {

namespace {

std::string endpointText(const asio::ip::tcp::endpoint& endpoint) {
    const asio::ip::address address = endpoint.address();
    std::string text;
    if (address.is_v6()) {
        text.append("[").append(address.to_string()).append("]");
    } else {
        text.append(address.to_string());
    }
    text.append(":").append(std::to_string(endpoint.port()));
    return text;
}

// Test options: methods that fail or abort whatever they are asked.
void replaceForTests(MethodRegistry& methods, const Options& options) {
    const auto replace = [&methods](const char* option, const std::string& name, MethodBody body) {
        if (!methods.replaceBody(kServerMethodsClass, name, std::move(body))) {
            throw std::runtime_error(std::string(option) + ": " + kServerMethodsClass +
                                     " has no method \"" + name + "\"");
        }
        log::warning(kServerMethodsClass, ".", name, " misbehaves on every call, as ", option,
                     " asks");
    };
    for (const auto& [name, message] : options.failMethods) {
        replace("--fail-method", name,
                [message](CallContext&, std::vector<wire::Value>&) { throw MethodError(message); });
    }
    for (const std::string& name : options.abortMethods) {
        replace("--abort-method", name,
                [](CallContext&, std::vector<wire::Value>&) { throw MethodAbort(); });
    }
    for (const auto& [name, answer] : options.badAnswers) {
        const Method* method = methods.find(kServerMethodsClass, name);
        if (method == nullptr || method->params.empty() ||
            method->params.back().direction != wire::ParamDirection::ReturnValue) {
            throw std::runtime_error("--bad-answer: " + std::string(kServerMethodsClass) +
                                     " has no method \"" + name + "\" that returns a value");
        }
        wire::Value bad;
        if (answer == BadAnswer::Short)
            bad = wire::Value::bytes(wire::SharedBytes::copyOf(std::string(21, 'T')));
        if (answer == BadAnswer::Garbage)
            bad = wire::Value::bytes(wire::SharedBytes::copyOf(std::string(64, '\x5a')));
        replace("--bad-answer", name,
                [body = method->body, bad](CallContext& call, std::vector<wire::Value>& values) {
                    body(call, values);
                    values.back() = bad;
                });
    }
}

std::string executablePath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? "tovimar-server" : path.string();
}

[[noreturn]] void failToListen(const asio::ip::tcp::endpoint& endpoint,
                               const asio::error_code& ec) {
    std::string message = "cannot listen on " + endpointText(endpoint) + ": " + ec.message();
    if (ec == asio::error::access_denied && endpoint.port() < 1024) {
        message +=
            ". Ports below 1024 need root or the capability CAP_NET_BIND_SERVICE: run as "
            "root, or grant it once with 'sudo setcap cap_net_bind_service=+ep " +
            executablePath() + "', or choose a port of 1024 or above with --port";
    } else if (ec == asio::error::address_in_use) {
        message += " (is another server running there?)";
    }
    throw std::runtime_error(message);
}

constexpr rlim_t kSpareDescriptors = 64;  // the database, the log, the acceptor, ...
constexpr std::chrono::milliseconds kFirstAcceptBackoff{50};
constexpr std::chrono::milliseconds kLastAcceptBackoff{1000};

std::string describeCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown exception";
    }
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
    }
    return "a signal";
}

// Each connection takes a descriptor: let the soft limit allow as many as the options do.
void raiseDescriptorLimit(std::uint32_t maxConnections) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = rlim_t{maxConnections} + kSpareDescriptors;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        log::warning("only ", limit.rlim_cur, " file descriptors are allowed: fewer clients than ",
                     "--max-connections (", maxConnections, ") can be connected at once");
    }
}

std::string unloggedText(std::uint64_t unlogged, const char* what) {
    if (unlogged == 0) return "";
    return "; " + std::to_string(unlogged) + " more " + what + " since the last line";
}

}  // namespace

Server::Server(const Options& options)
    : options_(options),
      store_(storage::openPictureStore(storage::parseDatabaseUrl(options.database))),
      provider_(*store_, options.provider),
      strand_(asio::make_strand(io_)),
      signals_(strand_, SIGTERM, SIGINT),
      acceptor_(strand_),
      acceptRetry_(strand_),
      refusals_(std::chrono::seconds(1)),
      budget_(options.memoryBudget),
      workers_(options.workers) {
    log::info("database ", storage::describe(storage::parseDatabaseUrl(options.database)));
    registerServerMethods(methods_, *store_);
    provider_.registerMethods(methods_);
    replaceForTests(methods_, options);
    raiseDescriptorLimit(options.maxConnections);
    log::info("serving up to ", options.maxConnections, " clients on ", options.workers,
              " workers, with a memory budget of ", options.memoryBudget, " bytes");

    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options.listen), options.port);
    if (!endpoint.address().is_loopback()) {
        log::warning("listening on ", options.listen,
                     ", which other machines can reach: the protocol has no login, so anyone "
                     "who reaches this port can read and change the pictures");
    }
    asio::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) failToListen(endpoint, ec);
}

void Server::run() {
    const std::string where = endpointText(acceptor_.local_endpoint());
    std::cout << "listening on " << where << std::endl;
    log::info("listening on ", where);

    signals_.async_wait([this](const asio::error_code& ec, int signal) {
        if (!ec) stop(signal);
    });
    asio::post(strand_, [this] { acceptNext(); });

    // The sockets' threads only move bytes, so a few serve any number of connections; the
    // requests themselves run on the workers.
    const unsigned threadCount = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < threadCount; ++i) threads.emplace_back([this] { runThread(); });
    runThread();
    for (std::thread& t : threads) t.join();
    workers_.join();
    // A second stop signal must not cut the wind-down short once the signal set stops
    // handling them; blocked in the one thread left, they stay pending until the exit.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    log::info("stopped");
}

void Server::runThread() {
    for (;;) {
        try {
            io_.run();
            return;
        } catch (...) {
            // Out of memory inside a handler, say: that handler's work is lost, the server's
            // is not. The acceptor may have been the one to fail.
            try {
                log::error("a handler failed: ", describeCurrentException(), "; serving on");
                asio::post(strand_, [this] {
                    if (!acceptPending_ && acceptor_.is_open()) retryAcceptLater();
                });
            } catch (...) {
            }
        }
    }
}

void Server::stop(int signal) {
    log::info("stopping on ", signalName(signal));
    asio::error_code ignored;
    acceptor_.close(ignored);
    acceptRetry_.cancel();
    connections_.stopAll();
}

void Server::acceptNext() {
    acceptPending_ = true;
    acceptor_.async_accept(asio::make_strand(io_),
                           [this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
                               accepted(ec, std::move(socket));
                           });
}

void Server::retryAcceptLater() {
    acceptPending_ = true;
    acceptBackoff_ = std::clamp(2 * acceptBackoff_, kFirstAcceptBackoff, kLastAcceptBackoff);
    acceptRetry_.expires_after(acceptBackoff_);
    acceptRetry_.async_wait([this](const asio::error_code& ec) {
        acceptPending_ = false;
        if (!ec && acceptor_.is_open()) acceptNext();
    });
}

void Server::accepted(const asio::error_code& ec, asio::ip::tcp::socket socket) {
    acceptPending_ = false;
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    try {
        if (ec) {
            // Out of descriptors, say: trying again at once would only spin, and the next
            // try may find one freed.
            std::uint64_t unlogged = 0;
            if (acceptFailures_.allow(unlogged)) {
                log::warning("cannot accept a client: ", ec.message(),
                             unloggedText(unlogged, "failures"));
            }
            retryAcceptLater();
            return;
        }
        acceptBackoff_ = std::chrono::milliseconds(0);
        if (connections_.size() >= options_.maxConnections) {
            refuse(std::move(socket));
        } else {
            const std::uint32_t id = ++lastClientId_;
            connections_.start(std::make_shared<Connection>(
                std::move(socket), id, methods_, connections_, options_, budget_, workers_));
        }
        acceptNext();
    } catch (...) {
        std::uint64_t unlogged = 0;
        if (acceptFailures_.allow(unlogged)) {
            log::warning("cannot take a client: ", describeCurrentException(),
                         unloggedText(unlogged, "failures"));
        }
        retryAcceptLater();
    }
}

// Tells a client past --max-connections why, in a reply it can show, and closes. The reply is
// a few bytes on a fresh socket: it goes out at once or not at all, and nothing waits for it.
void Server::refuse(asio::ip::tcp::socket socket) {
    asio::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    std::uint64_t unlogged = 0;
    if (refusals_.allow(unlogged)) {
        log::warning("refused a client from ", ec ? std::string("?") : endpointText(peer), ": ",
                     options_.maxConnections, " clients are connected, the most ",
                     "--max-connections allows", unloggedText(unlogged, "refused"));
    }
    const wire::ErrorReply reply{static_cast<std::int32_t>(wire::ErrorCode::Failed),
                                 "The server is busy: it serves " +
                                     std::to_string(options_.maxConnections) +
                                     " clients at once; try again later"};
    wire::OutgoingFrame frame = wire::encode(reply);
    std::vector<asio::const_buffer> buffers;
    for (const iovec& s : frame.finish()) buffers.emplace_back(s.iov_base, s.iov_len);
    socket.non_blocking(true, ec);
    socket.write_some(buffers, ec);
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    socket.close(ec);
}

}  // namespace server
