/*
 * Implements the checked reads of MsgpackReader and the value decoder built on them. Every read
 * starts with next(), which refuses to step past the document. Counted or fixed-size payloads go
 * through take(), which checks a length against the bytes left before moving pos_. readArray()
 * also charges each count against two budgets shared by the whole document, so nested headers
 * cannot claim more elements in total than the document has bytes, or more than maxElements
 * allows. readValue() walks the tagged-array form recursively, with nesting capped by
 * kMaxValueDepth.
 */
#include "wire/msgpack_reader.h"

#include <cstring>

#include "wire/coding.h"

namespace wire {

// The bounds check comes before every tag byte, so pos_ only advances past a byte that exists.
unsigned char MsgpackReader::next() {
    if (pos_ >= doc_.size()) throw DecodeError("message ends early");
    return byte(pos_++);
}

std::size_t MsgpackReader::take(std::size_t n) {
    // Compares n with the bytes left instead of computing pos_ + n, so a huge length read from a
    // 4-byte header cannot overflow the sum.
    if (n > doc_.size() - pos_) throw DecodeError("length runs past the end of the message");
    const std::size_t at = pos_;
    pos_ += n;
    return at;
}

template <std::size_t N>
std::uint64_t MsgpackReader::bigEndian() {
    // take(N) checks and advances first, and the bytes are then decoded from the offset it
    // returned; for N = 2, the bytes 0x01 0x00 give 256.
    return getBigEndian<N>(doc_.data() + take(N));
}

void MsgpackReader::readNil() {
    if (next() != 0xC0) throw DecodeError("expected nil");
}

std::uint32_t MsgpackReader::readArray() {
    const unsigned char t = next();
    std::uint64_t n = 0;
    // fixarray tags 0x90 to 0x9F carry counts 0 to 15 in the low nibble, so 0x93 means three
    // elements; 0xDC and 0xDD are followed by 16-bit and 32-bit counts.
    if ((t & 0xF0) == 0x90) {
        n = t & 0x0F;
    } else if (t == 0xDC) {
        n = bigEndian<2>();
    } else if (t == 0xDD) {
        n = bigEndian<4>();
    } else {
        throw DecodeError("expected an array");
    }
    // Each element takes at least one byte: of those left, and of those no other array has
    // claimed.
    if (n > doc_.size() - pos_ || n > claimBudget_) {
        throw DecodeError("array claims more elements than the message holds");
    }
    // With the default SIZE_MAX this check never fires, because n is already bounded by the
    // document size above.
    if (n > elementBudget_) {
        throw DecodeError("message holds more than " + std::to_string(maxElements_) + " elements");
    }
    // Both budgets shrink only here, so the counts read from one reader add up to at most the
    // document size. If the outer array of a 100-byte document claims 90, all nested arrays
    // together may claim only 10 more.
    claimBudget_ -= n;
    elementBudget_ -= n;
    // The cast is lossless because n came from at most a 32-bit field.
    return static_cast<std::uint32_t>(n);
}

void MsgpackReader::expectArray(std::uint32_t count, const char* what) {
    // Reads the full header first, so the count is charged to the budgets even when it does not
    // match.
    if (readArray() != count) throw DecodeError(std::string("malformed ") + what);
}

std::int64_t MsgpackReader::readInt() {
    const unsigned char t = next();
    // Positive fixints 0x00 to 0x7F are the value itself; 0xE0 to 0xFF are negative fixints,
    // reinterpreted as int8, so 0xFF gives -1.
    if (t <= 0x7F) return t;
    if (t >= 0xE0) return static_cast<std::int8_t>(t);
    switch (t) {
        case 0xCC:
            return static_cast<std::int64_t>(bigEndian<1>());
        case 0xCD:
            return static_cast<std::int64_t>(bigEndian<2>());
        case 0xCE:
            return static_cast<std::int64_t>(bigEndian<4>());
        // A uint64 above INT64_MAX has no int64 form, so it is rejected rather than wrapped to a
        // negative number.
        case 0xCF: {
            const std::uint64_t v = bigEndian<8>();
            if (v > static_cast<std::uint64_t>(INT64_MAX))
                throw DecodeError("integer out of range");
            return static_cast<std::int64_t>(v);
        }
        // The signed forms narrow to their own width before widening, which restores the sign:
        // 0xD0 0xFE gives -2.
        case 0xD0:
            return static_cast<std::int8_t>(bigEndian<1>());
        case 0xD1:
            return static_cast<std::int16_t>(bigEndian<2>());
        case 0xD2:
            return static_cast<std::int32_t>(bigEndian<4>());
        case 0xD3:
            return static_cast<std::int64_t>(bigEndian<8>());
        default:
            throw DecodeError("expected an integer");
    }
}

// Callers cast the result to narrower integers or enums only after this range check has passed.
std::int64_t MsgpackReader::readInt(std::int64_t min, std::int64_t max, const char* what) {
    const std::int64_t v = readInt();
    if (v < min || v > max) throw DecodeError(std::string(what) + " out of range");
    return v;
}

bool MsgpackReader::readBool() {
    const unsigned char t = next();
    if (t == 0xC2) return false;
    if (t == 0xC3) return true;
    throw DecodeError("expected a boolean");
}

double MsgpackReader::readDouble() {
    const unsigned char t = next();
    // 0xCB carries the bits of a double, reinterpreted with memcpy rather than a pointer cast;
    // 0xCA carries a float, which widens to double exactly.
    if (t == 0xCB) {
        const std::uint64_t bits = bigEndian<8>();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    if (t == 0xCA) {
        const auto bits = static_cast<std::uint32_t>(bigEndian<4>());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    throw DecodeError("expected a double");
}

std::string MsgpackReader::readString() {
    const unsigned char t = next();
    std::uint64_t n = 0;
    // fixstr tags 0xA0 to 0xBF hold lengths 0 to 31 in their low five bits.
    if ((t & 0xE0) == 0xA0) {
        n = t & 0x1F;
    } else if (t == 0xD9) {
        n = bigEndian<1>();
    } else if (t == 0xDA) {
        n = bigEndian<2>();
    } else if (t == 0xDB) {
        n = bigEndian<4>();
    } else {
        throw DecodeError("expected a string");
    }
    const std::size_t at = take(n);
    // Unlike readBin, this builds an owning std::string from the bytes.
    return std::string(doc_.data() + at, n);
}

SharedBytes MsgpackReader::readBin() {
    const unsigned char t = next();
    std::uint64_t n = 0;
    if (t == 0xC4) {
        n = bigEndian<1>();
    } else if (t == 0xC5) {
        n = bigEndian<2>();
    } else if (t == 0xC6) {
        n = bigEndian<4>();
    } else {
        throw DecodeError("expected binary data");
    }
    const std::size_t at = take(n);
    // A zero-length bin yields a default SharedBytes; any other length is slice(at, n) of the
    // document.
    return n == 0 ? SharedBytes() : doc_.slice(at, n);
}

// Every value is an array whose first element is its kind, followed by as many elements as that
// kind requires. depth grows through table cells, Variant and Array, and readValue throws once it
// passes kMaxValueDepth.
Value readValue(MsgpackReader& r, int depth) {
    if (depth > kMaxValueDepth) throw DecodeError("value nested too deeply");
    const std::uint32_t n = r.readArray();
    if (n == 0) throw DecodeError("value without a kind");
    const std::int64_t rawKind = r.readInt();
    // Every number from 0 to Array passes and is then cast to ValueKind; anything else is rejected
    // before the cast.
    if (rawKind < 0 || rawKind > static_cast<std::int64_t>(ValueKind::Array)) {
        throw DecodeError("unknown value kind " + std::to_string(rawKind));
    }
    const auto kind = static_cast<ValueKind>(rawKind);
    // Compares n, the outer element count read before the kind, with what the kind requires;
    // Boolean must be [kind, bool], so n must be 2.
    auto expect = [&](std::uint32_t count) {
        if (n != count) throw DecodeError(std::string("malformed ") + toString(kind) + " value");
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
            return Value::boolean(r.readBool());
        case ValueKind::Int32:
            expect(2);
            return Value::int32(
                static_cast<std::int32_t>(r.readInt(INT32_MIN, INT32_MAX, "int32")));
        case ValueKind::Int64:
            expect(2);
            return Value::int64(r.readInt());
        case ValueKind::Double:
            expect(2);
            return Value::real(r.readDouble());
        case ValueKind::Text: {
            expect(2);
            SharedBytes units = r.readBin();
            // Text arrives as two-byte units, so an odd byte count is refused.
            if (units.size() % 2 != 0) throw DecodeError("text of an odd byte length");
            return Value::textUnits(std::move(units));
        }
        case ValueKind::Bytes:
            expect(2);
            return Value::bytes(r.readBin());
        case ValueKind::Json:
            expect(2);
            return Value::json(r.readString());
        case ValueKind::Table: {
            // A table is [kind, name, columns, rows]; each column is [name, kind], and each row is
            // an array holding exactly one value per column.
            expect(4);
            Table t;
            t.name = r.readString();
            const std::uint32_t columns = r.readArray();
            for (std::uint32_t i = 0; i < columns; ++i) {
                r.expectArray(2, "table column");
                std::string name = r.readString();
                const auto k = static_cast<ValueKind>(
                    r.readInt(0, static_cast<std::int64_t>(ValueKind::Array), "column kind"));
                t.columns.push_back({std::move(name), k});
            }
            const std::uint32_t rows = r.readArray();
            // A row takes its array header and at least two bytes a cell.
            if (rows > r.remaining() / (1 + 2 * std::size_t{columns})) {
                throw DecodeError("table claims more rows than the message holds");
            }
            // The check above bounds the reserve by the bytes left. With 3 columns a row needs at
            // least 7 bytes, so 70 bytes left allow at most 10 rows.
            t.rows.reserve(rows);
            for (std::uint32_t i = 0; i < rows; ++i) {
                r.expectArray(columns, "table row");
                std::vector<Value> cells;
                cells.reserve(columns);
                for (std::uint32_t c = 0; c < columns; ++c)
                    cells.push_back(readValue(r, depth + 1));
                t.rows.push_back(std::move(cells));
            }
            return Value::table(std::move(t));
        }
        case ValueKind::Variant:
            expect(2);
            return Value::variant(readValue(r, depth + 1));
        case ValueKind::Array: {
            expect(2);
            const std::uint32_t count = r.readArray();
            // Each nested value needs at least kMinValueBytes, so 11 bytes left accept at most 5
            // values before any room is reserved.
            if (count > r.remaining() / kMinValueBytes) {
                throw DecodeError("array claims more values than the message holds");
            }
            std::vector<Value> out;
            out.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) out.push_back(readValue(r, depth + 1));
            return Value::array(std::move(out));
        }
    }
    // Reached only for a kind that has no case in the switch.
    throw DecodeError("unknown value kind");
}

}  // namespace wire
