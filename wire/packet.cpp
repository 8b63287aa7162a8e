/*
 * Encodes and decodes data packets, each a fixed binary header (magic, version, kind, flags,
 * reserved field, row count and payload length) followed by one MessagePack payload. The delta,
 * error and row-request encoders first size a PacketBuffer from per-item upper bounds and content
 * hints, then pack the payload and hand the kind, read-only flag and count to finish(). Data
 * packets are encoded through DataPacketWriter instead. Every decoder runs readHeader(), which
 * validates each header field and slices out the payload, then reads that payload with
 * MsgpackReader. Decoders other than the row request compare their top-level item count with the
 * header's count, and every decoder requires the payload to end exactly where its last item ends.
 */
#include "wire/packet.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "wire/coding.h"
#include "wire/data_packet_writer.h"
#include "wire/msgpack_reader.h"
#include "wire/packet_buffer.h"
#include "wire/packet_parts.h"

namespace wire {

namespace {

// The most a change takes beside its rows (an array header, id, kind, and a nil for each row
// that is missing), and an error entry beside its two texts (an array header, four scalars
// and two string headers).
constexpr std::size_t kChangeBound = 16;
constexpr std::size_t kErrorEntryBound = 32;

// A packet's header and its payload's array header.
constexpr std::size_t kPacketFramingBound = kPacketHeaderSize + kArrayHeaderBound;

// A missing row is packed as nil, which readOptionalRow recognises with nextIsNil().
template <typename Packer>
void packOptionalRow(Packer& pk, const std::optional<Row>& row) {
    if (row) {
        packRow(pk, *row);
    } else {
        pk.pack_nil();
    }
}

// The validated header fields. count is compared later with the payload's item array, and payload
// is the slice after the header.
struct Header {
    PacketKind kind;
    bool readOnly;
    std::uint32_t count;
    SharedBytes payload;
};

// Checks run in this order: size, magic, version, kind range, flags and reserved field, then the
// declared length against the bytes present. Because of that order, every header read and the
// final slice stay inside the packet.
Header readHeader(const SharedBytes& bytes) {
    using namespace packet_header;
    if (bytes.size() < kPacketHeaderSize) throw DecodeError("packet shorter than its header");
    const char* h = bytes.data();
    // The magic is compared only after the size check has guaranteed that the header bytes exist.
    if (std::memcmp(h + kMagicAt, kMagic, kMagicSize) != 0) throw DecodeError("not a data packet");
    const auto version = getBigEndian<kVersionSize>(h + kVersionAt);
    if (version != kPacketVersion) {
        throw DecodeError("data packet version " + std::to_string(version) + " is not supported");
    }
    const auto kind = getBigEndian<kKindSize>(h + kKindAt);
    // Kinds are accepted as one contiguous range, from kFirstPacketKind to kLastPacketKind.
    if (kind < static_cast<std::uint8_t>(kFirstPacketKind) ||
        kind > static_cast<std::uint8_t>(kLastPacketKind)) {
        throw DecodeError("unknown data packet kind");
    }
    const auto flags = getBigEndian<kFlagsSize>(h + kFlagsAt);
    // Only the read-only bit may be set; any other flag bit or a nonzero reserved field is
    // refused.
    if ((flags & ~std::uint64_t{kFlagReadOnly}) != 0 ||
        getBigEndian<kReservedSize>(h + kReservedAt) != 0) {
        throw DecodeError("unknown data packet flags");
    }
    const std::uint64_t length = getBigEndian<kPayloadLengthSize>(h + kPayloadLengthAt);
    // bytes.size() is at least kPacketHeaderSize here, so the subtraction cannot wrap. The match
    // must be exact, so both trailing and missing bytes fail.
    if (length != bytes.size() - kPacketHeaderSize) {
        throw DecodeError("data packet length mismatch");
    }
    // The row count is narrowed to 32 bits, the width of the payload array counts it is compared
    // with.
    return {static_cast<PacketKind>(kind), (flags & kFlagReadOnly) != 0,
            static_cast<std::uint32_t>(getBigEndian<kRowCountSize>(h + kRowCountAt)),
            bytes.slice(kPacketHeaderSize, length)};
}

// Each decoder uses this, so a packet of another kind fails instead of being misread.
Header expectHeader(const SharedBytes& bytes, PacketKind kind) {
    Header h = readHeader(bytes);
    if (h.kind != kind) throw DecodeError("unexpected data packet kind");
    return h;
}

// Each field is a six-element array [name, kind, required, readOnly, key, size]. The reserve is
// bounded because readArray has already limited n by the bytes left.
std::vector<FieldDef> readFields(MsgpackReader& r) {
    const std::uint32_t n = r.readArray();
    std::vector<FieldDef> fields;
    fields.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        r.expectArray(6, "field description");
        FieldDef d;
        d.name = r.readString();
        // The kind is range-checked from 0 to Graphic before the enum cast.
        d.kind = static_cast<FieldKind>(
            r.readInt(0, static_cast<std::int64_t>(FieldKind::Graphic), "field kind"));
        d.required = r.readBool();
        d.readOnly = r.readBool();
        d.key = r.readBool();
        d.size = static_cast<std::uint32_t>(r.readInt(0, UINT32_MAX, "field size"));
        fields.push_back(std::move(d));
    }
    return fields;
}

// Appends the cells of one row to `out`.
void readCells(MsgpackReader& r, std::size_t fieldCount, std::vector<Cell>& out) {
    // The count must equal the field count exactly, so every row has the width the fields declare.
    if (r.readArray() != fieldCount) throw DecodeError("row does not match the fields");
    for (std::size_t i = 0; i < fieldCount; ++i) {
        // A cell is either a tagged value, which always starts with an array header, or a
        // non-negative integer giving the size of a left-out blob.
        if (r.nextIsArray()) {
            out.emplace_back(readValue(r));
        } else {
            out.push_back(Cell::leftOut(static_cast<std::uint64_t>(
                r.readInt(0, std::numeric_limits<std::int64_t>::max(), "left-out blob size"))));
        }
    }
}

// Builds a standalone Row. readCells only appends, which lets the block decoder fill one flat cell
// vector instead.
Row readRow(MsgpackReader& r, std::size_t fieldCount) {
    Row row;
    row.reserve(fieldCount);
    readCells(r, fieldCount, row);
    return row;
}

std::optional<Row> readOptionalRow(MsgpackReader& r, std::size_t fieldCount) {
    // nil stands for a missing row, as packOptionalRow writes it.
    if (r.nextIsNil()) {
        r.readNil();
        return std::nullopt;
    }
    return readRow(r, fieldCount);
}

ChangeKind readChangeKind(MsgpackReader& r) {
    // Only change kinds 1 to 3 are accepted; error entries are checked with the same range.
    return static_cast<ChangeKind>(r.readInt(1, 3, "change kind"));
}

void expectEnd(const MsgpackReader& r) {
    if (!r.atEnd()) throw DecodeError("trailing bytes after the packet");
}

void expectCount(std::size_t actual, std::uint32_t declared) {
    if (actual != declared) throw DecodeError("data packet count does not match its contents");
}

}  // namespace

