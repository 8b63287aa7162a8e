#include "wire/value_codec.h"

#include <algorithm>
#include <limits>

namespace wire {

namespace {

// Strings and bins are referenced in place: the frame already holds them, and a large text
// or picture must not be copied on its way through.
bool referenceInPlace(msgpack::type::object_type type, std::size_t, void*) {
    return type == msgpack::type::STR || type == msgpack::type::BIN;
}

}  // namespace

msgpack::object_handle unpackBounded(const SharedBytes& body) {
    // Every element takes at least one byte, so no honest count exceeds the body's size; the
    // unpacker allocates arrays by their claimed count, so the claim is capped first.
    const std::size_t maxElements = std::min<std::size_t>(body.size(), 1u << 24);
    const msgpack::unpack_limit limit(maxElements, 4096, body.size(), body.size(), 0,
                                      2 * kMaxValueDepth + 8);
    std::size_t offset = 0;
    try {
        msgpack::object_handle oh =
            msgpack::unpack(body.data(), body.size(), offset, referenceInPlace, nullptr, limit);
        if (offset != body.size()) throw DecodeError("trailing bytes after the message");
        return oh;
    } catch (const DecodeError&) {
        throw;
    } catch (const std::exception& e) {
        throw DecodeError(std::string("malformed MessagePack: ") + e.what());
    }
}

std::uint32_t arraySize(const msgpack::object& o) {
    if (o.type != msgpack::type::ARRAY) throw DecodeError("expected an array");
    return o.via.array.size;
}

const msgpack::object& arrayAt(const msgpack::object& array, std::uint32_t index) {
    if (index >= arraySize(array)) throw DecodeError("array too short");
    return array.via.array.ptr[index];
}

std::int64_t asInteger(const msgpack::object& o) {
    if (o.type == msgpack::type::POSITIVE_INTEGER) {
        if (o.via.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw DecodeError("integer out of range");
        }
        return static_cast<std::int64_t>(o.via.u64);
    }
    if (o.type == msgpack::type::NEGATIVE_INTEGER) return o.via.i64;
    throw DecodeError("expected an integer");
}

std::uint32_t asUint32(const msgpack::object& o) {
    const std::int64_t v = asInteger(o);
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
        throw DecodeError("integer out of range");
    }
    return static_cast<std::uint32_t>(v);
}

std::int32_t asInt32(const msgpack::object& o) {
    const std::int64_t v = asInteger(o);
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        throw DecodeError("integer out of range");
    }
    return static_cast<std::int32_t>(v);
}

bool asBool(const msgpack::object& o) {
    if (o.type != msgpack::type::BOOLEAN) throw DecodeError("expected a boolean");
    return o.via.boolean;
}

std::string asString(const msgpack::object& o) {
    if (o.type != msgpack::type::STR) throw DecodeError("expected a string");
    return std::string(o.via.str.ptr, o.via.str.size);
}

SharedBytes asBin(const msgpack::object& o, const SharedBytes& body) {
    if (o.type != msgpack::type::BIN) throw DecodeError("expected binary data");
    const char* p = o.via.bin.ptr;
    const std::size_t n = o.via.bin.size;
    if (n == 0) return {};
    if (p < body.data() || p + n > body.data() + body.size()) {
        // Not in place (cannot happen with unpackBounded); copy rather than dangle.
        return SharedBytes::copyOf(std::string_view(p, n));
    }
    return body.slice(static_cast<std::size_t>(p - body.data()), n);
}

Value unpackValue(const msgpack::object& o, const SharedBytes& body, int depth) {
    if (depth > kMaxValueDepth) throw DecodeError("value nested too deeply");
    const std::uint32_t n = arraySize(o);
    if (n == 0) throw DecodeError("value without a kind");
    const std::int64_t rawKind = asInteger(arrayAt(o, 0));
    if (rawKind < 0 || rawKind > static_cast<std::int64_t>(ValueKind::Array)) {
        throw DecodeError("unknown value kind " + std::to_string(rawKind));
    }
    const auto kind = static_cast<ValueKind>(rawKind);
    auto expect = [&](std::uint32_t count) {
        if (n != count) {
            throw DecodeError(std::string("malformed ") + toString(kind) + " value");
        }
    };
    switch (kind) {
        case ValueKind::Null: expect(1); return Value::null();
        case ValueKind::Empty: expect(1); return Value::empty();
        case ValueKind::Boolean: expect(2); return Value::boolean(asBool(arrayAt(o, 1)));
        case ValueKind::Int32: expect(2); return Value::int32(asInt32(arrayAt(o, 1)));
        case ValueKind::Int64: expect(2); return Value::int64(asInteger(arrayAt(o, 1)));
        case ValueKind::Double: {
            expect(2);
            const msgpack::object& d = arrayAt(o, 1);
            if (d.type != msgpack::type::FLOAT64 && d.type != msgpack::type::FLOAT32) {
                throw DecodeError("expected a double");
            }
            return Value::real(d.via.f64);
        }
        case ValueKind::Text: {
            expect(2);
            SharedBytes units = asBin(arrayAt(o, 1), body);
            if (units.size() % 2 != 0) throw DecodeError("text of an odd byte length");
            return Value::textUnits(std::move(units));
        }
        case ValueKind::Bytes: expect(2); return Value::bytes(asBin(arrayAt(o, 1), body));
        case ValueKind::Json: expect(2); return Value::json(asString(arrayAt(o, 1)));
        case ValueKind::Table: {
            expect(4);
            Table t;
            t.name = asString(arrayAt(o, 1));
            const msgpack::object& cols = arrayAt(o, 2);
            for (std::uint32_t i = 0; i < arraySize(cols); ++i) {
                const msgpack::object& c = arrayAt(cols, i);
                if (arraySize(c) != 2) throw DecodeError("malformed table column");
                const std::int64_t k = asInteger(arrayAt(c, 1));
                if (k < 0 || k > static_cast<std::int64_t>(ValueKind::Array)) {
                    throw DecodeError("unknown column kind");
                }
                t.columns.push_back({asString(arrayAt(c, 0)), static_cast<ValueKind>(k)});
            }
            const msgpack::object& rows = arrayAt(o, 3);
            t.rows.reserve(arraySize(rows));
            for (std::uint32_t r = 0; r < arraySize(rows); ++r) {
                const msgpack::object& row = arrayAt(rows, r);
                if (arraySize(row) != t.columns.size()) {
                    throw DecodeError("table row does not match its columns");
                }
                std::vector<Value> cells;
                cells.reserve(t.columns.size());
                for (std::uint32_t c = 0; c < arraySize(row); ++c) {
                    cells.push_back(unpackValue(arrayAt(row, c), body, depth + 1));
                }
                t.rows.push_back(std::move(cells));
            }
            return Value::table(std::move(t));
        }
        case ValueKind::Variant: expect(2); return Value::variant(unpackValue(arrayAt(o, 1), body, depth + 1));
        case ValueKind::Array: {
            expect(2);
            const msgpack::object& elems = arrayAt(o, 1);
            std::vector<Value> out;
            out.reserve(arraySize(elems));
            for (std::uint32_t i = 0; i < arraySize(elems); ++i) {
                out.push_back(unpackValue(arrayAt(elems, i), body, depth + 1));
            }
            return Value::array(std::move(out));
        }
    }
    throw DecodeError("unknown value kind");
}

}  // namespace wire
