#pragma once
// A test client that speaks the protocol frame by frame over a plain blocking socket, so that
// a test can send exactly what it means to, well-formed or not. Every read has a deadline, so a
// server that stays silent fails the test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/protocol.h"

namespace tovimar::test {

using namespace std::chrono_literals;

class RawClient {
  public:
    // Connects to 127.0.0.1:`port`; throws std::runtime_error when it cannot.
    explicit RawClient(std::uint16_t port);
    ~RawClient();
    RawClient(RawClient&& other) noexcept;
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // False when the server has already closed the connection.
    bool sendBytes(std::string_view bytes);
    bool send(const wire::Request& request);
    // The next frame's body; throws std::runtime_error on end of stream or after `timeout`.
    wire::SharedBytes readFrame(std::chrono::milliseconds timeout = 20s);
    // Reads and drops whatever comes until the server closes the connection; false when it
    // stays open for `timeout`.
    bool closedByServer(std::chrono::milliseconds timeout = 20s);
    // Closes the socket without a word to the server.
    void close();

    // One request and its decoded reply.
    wire::ReplyOr<wire::ConnectReply> connect(wire::ConnectionParams params = {});
    wire::ReplyOr<wire::PrepareReply> prepare(std::string text,
                                              std::string commandType = "DataSnap.ServerMethod");
    wire::ReplyOr<wire::ExecuteReply> execute(std::uint32_t handle,
                                              std::vector<wire::Value> values);
    wire::ReplyOr<wire::AckReply> closeCommand(std::uint32_t handle);
    void disconnect();

  private:
    int fd_ = -1;
};

// The successful reply; throws std::runtime_error carrying the message of an error reply.
template <typename T>
const T& ok(const wire::ReplyOr<T>& reply) {
    if (const auto* e = std::get_if<wire::ErrorReply>(&reply)) {
        throw std::runtime_error("error reply " + std::to_string(e->code) + ": " + e->message);
    }
    return std::get<T>(reply);
}

// The error reply; throws std::runtime_error when the request succeeded.
template <typename T>
const wire::ErrorReply& failed(const wire::ReplyOr<T>& reply) {
    if (const auto* e = std::get_if<wire::ErrorReply>(&reply)) return *e;
    throw std::runtime_error("the request succeeded where it should have failed");
}

// A frame: the 4-byte big-endian length of `body`, then `body`.
std::string frameOf(std::string_view body);

}  // namespace tovimar::test
