/*
 * Decodes a MessagePack body into Values. unpackBounded first walks the body with ClaimCheck,
 * which builds nothing, then unpacks it under limits with strings and bins referenced in place, so
 * the object tree points into the body. The as* helpers turn objects into C++ types or throw
 * DecodeError, and unpackValue maps [kind, payload...] arrays onto Value, slicing texts and bytes
 * out of the body so they share its allocation.
 */
#include "wire/value_codec.h"

#include <algorithm>
#include <limits>

namespace wire {

namespace {

// Strings and bins are referenced in place: the frame already holds them, and a large text
// or picture must not be copied on its way through.
bool referenceInPlace(msgpack::type::object_type type, std::size_t, void*) {
    // Returning true for STR and BIN makes the unpacker point into the buffer instead of copying
    // into its zone.
    return type == msgpack::type::STR || type == msgpack::type::BIN;
}

// Allows two containers per value level, as an Array value spends ([11, [elements]]), plus a
// margin of eight.
constexpr std::size_t kMaxNesting = 2 * kMaxValueDepth + 8;

// A walk over the document that builds nothing. The unpacker allocates each array as soon as
// it meets its header, by the count the header claims; within one body, every claimed element
// takes at least one byte of its own, so the claims of an honest document add up to no more
// than its size. Checking that first keeps a few bytes of headers from allocating gigabytes.
class ClaimCheck : public msgpack::null_visitor {
  public:
    explicit ClaimCheck(std::size_t budget) : budget_(budget) {}

    // Each array takes one budget unit per claimed element before the walk descends into it.
    bool start_array(std::uint32_t n) { return claim(n) && enter(); }
    bool end_array() { return leave(); }
    // A map claims two elements per entry, a key and a value.
    bool start_map(std::uint32_t n) { return claim(2 * std::size_t{n}) && enter(); }
    bool end_map() { return leave(); }
    void parse_error(std::size_t, std::size_t) { problem_ = "parse error"; }
    void insufficient_bytes(std::size_t, std::size_t) { problem_ = "insufficient bytes"; }

    const char* problem() const { return problem_; }