bool isBlobKind(FieldKind kind) {
    return kind == FieldKind::Blob || kind == FieldKind::Graphic;
}

// Totals packedContentHint over every cell that tests true, so DataPacketWriter can size its
// buffer up front before the rows are written one at a time.
SharedBytes encodePacket(const DataPacket& p) {
    std::uint64_t contents = 0;
    for (const Row& r : p.rows) {
        for (const Cell& c : r) {
            if (c) contents += packedContentHint(*c);
        }
    }
    DataPacketWriter w(p.fields, p.params, p.readOnly, p.rows.size(), contents);
    for (const Row& r : p.rows) w.row(r);
    return w.finish();
}

SharedBytes encodePacket(const DeltaPacket& p) {
    // An upper bound on the packet: framing, fields and the changes header, then for each change
    // kChangeBound plus the hint of each row it carries. An insert adds 16 plus the size hint of
    // its current row.
    std::size_t size = kPacketFramingBound + fieldsSizeHint(p.fields) + kArrayHeaderBound;
    for (const DeltaChange& c : p.changes) {
        size += kChangeBound + (c.original ? rowSizeHint(*c.original) : 0) +
                (c.current ? rowSizeHint(*c.current) : 0);
    }
    PacketBuffer b(size);
    msgpack::packer<PacketBuffer> pk(b);
    // The payload is [fields, changes], and each change is [id, kind, original or nil, current or
    // nil], the order decodeDeltaPacket reads.
    pk.pack_array(2);
    packFields(pk, p.fields);
    pk.pack_array(static_cast<std::uint32_t>(p.changes.size()));
    for (const DeltaChange& c : p.changes) {
        pk.pack_array(4);
        pk.pack(c.id);
        pk.pack(static_cast<std::uint8_t>(c.kind));
        packOptionalRow(pk, c.original);
        packOptionalRow(pk, c.current);
    }
    // The header count is the number of changes, which decodeDeltaPacket compares with the changes
    // array.
    return b.finish(PacketKind::Delta, false, static_cast<std::uint32_t>(p.changes.size()));
}

