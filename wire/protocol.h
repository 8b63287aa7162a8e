#pragma once
// The messages of our DataSnap protocol. Each travels in one frame (wire/frame.h).
//
//   request    := [op:uint8, ...]
//     connect    [1, [[name:str, value:str]...]]             -> connected | error
//     prepare    [2, client_handle:uint32, type:str, text:str] -> prepared  | error
//     execute    [3, server_handle:uint32, [value...]]       -> executed  | error
//     close      [4, server_handle:uint32]                   -> ack       | error
//     disconnect [5]                                          (no answer; the server closes)
//
//   reply      := [0, ...] on success | [1, code:int32, message:str]
//     connected  [0, connection_handle:uint32, product:str]
//     prepared   [0, server_handle:uint32, [param...]]
//                  param := [data_type:uint8, sub_type:uint8, direction:uint8, precision:int32,
//                            scale:int32, name:str, position:int32, size:int64]
//     executed   [0, [value...]]   one value per declared parameter, Null where none comes back
//     ack        [0]
//
// Values: wire/value_codec.h. Execute sends one value per parameter in declared order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "wire/frame.h"
#include "wire/param_types.h"
#include "wire/shared_bytes.h"
#include "wire/value.h"
#include "wire/value_codec.h"

namespace wire {

enum class Op : std::uint8_t {
    Connect = 1,
    Prepare = 2,
    Execute = 3,
    CloseCommand = 4,
    Disconnect = 5,
};

// Error codes of an error reply.
enum class ErrorCode : std::int32_t {
    Failed = 1,      // the method or the server failed; the message says why
    NotFound = 2,    // unknown server class, method or handle
    BadRequest = 3,  // the request breaks the protocol
    Aborted = 4,     // the server method aborted silently
};

using ConnectionParams = std::vector<std::pair<std::string, std::string>>;

struct ConnectRequest {
    ConnectionParams params;
};
struct PrepareRequest {
    std::uint32_t clientHandle = 0;
    std::string commandType;
    std::string text;
};
struct ExecuteRequest {
    std::uint32_t serverHandle = 0;
    std::vector<Value> values;
};
struct CloseCommandRequest {
    std::uint32_t serverHandle = 0;
};
struct DisconnectRequest {};

using Request = std::variant<ConnectRequest, PrepareRequest, ExecuteRequest, CloseCommandRequest,
                             DisconnectRequest>;

struct ErrorReply {
    std::int32_t code = static_cast<std::int32_t>(ErrorCode::Failed);
    std::string message;
};
struct ConnectReply {
    std::uint32_t connectionHandle = 0;
    std::string product;
};
struct PrepareReply {
    std::uint32_t serverHandle = 0;
    std::vector<ParamDescriptor> params;
};
struct ExecuteReply {
    std::vector<Value> values;
};
struct AckReply {};

// Encoding. The frame references large contents of the message: keep the message alive until
// the frame has been written.
OutgoingFrame encode(const Request& request);
OutgoingFrame encode(const ErrorReply& reply);
OutgoingFrame encode(const ConnectReply& reply);
OutgoingFrame encode(const PrepareReply& reply);
OutgoingFrame encode(const ExecuteReply& reply);
OutgoingFrame encode(const AckReply& reply);

// Decoding a frame body. Throws DecodeError on anything malformed, and on a body whose arrays
// together hold more than `maxElements` elements. Contents of the result may share `body`;
// apart from them and the strings it copies (no more than the body's size) a request takes
// no more than kDecodedBytesPerElement for each element it holds.
Request decodeRequest(const SharedBytes& body, std::size_t maxElements = SIZE_MAX);

// An upper bound on what one decoded element of a request occupies: a Value with the block
// of its contents (a variant's inner value, an array's vector, a table, a JSON text's string)
// or a connection parameter's pair of strings, heap overhead included.
constexpr std::size_t kDecodedBytesPerElement = 128;

// A reply is either what the request asked for or an error.
template <typename T>
using ReplyOr = std::variant<T, ErrorReply>;

ReplyOr<ConnectReply> decodeConnectReply(const SharedBytes& body);
ReplyOr<PrepareReply> decodePrepareReply(const SharedBytes& body);
ReplyOr<ExecuteReply> decodeExecuteReply(const SharedBytes& body);
ReplyOr<AckReply> decodeAckReply(const SharedBytes& body);

const char* toString(Op op);

}  // namespace wire
