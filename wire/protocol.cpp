/*
 * Turns the protocol's requests and replies into MessagePack frames and back, and names its enum
 * values for messages. Each request alternative has an encoder that writes an array whose element
 * count the decoder checks exactly for that op. Every reply decoder goes through decodeReply,
 * which accepts either an OK reply of the expected size or an error reply. Every decoder ends with
 * expectEnd, so trailing bytes fail the whole message.
 */
#include "wire/protocol.h"

#include <cstdint>

#include "wire/msgpack_reader.h"

namespace wire {

// A value outside the enum falls out of the switch and gets "unknown"; CloseCommand is named
// "close", as the protocol header lists it.
const char* toString(Op op) {
    switch (op) {
        case Op::Connect:
            return "connect";
        case Op::Prepare:
            return "prepare";
        case Op::Execute:
            return "execute";
        case Op::CloseCommand:
            return "close";
        case Op::Disconnect:
            return "disconnect";
    }
    return "unknown";
}

const char* toString(DataType type) {
    switch (type) {
        case DataType::Unknown:
            return "unknown";
        case DataType::WideString:
            return "widestring";
        case DataType::Int32:
            return "int32";
        case DataType::Int64:
            return "int64";
        case DataType::Double:
            return "double";
        case DataType::Boolean:
            return "boolean";
        // BinaryBlob is reported as "stream".
        case DataType::BinaryBlob:
            return "stream";
        case DataType::Json:
            return "json";
        case DataType::Table:
            return "table";
        case DataType::Variant:
            return "variant";
    }
    return "unknown";
}

const char* toString(ParamDirection direction) {
    switch (direction) {
        case ParamDirection::Input:
            return "in";
        case ParamDirection::Output:
            return "out";
        case ParamDirection::InOut:
            return "in/out";
        case ParamDirection::ReturnValue:
            return "return";
    }
    return "unknown";
}

namespace {

// The first element of every reply: 0 for success, 1 for an error reply of code and message.
constexpr std::uint8_t kOk = 0;
constexpr std::uint8_t kError = 1;

// Constexpr, so decodeRequest can use an Op's wire byte as a case label.
template <typename T>
constexpr std::uint8_t op(T o) {
    return static_cast<std::uint8_t>(o);
}

// One call operator per Request alternative, chosen by std::visit in encode(). Each array header's
// count must match the elements it packs and the count decodeRequest expects for that op.
struct RequestEncoder {
    OutgoingFrame& f;