  private:
    // The budget starts at the body size and shrinks with every claim, so the claims of all
    // containers together are bounded: a 10-byte body may claim at most 10 elements in total.
    bool claim(std::size_t n) {
        if (n > budget_) {
            problem_ = "counts claim more elements than the message holds";
            return false;
        }
        budget_ -= n;
        return true;
    }
    bool enter() {
        if (++depth_ <= kMaxNesting) return true;
        problem_ = "nested too deeply";
        return false;
    }
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t budget_;
    std::size_t depth_ = 0;
    const char* problem_ = "malformed";
};

}  // namespace

msgpack::object_handle unpackBounded(const SharedBytes& body) {
    // Every element takes at least one byte, so no honest count exceeds the body's size; the
    // unpacker allocates arrays by their claimed count, so the claim is capped first.
    const std::size_t maxElements = std::min<std::size_t>(body.size(), 1u << 24);
    // Arguments in order: array elements, map entries (4096), string and bin lengths (each up to
    // the body size), ext length 0 and nesting depth.
    const msgpack::unpack_limit limit(maxElements, 4096, body.size(), body.size(), 0, kMaxNesting);
    std::size_t offset = 0;
    try {
        ClaimCheck check(body.size());
        // The first pass only validates, so oversized claims, a parse error or truncation are
        // rejected before the unpacker allocates anything.
        if (!msgpack::parse(body.data(), body.size(), offset, check)) {
            throw DecodeError(std::string("malformed MessagePack: ") + check.problem());
        }
        // The parse advanced offset, so it is reset for the real unpack.
        offset = 0;
        msgpack::object_handle oh =
            msgpack::unpack(body.data(), body.size(), offset, referenceInPlace, nullptr, limit);
        // One body holds exactly one message; leftover bytes are rejected rather than ignored.
        if (offset != body.size()) throw DecodeError("trailing bytes after the message");
        return oh;
    } catch (const DecodeError&) {
        // Caught first so a DecodeError reaches the caller as it is, not rewrapped by the handler
        // below.
        throw;
    } catch (const std::exception& e) {
        // Any other library exception, such as an exceeded unpack limit, becomes a DecodeError.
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
        // Values above INT64_MAX, such as 2^63, cannot be represented and are refused.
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
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max()) {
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
    // An empty bin gives an empty SharedBytes with no owner instead of a zero-length slice.
    if (n == 0) return {};
    if (p < body.data() || p + n > body.data() + body.size()) {
        // Not in place (cannot happen with unpackBounded); copy rather than dangle.
        return SharedBytes::copyOf(std::string_view(p, n));
    }
    // The slice shares the body's owner, so the bytes stay alive after this body handle is
    // dropped.
    return body.slice(static_cast<std::size_t>(p - body.data()), n);
}

Value unpackValue(const msgpack::object& o, const SharedBytes& body, int depth) {
    if (depth > kMaxValueDepth) throw DecodeError("value nested too deeply");
    const std::uint32_t n = arraySize(o);
    if (n == 0) throw DecodeError("value without a kind");
    const std::int64_t rawKind = asInteger(arrayAt(o, 0));
    // Kinds 0 through 11 are accepted; the range is checked before the cast so no value outside
    // the enumerators is created.
    if (rawKind < 0 || rawKind > static_cast<std::int64_t>(ValueKind::Array)) {
        throw DecodeError("unknown value kind " + std::to_string(rawKind));
    }
    const auto kind = static_cast<ValueKind>(rawKind);
    // Each kind has a fixed array length, kind included: [4, 1.5] is a Double, while [4] is
    // rejected.
    auto expect = [&](std::uint32_t count) {
        if (n != count) {
            throw DecodeError(std::string("malformed ") + toString(kind) + " value");
        }
    };
    switch (kind) {
        case ValueKind::Null:
            expect(1);
            return Value::null();
        case ValueKind::Empty:
            expect(1);
            return Value::empty();
        case ValueKind::Boolean:
            expect(2);
            return Value::boolean(asBool(arrayAt(o, 1)));
        case ValueKind::Int32:
            expect(2);
            return Value::int32(asInt32(arrayAt(o, 1)));
        case ValueKind::Int64:
            expect(2);
            return Value::int64(asInteger(arrayAt(o, 1)));
        case ValueKind::Double: {
            expect(2);
            const msgpack::object& d = arrayAt(o, 1);
            if (d.type != msgpack::type::FLOAT64 && d.type != msgpack::type::FLOAT32) {
                throw DecodeError("expected a double");
            }
            // msgpack-c widens FLOAT32 into via.f64, so both widths are read from there.
            return Value::real(d.via.f64);
        }
        case ValueKind::Text: {
            expect(2);
            SharedBytes units = asBin(arrayAt(o, 1), body);
            // UTF-16 needs whole two-byte units, so a 3-byte text is refused.
            if (units.size() % 2 != 0) throw DecodeError("text of an odd byte length");
            return Value::textUnits(std::move(units));
        }
        case ValueKind::Bytes:
            expect(2);
            return Value::bytes(asBin(arrayAt(o, 1), body));
        case ValueKind::Json:
            expect(2);
            return Value::json(asString(arrayAt(o, 1)));
        case ValueKind::Table: {
            // A table is [8, name, columns, rows]; each column is [name, kind] and each row holds
            // one encoded value per column.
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
                // Checking the cell count against the columns keeps the Table rule of one value
                // per column.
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
        case ValueKind::Variant:
            expect(2);
            // Inner values recurse with depth + 1, so a chain of variants is cut off by the
            // kMaxValueDepth check.
            return Value::variant(unpackValue(arrayAt(o, 1), body, depth + 1));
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
