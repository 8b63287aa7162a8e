/*
 * Runs the server. The constructor opens the picture store, registers the server methods and the
 * provider's methods in one registry, swaps in misbehaving bodies for the test options, and binds
 * the listening socket. run spawns the accept loop and a signal wait on one strand, then drives
 * the io_context from two to four threads. stop closes the acceptor and ends all connections,
 * which lets those threads return. Each accepted socket gets its own strand and a Connection that
 * shares the registry, the connection set, the frame limit and the pacing rate.
 */
#include "server/server.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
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
    // An unknown method name ends startup with an error. Each replacement is logged as a warning,
    // so a test configuration shows in the log.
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
        // Only methods whose last parameter is the return value qualify, because the wrapper
        // overwrites values.back().
        if (method == nullptr || method->params.empty() ||
            method->params.back().direction != wire::ParamDirection::ReturnValue) {
            throw std::runtime_error("--bad-answer: " + std::string(kServerMethodsClass) +
                                     " has no method \"" + name + "\" that returns a value");
        }
        // For Null, the value stays default-constructed.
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

// On Linux, /proc/self/exe names the running binary; when reading it fails, the hint uses the
// plain program name.
std::string executablePath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? "tovimar-server" : path.string();
}

[[noreturn]] void failToListen(const asio::ip::tcp::endpoint& endpoint,
                               const asio::error_code& ec) {
    std::string message = "cannot listen on " + endpointText(endpoint) + ": " + ec.message();
    // Only a denied bind to a port below 1024 gets the capability hint; an address already in use
    // gets a hint about another server instead.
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

const char* signalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
    }
    return "a signal";
}

}  // namespace

// Members are initialised in declaration order, so store_ must be declared before provider_, which
// takes a reference to it, and strand_ before signals_ and acceptor_.
Server::Server(const Options& options)
    : options_(options),
      store_(storage::openPictureStore(storage::parseDatabaseUrl(options.database))),
      provider_(*store_, options.provider),
      strand_(asio::make_strand(io_)),
      signals_(strand_, SIGTERM, SIGINT),
      acceptor_(strand_) {
    log::info("database ", storage::describe(storage::parseDatabaseUrl(options.database)));
    registerServerMethods(methods_, *store_);
    provider_.registerMethods(methods_);
    // Test replacements run last, so they find every method already registered.
    replaceForTests(methods_, options);

    // make_address throws for text that is not an IP address, so a bad --listen ends construction.
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options.listen), options.port);
    if (!endpoint.address().is_loopback()) {
        log::warning("listening on ", options.listen,
                     ", which other machines can reach: the protocol has no login, so anyone "
                     "who reaches this port can read and change the pictures");
    }
    // Each step runs only while no error has come, so ec holds the first failure and failToListen
    // reports it.
    asio::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    // reuse_address lets a restarted server bind while old connections to the port linger in
    // TIME_WAIT.
    if (!ec) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) failToListen(endpoint, ec);
}

void Server::run() {
    // The address also goes to stdout, so a caller that asked for port 0 can read the port the
    // system chose.
    const std::string where = endpointText(acceptor_.local_endpoint());
    std::cout << "listening on " << where << std::endl;
    log::info("listening on ", where);

    // The handler runs once, and an error such as cancellation does nothing.
    signals_.async_wait([this](const asio::error_code& ec, int signal) {
        if (!ec) stop(signal);
    });
    asio::co_spawn(strand_, acceptClients(), asio::detached);

    // Connections wait on the network nearly all the time; a few threads keep one busy method
    // from holding up the others.
    const unsigned threadCount = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < threadCount; ++i) threads.emplace_back([this] { io_.run(); });
    // This thread is one of the runners. run returns once no work is left, which happens after
    // stop has closed the acceptor and the connections.
    io_.run();
    for (std::thread& t : threads) t.join();
    // A second stop signal must not cut the wind-down short once the signal set stops
    // handling them; blocked in the one thread left, they stay pending until the exit.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    log::info("stopped");
}

// Closing the acceptor aborts the pending accept, which ends acceptClients; stopAll ends the
// connections, so every thread's run can return.
void Server::stop(int signal) {
    log::info("stopping on ", signalName(signal));
    asio::error_code ignored;
    acceptor_.close(ignored);
    connections_.stopAll();
}

asio::awaitable<void> Server::acceptClients() {
    for (;;) {
        asio::error_code ec;
        asio::ip::tcp::socket socket = co_await acceptor_.async_accept(
            asio::make_strand(io_), asio::redirect_error(asio::use_awaitable, ec));
        // After stop, the pending accept ends with operation_aborted, or the acceptor is found
        // closed; either way the loop ends.
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
        if (ec) {
            // Running out of descriptors, say, must not end the server; the next accept may
            // find one freed.
            log::warning("cannot accept a client: ", ec.message());
            continue;
        }
        // Ids increase by one for each accepted client and are passed to the Connection, which is
        // how method calls see their clientId.
        const std::uint32_t id = ++lastClientId_;
        connections_.start(std::make_shared<Connection>(std::move(socket), id, methods_,
                                                        connections_, options_.maxFrame,
                                                        options_.paceReplies));
    }
}

}  // namespace server
