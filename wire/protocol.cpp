#include "wire/protocol.h"

namespace wire {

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

constexpr std::uint8_t kOk = 0;
constexpr std::uint8_t kError = 1;

template <typename T>
constexpr std::uint8_t op(T o) {
    return static_cast<std::uint8_t>(o);
}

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

// The top-level array of a reply after its status was found to be OK.
template <typename T, typename Build>
ReplyOr<T> decodeReply(const SharedBytes& body, std::uint32_t expectedSize, Build build) {
    msgpack::object_handle oh = unpackBounded(body);
    const msgpack::object& o = oh.get();
    const std::uint32_t n = arraySize(o);
    const std::int64_t status = asInteger(arrayAt(o, 0));
    if (status == kError) {
        if (n != 3) throw DecodeError("malformed error reply");
        return ErrorReply{asInt32(arrayAt(o, 1)), asString(arrayAt(o, 2))};
    }
    if (status != kOk) throw DecodeError("unknown reply status");
    if (n != expectedSize) throw DecodeError("malformed reply");
    return build(o);
}

}  // namespace

OutgoingFrame encode(const Request& request) {
    OutgoingFrame f;
    std::visit(RequestEncoder{f}, request);
    return f;
}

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

Request decodeRequest(const SharedBytes& body) {
    msgpack::object_handle oh = unpackBounded(body);
    const msgpack::object& o = oh.get();
    const std::uint32_t n = arraySize(o);
    const std::int64_t rawOp = asInteger(arrayAt(o, 0));
    auto expect = [&](std::uint32_t count) {
        if (n != count) throw DecodeError("malformed request");
    };
    switch (rawOp) {
        case op(Op::Connect): {
            expect(2);
            ConnectRequest r;
            const msgpack::object& params = arrayAt(o, 1);
            for (std::uint32_t i = 0; i < arraySize(params); ++i) {
                const msgpack::object& p = arrayAt(params, i);
                if (arraySize(p) != 2) throw DecodeError("malformed connection parameter");
                r.params.emplace_back(asString(arrayAt(p, 0)), asString(arrayAt(p, 1)));
            }
            return r;
        }
        case op(Op::Prepare):
            expect(4);
            return PrepareRequest{asUint32(arrayAt(o, 1)), asString(arrayAt(o, 2)),
                                  asString(arrayAt(o, 3))};
        case op(Op::Execute): {
            expect(3);
            ExecuteRequest r;
            r.serverHandle = asUint32(arrayAt(o, 1));
            const msgpack::object& values = arrayAt(o, 2);
            r.values.reserve(arraySize(values));
            for (std::uint32_t i = 0; i < arraySize(values); ++i) {
                r.values.push_back(unpackValue(arrayAt(values, i), body));
            }
            return r;
        }
        case op(Op::CloseCommand):
            expect(2);
            return CloseCommandRequest{asUint32(arrayAt(o, 1))};
        case op(Op::Disconnect):
            expect(1);
            return DisconnectRequest{};
        default:
            throw DecodeError("unknown request " + std::to_string(rawOp));
    }
}

ReplyOr<ConnectReply> decodeConnectReply(const SharedBytes& body) {
    return decodeReply<ConnectReply>(body, 3, [](const msgpack::object& o) {
        return ConnectReply{asUint32(arrayAt(o, 1)), asString(arrayAt(o, 2))};
    });
}

ReplyOr<PrepareReply> decodePrepareReply(const SharedBytes& body) {
    return decodeReply<PrepareReply>(body, 3, [](const msgpack::object& o) {
        PrepareReply r;
        r.serverHandle = asUint32(arrayAt(o, 1));
        const msgpack::object& params = arrayAt(o, 2);
        for (std::uint32_t i = 0; i < arraySize(params); ++i) {
            const msgpack::object& p = arrayAt(params, i);
            if (arraySize(p) != 8) throw DecodeError("malformed parameter description");
            ParamDescriptor d;
            const std::int64_t type = asInteger(arrayAt(p, 0));
            const std::int64_t dir = asInteger(arrayAt(p, 2));
            if (type < 0 || type > static_cast<std::int64_t>(DataType::Variant)) {
                throw DecodeError("unknown parameter data type");
            }
            if (dir < 1 || dir > static_cast<std::int64_t>(ParamDirection::ReturnValue)) {
                throw DecodeError("unknown parameter direction");
            }
            d.dataType = static_cast<DataType>(type);
            const std::int64_t sub = asInteger(arrayAt(p, 1));
            if (sub < 0 || sub > 255) throw DecodeError("parameter sub-type out of range");
            d.subType = static_cast<std::uint8_t>(sub);
            d.direction = static_cast<ParamDirection>(dir);
            d.precision = asInt32(arrayAt(p, 3));
            d.scale = asInt32(arrayAt(p, 4));
            d.name = asString(arrayAt(p, 5));
            d.position = asInt32(arrayAt(p, 6));
            d.size = asInteger(arrayAt(p, 7));
            r.params.push_back(std::move(d));
        }
        return r;
    });
}

ReplyOr<ExecuteReply> decodeExecuteReply(const SharedBytes& body) {
    return decodeReply<ExecuteReply>(body, 2, [&body](const msgpack::object& o) {
        ExecuteReply r;
        const msgpack::object& values = arrayAt(o, 1);
        r.values.reserve(arraySize(values));
        for (std::uint32_t i = 0; i < arraySize(values); ++i) {
            r.values.push_back(unpackValue(arrayAt(values, i), body));
        }
        return r;
    });
}

ReplyOr<AckReply> decodeAckReply(const SharedBytes& body) {
    return decodeReply<AckReply>(body, 1, [](const msgpack::object&) { return AckReply{}; });
}

}  // namespace wire