    void operator()(const ConnectRequest& r) const {
        auto pk = f.packer();
        pk.pack_array(2);
        pk.pack(op(Op::Connect));
        pk.pack_array(static_cast<std::uint32_t>(r.params.size()));
        for (const auto& [name, value] : r.params) {
            pk.pack_array(2);
            pk.pack(name);
            // Connection parameter values are plain strings, not codec values; decodeRequest reads
            // them back with readString.
            pk.pack(value);
        }
    }
    void operator()(const PrepareRequest& r) const {
        auto pk = f.packer();
        pk.pack_array(4);
        pk.pack(op(Op::Prepare));
        pk.pack(r.clientHandle);
        pk.pack(r.commandType);
        pk.pack(r.text);
    }
    void operator()(const ExecuteRequest& r) const {
        auto pk = f.packer();
        pk.pack_array(3);
        pk.pack(op(Op::Execute));
        pk.pack(r.serverHandle);
        pk.pack_array(static_cast<std::uint32_t>(r.values.size()));
        for (const Value& v : r.values) packValue(pk, v);
    }
    void operator()(const CloseCommandRequest& r) const {
        auto pk = f.packer();
        pk.pack_array(2);
        pk.pack(op(Op::CloseCommand));
        pk.pack(r.serverHandle);
    }
    void operator()(const DisconnectRequest&) const {
        auto pk = f.packer();
        pk.pack_array(1);
        pk.pack(op(Op::Disconnect));
    }
};

// The range makes the cast to uint32 lossless; an integer outside it is refused.
std::uint32_t readHandle(MsgpackReader& r) {
    return static_cast<std::uint32_t>(r.readInt(0, UINT32_MAX, "handle"));
}

std::int32_t readInt32(MsgpackReader& r, const char* what) {
    return static_cast<std::int32_t>(r.readInt(INT32_MIN, INT32_MAX, what));
}

// Shared by every decoder: a body with bytes after its one top-level array is malformed.
void expectEnd(const MsgpackReader& r) {
    if (!r.atEnd()) throw DecodeError("trailing bytes after the message");
}

// The claimed count is checked against the bytes left before reserve(), since each value needs at
// least kMinValueBytes. A forged huge count therefore fails instead of allocating. Dividing the
// remaining bytes, rather than multiplying n, cannot overflow.
std::vector<Value> readValues(MsgpackReader& r) {
    const std::uint32_t n = r.readArray();
    if (n > r.remaining() / kMinValueBytes) {
        throw DecodeError("message claims more values than it holds");
    }
    std::vector<Value> values;
    values.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) values.push_back(readValue(r));
    return values;
}

// A reply: its status, then an error's code and message, or the `size` - 1 further elements
// of an OK reply, which `build` reads.
template <typename T, typename Build>
ReplyOr<T> decodeReply(const SharedBytes& body, std::uint32_t size, Build build) {
    MsgpackReader r(body);
    const std::uint32_t n = r.readArray();
    if (n == 0) throw DecodeError("malformed reply");
    // The status is read before the count is checked, because an error reply always has 3 elements
    // whatever T is. An ack decoder expecting size 1 still returns an ErrorReply for [1, 4, "x"].
    const std::int64_t status = r.readInt();
    if (status == kError) {
        if (n != 3) throw DecodeError("malformed error reply");
        ErrorReply error;
        error.code = readInt32(r, "error code");
        error.message = r.readString();
        expectEnd(r);
        return error;
    }
    // Any status other than 0 or 1 is refused rather than read as success.
    if (status != kOk) throw DecodeError("unknown reply status");
    // An OK reply must have exactly `size` elements, the status included; build reads the rest.
    if (n != size) throw DecodeError("malformed reply");
    T reply = build(r);
    expectEnd(r);
    return reply;
}

}  // namespace

OutgoingFrame encode(const Request& request) {
    OutgoingFrame f;
    std::visit(RequestEncoder{f}, request);
    return f;
}

// The error layout decodeReply expects: [1, code, message].
OutgoingFrame encode(const ErrorReply& reply) {
    OutgoingFrame f;
    auto pk = f.packer();
    pk.pack_array(3);
    pk.pack(kError);
    pk.pack(reply.code);
    pk.pack(reply.message);
    return f;
}

OutgoingFrame encode(const ConnectReply& reply) {
    OutgoingFrame f;
    auto pk = f.packer();
    pk.pack_array(3);
    pk.pack(kOk);
    pk.pack(reply.connectionHandle);
    pk.pack(reply.product);
    return f;
}

OutgoingFrame encode(const PrepareReply& reply) {
    OutgoingFrame f;
    auto pk = f.packer();
    pk.pack_array(3);
    pk.pack(kOk);
    pk.pack(reply.serverHandle);
    // Each description is packed as 8 elements in the order decodePrepareReply reads and
    // range-checks them.
    pk.pack_array(static_cast<std::uint32_t>(reply.params.size()));
    for (const ParamDescriptor& p : reply.params) {
        pk.pack_array(8);
        pk.pack(static_cast<std::uint8_t>(p.dataType));
        pk.pack(p.subType);
        pk.pack(static_cast<std::uint8_t>(p.direction));
        pk.pack(p.precision);
        pk.pack(p.scale);
        pk.pack(p.name);
        pk.pack(p.position);
        pk.pack(p.size);
    }
    return f;
}

OutgoingFrame encode(const ExecuteReply& reply) {
    OutgoingFrame f;
    auto pk = f.packer();
    pk.pack_array(2);
    pk.pack(kOk);
    pk.pack_array(static_cast<std::uint32_t>(reply.values.size()));
    for (const Value& v : reply.values) packValue(pk, v);
    return f;
}

OutgoingFrame encode(const AckReply&) {
    OutgoingFrame f;
    auto pk = f.packer();
    pk.pack_array(1);
    pk.pack(kOk);
    return f;
}

