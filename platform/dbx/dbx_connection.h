#pragma once
// TDBXConnection: one open connection to the application server, as a DataSnap driver made
// it. It owns the transport; commands made on it are owned by their callers and closed with
// the connection.
//
// A transport failure (the server gone, a silent answer, a message over the limit) breaks
// the connection for good: that failure, a socket error such as "Socket Error # 10054" CR LF
// "Connection reset by peer.", is raised again by every later request, the commands' and
// proxies' included, until the program closes the connection; after that every use fails
// with "Operation failed.  Connection was closed".
//
// Threading: one thread at a time; every call blocks until the server has answered.

#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>

#include "platform/dbx/tcp_channel.h"
#include "wire/protocol.h"

namespace dbx {

class TDBXCommand;

class TDBXConnection {
  public:
    // Sends the connect request with `params` over `channel` and waits for the handle.
    TDBXConnection(std::unique_ptr<TcpChannel> channel, const wire::ConnectionParams& params);
    ~TDBXConnection();
    TDBXConnection(const TDBXConnection&) = delete;
    TDBXConnection& operator=(const TDBXConnection&) = delete;

    // A new unprepared command bound to this connection, owned by the caller.
    std::unique_ptr<TDBXCommand> CreateCommand();

    // Closes every command still bound, sends the disconnect message unless the connection is
    // broken (errors ignored) and closes the socket. Later calls fail with "Operation failed.
    // Connection was closed".
    void Close() noexcept;
    // Open from a successful connect until Close, broken or not.
    bool IsOpen() const { return open_; }
    bool IsBroken() const { return broken_ != nullptr; }

    // Expires when this object is destroyed: borrowers that may outlive it, such as proxies,
    // look here before they touch it.
    std::weak_ptr<const void> Lifetime() const { return lifetime_; }

    std::uint32_t ConnectionHandle() const { return connectionHandle_; }
    const std::string& ProductName() const { return productName_; }
    std::size_t BufferSize() const { return channel_->BufferSize(); }

    // One request and the body of its reply. Throws on a closed connection, on transport
    // failures, and with the failure that broke it on a broken one.
    wire::SharedBytes Exchange(const wire::Request& request);

    // Exchange, then decode the reply with `decode`; an error reply is raised as the server's
    // error and an undecodable one as a TDBXError.
    template <typename T>
    T Call(const wire::Request& request, wire::ReplyOr<T> (*decode)(const wire::SharedBytes&));

  private:
    friend class TDBXCommand;
    void unregister(TDBXCommand* command) { commands_.erase(command); }

    std::unique_ptr<TcpChannel> channel_;
    bool open_ = false;
    std::exception_ptr broken_;
    std::uint32_t connectionHandle_ = 0;
    std::string productName_;
    std::uint32_t nextCommandHandle_ = 1;
    std::set<TDBXCommand*> commands_;
    std::shared_ptr<const void> lifetime_ = std::make_shared<char>();
};

[[noreturn]] void throwServerError(const wire::ErrorReply& error);
[[noreturn]] void throwInvalidAnswer(const wire::DecodeError& error);

template <typename T>
T TDBXConnection::Call(const wire::Request& request,
                       wire::ReplyOr<T> (*decode)(const wire::SharedBytes&)) {
    const wire::SharedBytes body = Exchange(request);
    wire::ReplyOr<T> reply;
    try {
        reply = decode(body);
    } catch (const wire::DecodeError& e) {
        throwInvalidAnswer(e);
    }
    if (auto* error = std::get_if<wire::ErrorReply>(&reply)) throwServerError(*error);
    return std::get<T>(std::move(reply));
}

// The message of every use of a closed connection or of a command on one.
inline constexpr const char* kConnectionClosedMessage = "Operation failed.  Connection was closed";

}  // namespace dbx
