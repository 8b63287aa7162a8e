#pragma once
// The protocol as one client sees it: what each request does and what it is answered.
//
// - connect comes first; any other request before it is answered with a BadRequest error.
//   Connection parameters are read for "Filters" only: absent, empty or "{}" means none, and
//   naming any filter fails the connect, since this server has none.
// - Whatever a client sent comes back in an error reply, and goes into the log, as a bounded
//   excerpt (log::excerpt).
// - prepare takes the command type "DataSnap.ServerMethod" and the text "Class.Method", and
//   answers a new server handle with the method's parameters. An unknown class or method is
//   NotFound; the connection stays usable. A connection holds at most `maxCommands` prepared
//   commands at once: past that, prepare fails until one is closed.
// - execute runs a prepared method with exactly one value per parameter and answers one value
//   per parameter: in-out, output and return values filled, inputs Null.
// - close drops a server handle; disconnect ends the connection without an answer.
//
// Handles belong to the one connection that made them. Not thread-safe: a connection hands its
// requests in one at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <variant>

#include "server/method_registry.h"
#include "wire/protocol.h"
#include "wire/server_class.h"

namespace server {

class Dispatcher {
  public:
    using Reply = std::variant<wire::ErrorReply, wire::ConnectReply, wire::PrepareReply,
                               wire::ExecuteReply, wire::AckReply>;

    struct Response {
        std::optional<Reply> reply;  // none after disconnect
        bool endConnection = false;
    };

    static constexpr const char* kProductName = "Tovimar DataSnap Server";
    static constexpr const char* kServerMethodType = wire::kServerMethodCommandType;

    // `clientId` is unique among the server's connections and doubles as the connection handle.
    Dispatcher(const MethodRegistry& methods, std::uint32_t clientId, std::size_t maxCommands);

    bool connected() const { return connected_; }

    // Whether handling `request` takes no storage and time in proportion to its size alone:
    // anything but the execution of a method that is not quick (Method::quick).
    bool isQuick(const wire::Request& request) const;

    // Never throws for anything a client sends: failures become error replies. The reply may
    // share the request's contents.
    Response handle(wire::Request&& request);

  private:
    Reply connect(const wire::ConnectRequest& request);
    Reply prepare(const wire::PrepareRequest& request);
    Reply execute(wire::ExecuteRequest& request);
    Reply close(const wire::CloseCommandRequest& request);

    const MethodRegistry& methods_;
    const std::uint32_t clientId_;
    const std::size_t maxCommands_;
    bool connected_ = false;
    std::uint32_t lastHandle_ = 0;
    std::unordered_map<std::uint32_t, const Method*> commands_;
    ConnectionState state_;
};

}  // namespace server