Request decodeRequest(const SharedBytes& body, std::size_t maxElements) {
    // maxElements goes to the reader, which bounds the elements of all arrays together, so a
    // request's decoded size stays within kDecodedBytesPerElement per element.
    MsgpackReader r(body, maxElements);
    const std::uint32_t n = r.readArray();
    if (n == 0) throw DecodeError("malformed request");
    // The op is read before the count is checked, since each op has its own element count;
    // expect() compares n against it.
    const std::int64_t rawOp = r.readInt();
    auto expect = [&](std::uint32_t count) {
        if (n != count) throw DecodeError("malformed request");
    };
    Request request;
    switch (rawOp) {
        case op(Op::Connect): {
            expect(2);
            ConnectRequest c;
            const std::uint32_t params = r.readArray();
            // Nothing is reserved: the vector grows only with the parameters actually read, so a
            // large claimed count allocates nothing up front.
            for (std::uint32_t i = 0; i < params; ++i) {
                r.expectArray(2, "connection parameter");
                // The name is read into a local first. Function arguments are evaluated in
                // unspecified order, so reading both strings inside emplace_back could swap name
                // and value.
                std::string name = r.readString();
                c.params.emplace_back(std::move(name), r.readString());
            }
            request = std::move(c);
            break;
        }
        case op(Op::Prepare): {
            expect(4);
            PrepareRequest p;
            p.clientHandle = readHandle(r);
            p.commandType = r.readString();
            p.text = r.readString();
            request = std::move(p);
            break;
        }
        case op(Op::Execute): {
            expect(3);
            ExecuteRequest e;
            e.serverHandle = readHandle(r);
            e.values = readValues(r);
            request = std::move(e);
            break;
        }
        case op(Op::CloseCommand):
            expect(2);
            request = CloseCommandRequest{readHandle(r)};
            break;
        case op(Op::Disconnect):
            expect(1);
            request = DisconnectRequest{};
            break;
        // Any other op number, including 0 or a negative one, fails with that number in the
        // message.
        default:
            throw DecodeError("unknown request " + std::to_string(rawOp));
    }
    expectEnd(r);
    return request;
}

ReplyOr<ConnectReply> decodeConnectReply(const SharedBytes& body) {
    // A connected reply is [0, handle, product]: 3 elements.
    return decodeReply<ConnectReply>(body, 3, [](MsgpackReader& r) {
        ConnectReply reply;
        reply.connectionHandle = readHandle(r);
        reply.product = r.readString();
        return reply;
    });
}

ReplyOr<PrepareReply> decodePrepareReply(const SharedBytes& body) {
    return decodeReply<PrepareReply>(body, 3, [](MsgpackReader& r) {
        PrepareReply reply;
        reply.serverHandle = readHandle(r);
        const std::uint32_t params = r.readArray();
        for (std::uint32_t i = 0; i < params; ++i) {
            r.expectArray(8, "parameter description");
            ParamDescriptor d;
            // Ranges 0..Variant and 1..ReturnValue keep both casts on declared enumerators; a
            // sub-type beyond 255 is refused before its cast.
            d.dataType = static_cast<DataType>(
                r.readInt(0, static_cast<std::int64_t>(DataType::Variant), "parameter data type"));
            d.subType = static_cast<std::uint8_t>(r.readInt(0, 255, "parameter sub-type"));
            d.direction = static_cast<ParamDirection>(r.readInt(
                1, static_cast<std::int64_t>(ParamDirection::ReturnValue), "parameter direction"));
            d.precision = readInt32(r, "parameter precision");
            d.scale = readInt32(r, "parameter scale");
            d.name = r.readString();
            d.position = readInt32(r, "parameter position");
            // Size takes any int64, unchecked.
            d.size = r.readInt();
            reply.params.push_back(std::move(d));
        }
        return reply;
    });
}

ReplyOr<ExecuteReply> decodeExecuteReply(const SharedBytes& body) {
    // Executed is [0, [value...]]; readValues applies the same count-against-bytes check as
    // requests.
    return decodeReply<ExecuteReply>(body, 2,
                                     [](MsgpackReader& r) { return ExecuteReply{readValues(r)}; });
}

ReplyOr<AckReply> decodeAckReply(const SharedBytes& body) {
    // An ack is [0] alone, so build reads nothing.
    return decodeReply<AckReply>(body, 1, [](MsgpackReader&) { return AckReply{}; });
}

}  // namespace wire