SharedBytes encodePacket(const ErrorPacket& p) {
    std::size_t size = kPacketFramingBound + kArrayHeaderBound;
    for (const ErrorEntry& e : p.errors) {
        // Message and context are counted at their full byte length on top of the fixed entry
        // bound.
        size += kErrorEntryBound + e.message.size() + e.context.size();
    }
    PacketBuffer b(size);
    msgpack::packer<PacketBuffer> pk(b);
    // The payload is [errors], and each error is [changeId, kind, message, errorCode, response,
    // context].
    pk.pack_array(1);
    pk.pack_array(static_cast<std::uint32_t>(p.errors.size()));
    for (const ErrorEntry& e : p.errors) {
        pk.pack_array(6);
        pk.pack(e.changeId);
        pk.pack(static_cast<std::uint8_t>(e.kind));
        pk.pack(e.message);
        pk.pack(e.errorCode);
        pk.pack(static_cast<std::uint8_t>(e.response));
        pk.pack(e.context);
    }
    return b.finish(PacketKind::Error, false, static_cast<std::uint32_t>(p.errors.size()));
}

SharedBytes encodePacket(const RowRequestPacket& p) {
    std::size_t size = kPacketFramingBound + fieldsSizeHint(p.keyFields) + kArrayHeaderBound;
    // Each key value adds kValueFramingBound for its header and kind, plus its content hint.
    for (const Value& v : p.keyValues) size += kValueFramingBound + packedContentHint(v);
    PacketBuffer b(size);
    msgpack::packer<PacketBuffer> pk(b);
    pk.pack_array(2);
    packFields(pk, p.keyFields);
    pk.pack_array(static_cast<std::uint32_t>(p.keyValues.size()));
    for (const Value& v : p.keyValues) packValue(pk, v);
    // A row request always declares a count of 1.
    return b.finish(PacketKind::Row, false, 1);
}

// Runs the full header validation, so a malformed packet throws here rather than yielding a kind.
PacketKind packetKind(const SharedBytes& bytes) {
    return readHeader(bytes).kind;
}

// The payloads are read straight into their structures: a packet of many small rows would
// otherwise pass through msgpack's object tree, many times its own size.
BlockDataPacket decodeBlockDataPacket(const SharedBytes& bytes) {
    const Header h = expectHeader(bytes, PacketKind::Data);
    // The reader covers only the payload slice, so its claim budget is the payload size.
    MsgpackReader r(h.payload);
    r.expectArray(3, "data packet");
    BlockDataPacket p;
    p.readOnly = h.readOnly;
    p.fields = readFields(r);
    // Each optional parameter is [name, value], with the value in the tagged form that readValue
    // reads.
    const std::uint32_t params = r.readArray();
    for (std::uint32_t i = 0; i < params; ++i) {
        r.expectArray(2, "optional parameter");
        std::string name = r.readString();
        p.params.emplace_back(std::move(name), readValue(r));
    }
    const std::uint32_t rows = r.readArray();
    // The header's row count must equal the payload's row array count.
    expectCount(rows, h.count);
    const std::size_t width = p.fields.size();
    // A row takes a byte for its array header and one at least for each cell, so the bytes
    // left bound the cells before room is made for them.
    if (std::uint64_t{rows} * (width + 1) > r.remaining()) {
        throw DecodeError("data packet claims more cells than it holds");
    }
    // Rows are stored flat: cell (i, j) sits at cells[i * width + j].
    p.rows.width = width;
    p.rows.rows = rows;
    // The 64-bit check above keeps this reserve within the payload. Ten rows of 4 fields need at
    // least 50 bytes left.
    p.rows.cells.reserve(std::size_t{rows} * width);
    for (std::uint32_t i = 0; i < rows; ++i) readCells(r, width, p.rows.cells);
    // Any bytes after the last row are rejected.
    expectEnd(r);
    return p;
}

