/*
 * Answers the decoded requests of one connection in order. A connect must come first, and it is
 * refused if it asks for transport filters. prepare maps "Class.Method" text to a registered
 * method under a new handle. execute runs that method on the request's values and sends back only
 * those whose parameters come back. close forgets a handle. The handles and the call state belong
 * to the dispatcher, so each connection has its own. isQuick lets the connection answer some
 * requests without the worker pool.
 */
#include "server/dispatcher.h"

#include <new>

#include <nlohmann/json.hpp>

#include "server/log.h"
#include "server/names.h"

namespace server {

namespace {

using wire::ErrorCode;
using wire::ErrorReply;

ErrorReply error(ErrorCode code, std::string message) {
    return ErrorReply{static_cast<std::int32_t>(code), std::move(message)};
}

// What a Filters value holds, read without building it: validity, whether it is an object,
// and the object's first name. Memory stays with the nesting depth, whatever the value's size.
class FiltersShape : public nlohmann::json::json_sax_t {
  public:
    bool isObject = false;
    bool empty = true;
    std::string firstKey;

    // Scalars and strings are accepted without being kept, so parsing holds only the depth, the
    // flags and the first key.
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        // isObject is set only for a top-level object; a top-level array or scalar leaves it
        // false.
        if (depth_ == 0) isObject = true;
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        // Only the first key at depth 1 is recorded. Example: {"a":{"b":1}} gives firstKey "a"; {}
        // leaves empty true and is accepted.
        if (depth_ == 1 && empty) {
            empty = false;
            firstKey = log::excerpt(name);
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    // Returning false stops sax_parse, which then returns false, and the value is reported as not
    // valid JSON.
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
        return false;
    }

