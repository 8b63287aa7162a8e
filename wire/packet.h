#pragma once
// Data packets: the rows of a table, the changes made to them, the changes a server rejected,
// and the request for what a packet left out of one row. One binary format for all four.
//
//   packet  := header payload
//   header  := magic:"TVMP" version:uint16 kind:uint8 flags:uint8 reserved:uint32
//              row_count:uint32 payload_length:uint64       (big-endian, 24 bytes, no padding)
//   payload := one MessagePack document of exactly payload_length bytes, by kind:
//     data         [ [field...], [param...], [row...] ]
//     delta        [ [field...], [change...] ]
//     error        [ [error...] ]
//     row request  [ [field...] (the key fields), [value...] (their values, one per field) ]
//   field   := [name:str, kind:uint8 (FieldKind), required:bool, read_only:bool, key:bool,
//               size:uint32]
//   param   := [name:str, value]      an optional parameter
//   row     := [cell...]              one cell per field
//   cell    := value | size:uint      size: a blob the packet left out (never NULL), in bytes;
//                                     fetched by row request
//   change  := [id:uint32, kind:uint8 (ChangeKind), original:(row | nil), current:(row | nil)]
//                insert: original nil; delete: current nil; modify: both
//   error   := [change_id:uint32, kind:uint8 (ChangeKind), message:str, error_code:int32,
//               response:uint8 (ReconcileResponse), context:str]
//   value   := as wire/value_codec.h writes it
//
// version: 2 (version 1 left a blob out as nil, without its size). kind: 1 data, 2 delta, 3 error,
// 4 row request (PacketKind). flags: bit 0, the data is read-only; the other bits 0. reserved: 0.
// row_count: the rows (data), changes (delta), errors (error) or 1 (row request). The rows' array
// of a data packet may have a 32-bit MessagePack header whatever its count: DataPacketWriter learns
// the count at the end.
//
// Decoders are total: a short, oversized or malformed packet is a DecodeError, and no length
// or count in it is trusted before it has been checked against what is there. Blob cells of a
// decoded packet share the packet's bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/shared_bytes.h"
#include "wire/value.h"
#include "wire/value_codec.h"

namespace wire {

constexpr std::uint16_t kPacketVersion = 2;

enum class PacketKind : std::uint8_t { Data = 1, Delta = 2, Error = 3, Row = 4 };
constexpr PacketKind kFirstPacketKind = PacketKind::Data;
constexpr PacketKind kLastPacketKind = PacketKind::Row;

// The header's size is pinned, and its fields, each by its width and where it starts, fill it.
constexpr std::size_t kPacketHeaderSize = 24;
namespace packet_header {
constexpr std::size_t kMagicSize = 4;
constexpr std::size_t kVersionSize = sizeof(kPacketVersion);
constexpr std::size_t kKindSize = sizeof(PacketKind);
constexpr std::size_t kFlagsSize = 1;
constexpr std::size_t kReservedSize = 4;
constexpr std::size_t kRowCountSize = 4;
constexpr std::size_t kPayloadLengthSize = 8;
static_assert(kMagicSize + kVersionSize + kKindSize + kFlagsSize + kReservedSize + kRowCountSize +
                  kPayloadLengthSize ==
              kPacketHeaderSize);

constexpr std::size_t kMagicAt = 0;
constexpr std::size_t kVersionAt = kMagicAt + kMagicSize;
constexpr std::size_t kKindAt = kVersionAt + kVersionSize;
constexpr std::size_t kFlagsAt = kKindAt + kKindSize;
constexpr std::size_t kReservedAt = kFlagsAt + kFlagsSize;
constexpr std::size_t kRowCountAt = kReservedAt + kReservedSize;
constexpr std::size_t kPayloadLengthAt = kRowCountAt + kRowCountSize;

constexpr char kMagic[kMagicSize] = {'T', 'V', 'M', 'P'};
constexpr std::uint8_t kFlagReadOnly = 0x01;
}  // namespace packet_header

// Every version of this format keeps a header of at least this many bytes, so a reader may
// refuse anything shorter as no packet before it looks inside or knows the version; the client
// dataset does, and fails such an answer as it fails any other bad packet. This version's
// header is longer, and the decoders check for all of it.
constexpr std::size_t kMinimumPacketSize = 22;
static_assert(kPacketHeaderSize >= kMinimumPacketSize);

// Pinned: travels in packets.
enum class FieldKind : std::uint8_t {
    Unknown = 0,
    Integer = 1,   // 32-bit, cells Int32
    LargeInt = 2,  // cells Int64
    WideString = 3,
    Boolean = 4,
    Float = 5,
    Blob = 6,     // cells Bytes
    Graphic = 7,  // cells Bytes
};

bool isBlobKind(FieldKind kind);

enum class ChangeKind : std::uint8_t { Insert = 1, Modify = 2, Delete = 3 };

// What the server suggests the client does with a rejected change.
enum class ReconcileResponse : std::uint8_t { Skip = 1, Abort = 2 };

struct FieldDef {
    std::string name;
    FieldKind kind = FieldKind::Unknown;
    bool required = false;
    bool readOnly = false;
    bool key = false;
    std::uint32_t size = 0;
    friend bool operator==(const FieldDef&, const FieldDef&) = default;
};

// A cell holds a value, or, where the packet left a blob out, that blob's size in bytes: a
// left-out blob is never NULL (a NULL travels as its value), so its size is all a reader needs
// to list it. Read like a std::optional<Value> that is empty when the blob was left out.
class Cell {
  public:
    // Left out, of a size nobody told: a cell emptied after the fact.
    Cell() = default;
    Cell(std::nullopt_t) {}
    Cell(Value v) : value_(std::move(v)), present_(true) {}
    static Cell leftOut(std::uint64_t size) {
        Cell c;
        c.value_ = Value::int64(static_cast<std::int64_t>(size));
        return c;
    }