DataPacket decodeDataPacket(const SharedBytes& bytes) {
    // Decodes into the flat block form, then splits it into one Row per record, taking width cells
    // at a time.
    BlockDataPacket block = decodeBlockDataPacket(bytes);
    DataPacket p{std::move(block.fields), std::move(block.params), block.readOnly, {}};
    p.rows.reserve(block.rows.rows);
    // Move iterators, so the cells are moved out of the block rather than copied.
    const auto cells = std::make_move_iterator(block.rows.cells.begin());
    const auto width = static_cast<std::ptrdiff_t>(block.rows.width);
    for (std::size_t i = 0; i < block.rows.rows; ++i) {
        const auto from = cells + static_cast<std::ptrdiff_t>(i) * width;
        // Row i receives cells from i*width up to (i+1)*width; with width 0 every row is empty.
        p.rows.emplace_back(from, from + width);
    }
    return p;
}

DeltaPacket decodeDeltaPacket(const SharedBytes& bytes) {
    const Header h = expectHeader(bytes, PacketKind::Delta);
    MsgpackReader r(h.payload);
    r.expectArray(2, "delta packet");
    DeltaPacket p;
    p.fields = readFields(r);
    const std::uint32_t changes = r.readArray();
    expectCount(changes, h.count);
    // readArray has bounded changes by the bytes left, so this reserve is bounded too.
    p.changes.reserve(changes);
    for (std::uint32_t i = 0; i < changes; ++i) {
        r.expectArray(4, "change");
        DeltaChange d;
        d.id = static_cast<std::uint32_t>(r.readInt(0, UINT32_MAX, "change id"));
        d.kind = readChangeKind(r);
        d.original = readOptionalRow(r, p.fields.size());
        d.current = readOptionalRow(r, p.fields.size());
        // An insert carries only the current row, a delete only the original, and a modify both;
        // any other combination is refused.
        const bool wellFormed = (d.kind == ChangeKind::Insert && !d.original && d.current) ||
                                (d.kind == ChangeKind::Delete && d.original && !d.current) ||
                                (d.kind == ChangeKind::Modify && d.original && d.current);
        if (!wellFormed) throw DecodeError("change rows do not match its kind");
        p.changes.push_back(std::move(d));
    }
    expectEnd(r);
    return p;
}

ErrorPacket decodeErrorPacket(const SharedBytes& bytes) {
    const Header h = expectHeader(bytes, PacketKind::Error);
    MsgpackReader r(h.payload);
    r.expectArray(1, "error packet");
    ErrorPacket p;
    const std::uint32_t errors = r.readArray();
    expectCount(errors, h.count);
    for (std::uint32_t i = 0; i < errors; ++i) {
        r.expectArray(6, "error entry");
        ErrorEntry entry;
        // Uses the same id range and change kinds as delta changes; the response must be 1 or 2.
        entry.changeId = static_cast<std::uint32_t>(r.readInt(0, UINT32_MAX, "change id"));
        entry.kind = readChangeKind(r);
        entry.message = r.readString();
        entry.errorCode = static_cast<std::int32_t>(r.readInt(INT32_MIN, INT32_MAX, "error code"));
        entry.response = static_cast<ReconcileResponse>(r.readInt(1, 2, "reconcile response"));
        entry.context = r.readString();
        p.errors.push_back(std::move(entry));
    }
    expectEnd(r);
    return p;
}

RowRequestPacket decodeRowRequestPacket(const SharedBytes& bytes) {
    const Header h = expectHeader(bytes, PacketKind::Row);
    MsgpackReader r(h.payload);
    r.expectArray(2, "row request");
    RowRequestPacket p;
    p.keyFields = readFields(r);
    // Exactly one key value is required for each key field.
    if (r.readArray() != p.keyFields.size())
        throw DecodeError("row request values do not match its fields");
    for (std::size_t i = 0; i < p.keyFields.size(); ++i) p.keyValues.push_back(readValue(r));
    expectEnd(r);
    return p;
}

}  // namespace wire
