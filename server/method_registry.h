#pragma once
// The server classes a client can call into, and their methods.
//
// A method declares its parameters in order, the return value last, and has a body that reads
// its input slots and fills its in-out, output and return slots in place:
//
//   values[i] is the value of params[i] as the client sent it: input and in-out slots hold
//   their arguments, output and return slots normally Null. Whatever the body leaves in the
//   slots of inputs is dropped; the reply carries them as Null.
//
// Bodies report failure by throwing MethodError (the caller sees its message) or MethodAbort
// (the caller sees a silent abort). Any other exception is reported like a MethodError.
//
// Thread safety: the registry is filled before the server starts and only read afterwards,
// from any number of connections at once; bodies must be safe to run concurrently.

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "wire/param_types.h"
#include "wire/server_class.h"
#include "wire/value.h"

namespace server {

class MethodError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class MethodAbort : public std::runtime_error {
  public:
    MethodAbort() : std::runtime_error("Operation aborted") {}
};

struct Method;

// What a connection keeps between its calls. It lives as long as the connection, and only one
// call of a connection runs at a time, so bodies use it without locking.
struct ConnectionState {
    // Per provider: the key of the last row it delivered, which its next packet goes on from.
    std::map<std::string, std::int64_t, std::less<>> readPositions;
};

// What a body may know about the call beyond its values.
struct CallContext {
    const Method& method;
    std::uint32_t clientId = 0;
    ConnectionState& connection;
};

using MethodBody = std::function<void(CallContext&, std::vector<wire::Value>& values)>;

struct Method {
    std::string className;
    std::string name;
    std::vector<wire::ParamDescriptor> params;  // positions are the indices
    MethodBody body;
    // The body reads no storage and takes time in proportion to its values alone, so that a
    // small call of it may run on the thread that read it (server/connection.h).
    bool quick = false;

    std::string qualifiedName() const { return className + "." + name; }
};

// A parameter description for `add`; its position is filled in from its place in the list.
wire::ParamDescriptor param(std::string name, wire::DataType type,
                            wire::ParamDirection direction = wire::ParamDirection::Input);
wire::ParamDescriptor returns(wire::DataType type);

class MethodRegistry {
  public:
    // Registers a method, and answers it as registered; the class comes into being with its
    // first method. Throws std::logic_error when the method is registered twice.
    Method& add(std::string className, std::string name, std::vector<wire::ParamDescriptor> params,
                MethodBody body);
    // Registers a method as the catalog (wire/server_class.h) declares it.
    Method& add(std::string className, const wire::MethodSpec& method, MethodBody body);
    // The same, for a method whose body is quick (Method::quick).
    void addQuick(std::string className, const wire::MethodSpec& method, MethodBody body);

    // Gives a registered method another body. Returns false when there is no such method.
    bool replaceBody(std::string_view className, std::string_view name, MethodBody body);

    bool hasClass(std::string_view className) const;
    // The method, or nullptr when the class or the method is unknown. Names match exactly.
    const Method* find(std::string_view className, std::string_view name) const;

  private:
    std::map<std::string, std::map<std::string, Method, std::less<>>, std::less<>> classes_;
};

// Reads an input slot as text: its UTF-16LE units, shared. Null counts as empty text, as a
// client's unassigned string parameter does. Throws MethodError for any other kind.
const wire::SharedBytes& textArgument(const CallContext& call,
                                      const std::vector<wire::Value>& values, std::size_t index);

// Reads an input slot as a 32-bit integer; Null counts as 0, and a 64-bit integer in range is
// taken. Throws MethodError for any other kind.
std::int32_t int32Argument(const CallContext& call, const std::vector<wire::Value>& values,
                           std::size_t index);

}  // namespace server
