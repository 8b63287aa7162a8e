#pragma once
// The MessagePack form of a Value, shared by the protocol messages and the data packets.
//
//   value  := [kind:uint8]                           Null, Empty
//           | [kind:uint8, bool]                     Boolean
//           | [kind:uint8, int]                      Int32, Int64
//           | [kind:uint8, float64]                  Double
//           | [kind:uint8, bin]                      Text (UTF-16LE units, even length), Bytes
//           | [kind:uint8, str]                      Json (UTF-8)
//           | [kind:uint8, name:str, [column...], [row...]]   Table
//           | [kind:uint8, value]                    Variant
//           | [kind:uint8, [value...]]               Array
//   column := [name:str, kind:uint8]
//   row    := [value...]                             one per column
//
// Decoded by readValue (wire/msgpack_reader.h), totally: anything else is a DecodeError.
// Nesting is bounded by kMaxValueDepth.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <msgpack.hpp>

#include "wire/coding.h"
#include "wire/shared_bytes.h"
#include "wire/value.h"

namespace wire {

constexpr int kMaxValueDepth = 32;

// Raised for any malformed input: bad structure, wrong types, lengths that do not fit.
class DecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Bin contents are written through `Packer::pack_bin_body`; with a msgpack::vrefbuffer large
// ones are referenced rather than copied, so `v` must outlive the buffer's use.
template <typename Packer>
void packValue(Packer& pk, const Value& v);

// What packValue writes for a Text or Bytes value (`kind`) of `size` bytes, up to where those
// bytes begin: for a writer that puts the contents in place itself.
template <typename Packer>
void packBinValueHead(Packer& pk, ValueKind kind, std::uint32_t size);

// The most packValue writes for a value of any kind but Table, Variant and Array, its contents
// aside: an array header and the kind, and then a scalar of up to 9 bytes or a bin or str
// header of up to 5.
constexpr std::size_t kValueFramingBound = 11;

// What packValue writes for `v` beyond kValueFramingBound: the contents of a Text, Bytes or
// Json value, nothing for a scalar, and a guess for a Table, Variant or Array. For sizing a
// buffer up front.
inline std::size_t packedContentHint(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Text:
            return v.textUnits().size();
        case ValueKind::Bytes:
            return v.asBytes().size();
        case ValueKind::Json:
            return v.asJson().size();
        case ValueKind::Table:
        case ValueKind::Variant:
        case ValueKind::Array:
            return 64;
        default:
            return 0;
    }
}

// ---- implementation of the templates ----

template <typename Packer>
void packBinValueHead(Packer& pk, ValueKind kind, std::uint32_t size) {
    pk.pack_array(2);
    pk.pack(static_cast<std::uint8_t>(kind));
    pk.pack_bin(size);
}

template <typename Packer>
void packValue(Packer& pk, const Value& v) {
    const auto kind = static_cast<std::uint8_t>(v.kind());
    auto packBin = [&pk, &v](const SharedBytes& b) {
        packBinValueHead(pk, v.kind(), static_cast<std::uint32_t>(b.size()));
        pk.pack_bin_body(b.data(), static_cast<std::uint32_t>(b.size()));
    };
    switch (v.kind()) {
        case ValueKind::Null:
        case ValueKind::Empty:
            pk.pack_array(1);
            pk.pack(kind);
            return;
        case ValueKind::Boolean:
            pk.pack_array(2);
            pk.pack(kind);
            pk.pack(v.asBoolean());
            return;
        case ValueKind::Int32:
        case ValueKind::Int64:
            pk.pack_array(2);
            pk.pack(kind);
            pk.pack(v.asInt64());
            return;
        case ValueKind::Double: {
            pk.pack_array(2);
            pk.pack(kind);
            // A float64 always, written here: msgpack-c's pack_double writes a double that
            // holds a whole number (2.0, -0.0) as an integer, which no reader takes for one.
            char float64[9] = {'\xCB'};
            putBigEndian<8>(float64 + 1, std::bit_cast<std::uint64_t>(v.asDouble()));
            pk.pack_bin_body(float64, sizeof float64);
            return;
        }
        case ValueKind::Text:
            packBin(v.textUnits());
            return;
        case ValueKind::Bytes:
            packBin(v.asBytes());
            return;
        case ValueKind::Json:
            pk.pack_array(2);
            pk.pack(kind);
            pk.pack(v.asJson());
            return;
        case ValueKind::Table: {
            const Table& t = v.asTable();
            pk.pack_array(4);
            pk.pack(kind);
            pk.pack(t.name);
            pk.pack_array(static_cast<std::uint32_t>(t.columns.size()));
            for (const TableColumn& c : t.columns) {
                pk.pack_array(2);
                pk.pack(c.name);
                pk.pack(static_cast<std::uint8_t>(c.kind));
            }
            pk.pack_array(static_cast<std::uint32_t>(t.rows.size()));
            for (const auto& row : t.rows) {
                pk.pack_array(static_cast<std::uint32_t>(row.size()));
                for (const Value& cell : row) packValue(pk, cell);
            }
            return;
        }
        case ValueKind::Variant:
            pk.pack_array(2);
            pk.pack(kind);
            packValue(pk, v.inner());
            return;
        case ValueKind::Array:
            pk.pack_array(2);
            pk.pack(kind);
            pk.pack_array(static_cast<std::uint32_t>(v.asArray().size()));
            for (const Value& e : v.asArray()) packValue(pk, e);
            return;
    }
}

}  // namespace wire