  private:
    bool value() { return true; }
    int depth_ = 0;
};

// Why the transport filters asked for cannot be used, or nothing when none are asked for.
std::optional<std::string> filterProblem(const wire::ConnectionParams& params) {
    for (const auto& [name, value] : params) {
        // Parameter names are case-insensitive to the clients that send them.
        if (!SameName(name, "Filters") || value.empty()) continue;
        FiltersShape shape;
        if (!nlohmann::json::sax_parse(value, &shape)) {
            return "The Filters parameter is not valid JSON: " + log::excerpt(value);
        }
        if (!shape.isObject) {
            return "The Filters parameter must be a JSON object: " + log::excerpt(value);
        }
        // A valid object with any key is refused, so only an empty object passes.
        if (!shape.empty) return "Transport filter '" + shape.firstKey + "' is not supported";
    }
    return std::nullopt;
}

std::string describeInputs(const Method& method, const std::vector<wire::Value>& values) {
    std::string out = method.qualifiedName() + "(";
    bool first = true;
    // Value i is paired with parameter i, stopping at the shorter list, and only inputs are
    // printed.
    for (std::size_t i = 0; i < values.size() && i < method.params.size(); ++i) {
        if (!method.params[i].isInput()) continue;
        if (!first) out += ", ";
        first = false;
        out += method.params[i].name + "=" + wire::describe(values[i]);
    }
    return out + ")";
}

}  // namespace

Dispatcher::Dispatcher(const MethodRegistry& methods, std::uint32_t clientId,
                       std::size_t maxCommands)
    : methods_(methods), clientId_(clientId), maxCommands_(maxCommands) {}

Dispatcher::Response Dispatcher::handle(wire::Request&& request) {
    // Disconnect gets no reply and ends the connection. Connect is passed on even when already
    // connected, and connect itself refuses the second one.
    if (std::holds_alternative<wire::DisconnectRequest>(request)) {
        log::info("client ", clientId_, " disconnected");
        return {std::nullopt, true};
    }
    if (const auto* r = std::get_if<wire::ConnectRequest>(&request)) return {connect(*r)};
    if (!connected_) {
        return {error(ErrorCode::BadRequest, "Not connected: the first request must be connect")};
    }
    if (const auto* r = std::get_if<wire::PrepareRequest>(&request)) return {prepare(*r)};
    if (auto* r = std::get_if<wire::ExecuteRequest>(&request)) return {execute(*r)};
    // Whatever remains is handled as a close.
    return {close(std::get<wire::CloseCommandRequest>(request))};
}

bool Dispatcher::isQuick(const wire::Request& request) const {
    const auto* execute = std::get_if<wire::ExecuteRequest>(&request);
    // Requests other than execute, and any request before connect, are quick. An execute with an
    // unknown handle is also quick, because it fails at the lookup.
    if (execute == nullptr || !connected_) return true;
    const auto found = commands_.find(execute->serverHandle);
    return found == commands_.end() || found->second->quick;
}

Dispatcher::Reply Dispatcher::connect(const wire::ConnectRequest& request) {
    if (connected_) return error(ErrorCode::BadRequest, "Already connected");
    if (const auto problem = filterProblem(request.params)) {
        log::info("client ", clientId_, " connect refused: ", *problem);
        return error(ErrorCode::Failed, *problem);
    }
    // connected_ is set only after the filter check, so a refused connect leaves the client free
    // to try again.
    connected_ = true;
    log::debug("client ", clientId_, " connect");
    return wire::ConnectReply{clientId_, kProductName};
}

Dispatcher::Reply Dispatcher::prepare(const wire::PrepareRequest& request) {
    if (request.commandType != kServerMethodType) {
        return error(ErrorCode::BadRequest, "Command type \"" + log::excerpt(request.commandType) +
                                                "\" is not supported; expected \"" +
                                                kServerMethodType + "\"");
    }
    const std::size_t dot = request.text.find('.');
    // Rejects "Foo", ".Bar" and "Foo.". The text is split at the first dot, so "A.B.C" names class
    // "A" and method "B.C".
    if (dot == std::string::npos || dot == 0 || dot + 1 == request.text.size()) {
        return error(ErrorCode::BadRequest, "Command text \"" + log::excerpt(request.text) +
                                                "\" does not name a Class.Method");
    }
    const std::string_view className = std::string_view(request.text).substr(0, dot);
    const std::string_view methodName = std::string_view(request.text).substr(dot + 1);
    const Method* method = methods_.find(className, methodName);
    if (!method) {
        const std::string message =
            methods_.hasClass(className)
                ? "Server method \"" + log::excerpt(request.text) + "\" not found"
                : "Server class \"" + log::excerpt(className) + "\" not found";
        log::debug("client ", clientId_, " prepare failed: ", message);
        return error(ErrorCode::NotFound, message);
    }
    // The cap is checked after the lookup, so an unknown name is still reported as NotFound when
    // the connection is full.
    if (commands_.size() >= maxCommands_) {
        log::info("client ", clientId_, " prepare refused: ", commands_.size(),
                  " commands prepared, the most a connection may hold");
        return error(ErrorCode::Failed, "Too many prepared commands: this connection holds " +
                                            std::to_string(commands_.size()) +
                                            ", the most the server allows; close one first");
    }
    // Handles only count up, so a closed handle's number is not issued again until the counter
    // wraps.
    const std::uint32_t handle = ++lastHandle_;
    commands_.emplace(handle, method);
    log::debug("client ", clientId_, " prepare ", request.text, " -> command ", handle);
    return wire::PrepareReply{handle, method->params};
}

Dispatcher::Reply Dispatcher::execute(wire::ExecuteRequest& request) {
    const auto found = commands_.find(request.serverHandle);
    if (found == commands_.end()) {
        return error(ErrorCode::NotFound,
                     "No command with handle " + std::to_string(request.serverHandle));
    }
    const Method& method = *found->second;
    std::vector<wire::Value>& values = request.values;
    // The count must match every parameter, inputs and outputs alike, since the method writes its
    // results into the same vector.
    if (values.size() != method.params.size()) {
        return error(ErrorCode::BadRequest, method.qualifiedName() + " takes " +
                                                std::to_string(method.params.size()) +
                                                " values, not " + std::to_string(values.size()));
    }
    // describeInputs is built only when debug logging is on, because it formats every input value.
    if (log::enabled(log::Level::Debug)) {
        log::debug("client ", clientId_, " execute ", describeInputs(method, values));
    }
    try {
        CallContext call{method, clientId_, state_};
        method.body(call, values);
    } catch (const std::bad_alloc&) {
        log::warning("client ", clientId_, " execute ", method.qualifiedName(),
                     " failed: out of memory");
        return error(ErrorCode::Failed,
                     "Out of memory: the server could not complete " + method.qualifiedName());
    } catch (const MethodAbort& e) {
        log::info("client ", clientId_, " execute ", method.qualifiedName(), " aborted");
        return error(ErrorCode::Aborted, log::bounded(e.what()));
    } catch (const std::exception& e) {
        const std::string message = log::bounded(e.what());
        log::info("client ", clientId_, " execute ", method.qualifiedName(), " failed: ", message);
        return error(ErrorCode::Failed, message);
    }
    // Values that do not come back are set to null rather than removed, so each remaining value
    // keeps its position.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!method.params[i].comesBack()) values[i] = wire::Value::null();
    }
    return wire::ExecuteReply{std::move(values)};
}

Dispatcher::Reply Dispatcher::close(const wire::CloseCommandRequest& request) {
    // erase returns how many entries went, so an unknown handle gets NotFound and a known one gets
    // an AckReply.
    if (commands_.erase(request.serverHandle) == 0) {
        return error(ErrorCode::NotFound,
                     "No command with handle " + std::to_string(request.serverHandle));
    }
    log::debug("client ", clientId_, " close command ", request.serverHandle);
    return wire::AckReply{};
}

}  // namespace server