    bool has_value() const { return present_; }
    explicit operator bool() const { return present_; }
    // Only when has_value().
    const Value& operator*() const { return value_; }
    Value& operator*() { return value_; }
    const Value* operator->() const { return &value_; }
    Value value_or(Value otherwise) const { return present_ ? value_ : std::move(otherwise); }
    // Only when !has_value(): the left-out blob's size, 0 where nobody told.
    std::uint64_t leftOutSize() const {
        return value_.isNull() ? 0 : static_cast<std::uint64_t>(value_.asInt64());
    }
    // Empties the cell: left out, of a size nobody told.
    void reset() { *this = Cell(); }

    friend bool operator==(const Cell& a, const Cell& b) {
        return a.present_ == b.present_ && a.value_ == b.value_;
    }

  private:
    Value value_;  // when left out, the size (Int64), or Null where nobody told
    bool present_ = false;
};
using Row = std::vector<Cell>;

struct DataPacket {
    std::vector<FieldDef> fields;
    std::vector<std::pair<std::string, Value>> params;  // optional parameters, in order
    bool readOnly = false;
    std::vector<Row> rows;
};

// The rows of a data packet in one block of cells, row after row, each `width` cells wide: a
// table of any size in one allocation, where a Row each would take one per row.
struct CellBlock {
    std::size_t width = 0;
    std::size_t rows = 0;
    std::vector<Cell> cells;  // rows × width
};

// A data packet with its rows in one block, as a client keeps a table.
struct BlockDataPacket {
    std::vector<FieldDef> fields;
    std::vector<std::pair<std::string, Value>> params;
    bool readOnly = false;
    CellBlock rows;
};

struct DeltaChange {
    std::uint32_t id = 0;
    ChangeKind kind = ChangeKind::Insert;
    std::optional<Row> original;
    std::optional<Row> current;
};

struct DeltaPacket {
    std::vector<FieldDef> fields;
    std::vector<DeltaChange> changes;
};

struct ErrorEntry {
    std::uint32_t changeId = 0;
    ChangeKind kind = ChangeKind::Insert;
    std::string message;
    std::int32_t errorCode = 0;
    ReconcileResponse response = ReconcileResponse::Skip;
    std::string context;
};

struct ErrorPacket {
    std::vector<ErrorEntry> errors;
};

struct RowRequestPacket {
    std::vector<FieldDef> keyFields;
    std::vector<Value> keyValues;
};

// Each writes what it is given as it is: a row of another width than its fields makes a packet
// that the decoders refuse.
SharedBytes encodePacket(const DataPacket& packet);
SharedBytes encodePacket(const DeltaPacket& packet);
SharedBytes encodePacket(const ErrorPacket& packet);
SharedBytes encodePacket(const RowRequestPacket& packet);

// The kind in a packet's header, after checking magic, version and lengths.
PacketKind packetKind(const SharedBytes& bytes);

BlockDataPacket decodeBlockDataPacket(const SharedBytes& bytes);
// The same, each row a Row of its own.
DataPacket decodeDataPacket(const SharedBytes& bytes);
DeltaPacket decodeDeltaPacket(const SharedBytes& bytes);
ErrorPacket decodeErrorPacket(const SharedBytes& bytes);
RowRequestPacket decodeRowRequestPacket(const SharedBytes& bytes);

}  // namespace wire
