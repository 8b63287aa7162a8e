#include "wire/packet.h"

#include "wire/coding.h"
#include "wire/msgpack_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace wire {

namespace {

// `h` points at the kPacketHeaderSize bytes reserved in front of a payload of `size` bytes.
void writeHeader(char* h, PacketKind kind, bool readOnly, std::uint32_t count, std::uint64_t size) {
    using namespace packet_header;
    std::memcpy(h + kMagicAt, kMagic, kMagicSize);
    putBigEndian<kVersionSize>(h + kVersionAt, kPacketVersion);
    putBigEndian<kKindSize>(h + kKindAt, static_cast<std::uint8_t>(kind));
    putBigEndian<kFlagsSize>(h + kFlagsAt, readOnly ? kFlagReadOnly : 0);
    putBigEndian<kReservedSize>(h + kReservedAt, 0);
    putBigEndian<kRowCountSize>(h + kRowCountAt, count);
    putBigEndian<kPayloadLengthSize>(h + kPayloadLengthAt, size);
}

// A packet is built in one buffer: the header is reserved first and filled in at the end,
// so the payload (blobs included) is written exactly once.
class PacketWriter {
  public:
    PacketWriter() : packer_(buffer_) {
        buffer_.write(std::string(kPacketHeaderSize, '\0').data(), kPacketHeaderSize);
    }

    msgpack::packer<msgpack::sbuffer>& packer() { return packer_; }

    SharedBytes finish(PacketKind kind, bool readOnly, std::size_t count) {
        writeHeader(buffer_.data(), kind, readOnly, count, buffer_.size() - kPacketHeaderSize);
        const std::size_t size = buffer_.size();
        // sbuffer's storage is malloc'ed; hand it to a shared owner without copying.
        char* data = buffer_.release();
        std::shared_ptr<char> owner(data, [](char* p) { std::free(p); });
        return SharedBytes(std::move(owner), data, size);
    }

  private:
    msgpack::sbuffer buffer_;
    msgpack::packer<msgpack::sbuffer> packer_;
};

template <typename Packer>
void packFields(Packer& pk, const std::vector<FieldDef>& fields) {
    pk.pack_array(static_cast<std::uint32_t>(fields.size()));
    for (const FieldDef& f : fields) {
        pk.pack_array(6);
        pk.pack(f.name);
        pk.pack(static_cast<std::uint8_t>(f.kind));
        pk.pack(f.required);
        pk.pack(f.readOnly);
        pk.pack(f.key);
        pk.pack(f.size);
    }
}

void packRow(msgpack::packer<msgpack::sbuffer>& pk, const Row& row) {
    pk.pack_array(static_cast<std::uint32_t>(row.size()));
    for (const Cell& c : row) {
        if (c) {
            packValue(pk, *c);
        } else {
            pk.pack_nil();
        }
    }
}

void packOptionalRow(msgpack::packer<msgpack::sbuffer>& pk, const std::optional<Row>& row) {
    if (row) {
        packRow(pk, *row);
    } else {
        pk.pack_nil();
    }
}

struct Header {
    PacketKind kind;
    bool readOnly;
    std::uint32_t count;
    SharedBytes payload;
};

Header readHeader(const SharedBytes& bytes) {
    using namespace packet_header;
    if (bytes.size() < kPacketHeaderSize) throw DecodeError("packet shorter than its header");
    const char* h = bytes.data();
    if (std::memcmp(h + kMagicAt, kMagic, kMagicSize) != 0) throw DecodeError("not a data packet");
    const auto version = getBigEndian<kVersionSize>(h + kVersionAt);
    if (version != kPacketVersion) {
        throw DecodeError("data packet version " + std::to_string(version) + " is not supported");
    }
    const auto kind = getBigEndian<kKindSize>(h + kKindAt);
    if (kind < static_cast<std::uint8_t>(kFirstPacketKind) ||
        kind > static_cast<std::uint8_t>(kLastPacketKind)) {
        throw DecodeError("unknown data packet kind");
    }
    const auto flags = getBigEndian<kFlagsSize>(h + kFlagsAt);
    if ((flags & ~std::uint64_t{kFlagReadOnly}) != 0 ||
        getBigEndian<kReservedSize>(h + kReservedAt) != 0) {
        throw DecodeError("unknown data packet flags");
    }
    const std::uint64_t length = getBigEndian<kPayloadLengthSize>(h + kPayloadLengthAt);
    if (length != bytes.size() - kPacketHeaderSize) {
        throw DecodeError("data packet length mismatch");
    }
    return {static_cast<PacketKind>(kind), (flags & kFlagReadOnly) != 0,
            static_cast<std::uint32_t>(getBigEndian<kRowCountSize>(h + kRowCountAt)),
            bytes.slice(kPacketHeaderSize, length)};
}

Header expectHeader(const SharedBytes& bytes, PacketKind kind) {
    Header h = readHeader(bytes);
    if (h.kind != kind) throw DecodeError("unexpected data packet kind");
    return h;
}

std::vector<FieldDef> readFields(MsgpackReader& r) {
    const std::uint32_t n = r.readArray();
    std::vector<FieldDef> fields;
    fields.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        r.expectArray(6, "field description");
        FieldDef d;
        d.name = r.readString();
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
    if (r.readArray() != fieldCount) throw DecodeError("row does not match the fields");
    for (std::size_t i = 0; i < fieldCount; ++i) {
        if (r.nextIsNil()) {
            r.readNil();
            out.emplace_back(std::nullopt);
        } else {
            out.emplace_back(readValue(r));
        }
    }
}

Row readRow(MsgpackReader& r, std::size_t fieldCount) {
    Row row;
    row.reserve(fieldCount);
    readCells(r, fieldCount, row);
    return row;
}

std::optional<Row> readOptionalRow(MsgpackReader& r, std::size_t fieldCount) {
    if (r.nextIsNil()) {
        r.readNil();
        return std::nullopt;
    }
    return readRow(r, fieldCount);
}

ChangeKind readChangeKind(MsgpackReader& r) {
    return static_cast<ChangeKind>(r.readInt(1, 3, "change kind"));
}

void expectEnd(const MsgpackReader& r) {
    if (!r.atEnd()) throw DecodeError("trailing bytes after the packet");
}

void expectCount(std::size_t actual, std::uint32_t declared) {
    if (actual != declared) throw DecodeError("data packet count does not match its contents");
}

template <typename Packer>
void packParams(Packer& pk, const std::vector<std::pair<std::string, Value>>& params) {
    pk.pack_array(static_cast<std::uint32_t>(params.size()));
    for (const auto& [name, value] : params) {
        pk.pack_array(2);
        pk.pack(name);
        packValue(pk, value);
    }
}

// Room to set aside for a value: a scalar takes at most 11 bytes, a text or a blob its contents
// and a few bytes of framing. Tables and arrays are not worth sizing; the buffer grows for them.
std::size_t estimatedSize(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Text:
            return v.textUnits().size() + 16;
        case ValueKind::Bytes:
            return v.asBytes().size() + 16;
        case ValueKind::Json:
            return v.asJson().size() + 16;
        default:
            return 64;
    }
}

}  // namespace

bool isBlobKind(FieldKind kind) {
    return kind == FieldKind::Blob || kind == FieldKind::Graphic;
}

SharedBytes encodePacket(const DataPacket& p) {
    PacketWriter w;
    auto& pk = w.packer();
    pk.pack_array(3);
    packFields(pk, p.fields);
    packParams(pk, p.params);
    pk.pack_array(static_cast<std::uint32_t>(p.rows.size()));
    for (const Row& r : p.rows) packRow(pk, r);
    return w.finish(PacketKind::Data, p.readOnly, p.rows.size());
}

SharedBytes encodePacket(const DeltaPacket& p) {
    PacketWriter w;
    auto& pk = w.packer();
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
    return w.finish(PacketKind::Delta, false, p.changes.size());
}

SharedBytes encodePacket(const ErrorPacket& p) {
    PacketWriter w;
    auto& pk = w.packer();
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
    return w.finish(PacketKind::Error, false, p.errors.size());
}

SharedBytes encodePacket(const RowRequestPacket& p) {
    PacketWriter w;
    auto& pk = w.packer();
    pk.pack_array(2);
    packFields(pk, p.keyFields);
    pk.pack_array(static_cast<std::uint32_t>(p.keyValues.size()));
    for (const Value& v : p.keyValues) packValue(pk, v);
    return w.finish(PacketKind::Row, false, 1);
}

PacketKind packetKind(const SharedBytes& bytes) {
    return readHeader(bytes).kind;
}

// The payloads are read straight into their structures: a packet of many small rows would
// otherwise pass through msgpack's object tree, many times its own size.
BlockDataPacket decodeBlockDataPacket(const SharedBytes& bytes) {
    const Header h = expectHeader(bytes, PacketKind::Data);
    MsgpackReader r(h.payload);
    r.expectArray(3, "data packet");
    BlockDataPacket p;
    p.readOnly = h.readOnly;
    p.fields = readFields(r);
    const std::uint32_t params = r.readArray();
    for (std::uint32_t i = 0; i < params; ++i) {
        r.expectArray(2, "optional parameter");
        std::string name = r.readString();
        p.params.emplace_back(std::move(name), readValue(r));
    }
    const std::uint32_t rows = r.readArray();
    expectCount(rows, h.count);
    const std::size_t width = p.fields.size();
    // A row takes a byte for its array header and one at least for each cell, so the bytes
    // left bound the cells before room is made for them.
    if (std::uint64_t{rows} * (width + 1) > r.remaining()) {
        throw DecodeError("data packet claims more cells than it holds");
    }
    p.rows.width = width;
    p.rows.rows = rows;
    p.rows.cells.reserve(std::size_t{rows} * width);
    for (std::uint32_t i = 0; i < rows; ++i) readCells(r, width, p.rows.cells);
    expectEnd(r);
    return p;
}

DataPacket decodeDataPacket(const SharedBytes& bytes) {
    BlockDataPacket block = decodeBlockDataPacket(bytes);
    DataPacket p{std::move(block.fields), std::move(block.params), block.readOnly, {}};
    p.rows.reserve(block.rows.rows);
    const auto cells = std::make_move_iterator(block.rows.cells.begin());
    const auto width = static_cast<std::ptrdiff_t>(block.rows.width);
    for (std::size_t i = 0; i < block.rows.rows; ++i) {
        const auto from = cells + static_cast<std::ptrdiff_t>(i) * width;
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
    p.changes.reserve(changes);
    for (std::uint32_t i = 0; i < changes; ++i) {
        r.expectArray(4, "change");
        DeltaChange d;
        d.id = static_cast<std::uint32_t>(r.readInt(0, UINT32_MAX, "change id"));
        d.kind = readChangeKind(r);
        d.original = readOptionalRow(r, p.fields.size());
        d.current = readOptionalRow(r, p.fields.size());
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
    if (r.readArray() != p.keyFields.size())
        throw DecodeError("row request values do not match its fields");
    for (std::size_t i = 0; i < p.keyFields.size(); ++i) p.keyValues.push_back(readValue(r));
    expectEnd(r);
    return p;
}

// The packet as it is written: one allocation, filled front to back. A msgpack packer writes
// into it through write(); bytes() hands out room for a blob to be written in place.
class DataPacketWriter::Buffer {
  public:
    explicit Buffer(std::size_t capacity) { reallocate(capacity); }

    // The packer writes a few bytes at a time; a loop does those without a call to memcpy.
    void write(const char* data, std::size_t size) {
        char* out = claim(size);
        if (size <= 8) {
            for (std::size_t i = 0; i < size; ++i) out[i] = data[i];
        } else {
            std::memcpy(out, data, size);
        }
    }

    char* claim(std::size_t size) {
        if (size > capacity_ - size_) reallocate(std::max(size_ + size, 2 * capacity_));
        char* p = data_.get() + size_;
        size_ += size;
        return p;
    }

    char* data() { return data_.get(); }
    std::size_t size() const { return size_; }

    SharedBytes release() {
        const char* p = data_.get();
        return SharedBytes(std::move(data_), p, std::exchange(size_, 0));
    }

  private:
    void reallocate(std::size_t capacity) {
        std::shared_ptr<char[]> next = SharedBytes::allocate(capacity);
        if (size_ > 0) std::memcpy(next.get(), data_.get(), size_);
        data_ = std::move(next);
        capacity_ = capacity;
    }

    std::shared_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

namespace {

// The most a row's framing and one of its cells take, a Bytes cell's contents aside: a row's
// array header, and per cell a value of kind and scalar (or kind and bin header).
constexpr std::size_t kRowHeaderBound = 5;
constexpr std::size_t kCellBound = 11;
// Growing from less than this costs more copies than the memory it saves.
constexpr std::size_t kMinimumCapacity = 64 * 1024;
// MessagePack's array 32: a marker byte and a big-endian count.
constexpr unsigned char kArray32Marker = 0xDD;
constexpr std::size_t kArray32HeaderSize = 5;

}  // namespace

DataPacketWriter::DataPacketWriter(const std::vector<FieldDef>& fields,
                                   const std::vector<std::pair<std::string, Value>>& params,
                                   bool readOnly, std::size_t expectedRows, std::uint64_t blobBytes)
    : fieldCount_(fields.size()), readOnly_(readOnly) {
    std::size_t metadata = 16;
    for (const FieldDef& f : fields) metadata += f.name.size() + 32;
    for (const auto& [name, value] : params) metadata += name.size() + estimatedSize(value);
    const std::uint64_t rows =
        std::uint64_t{expectedRows} * (kRowHeaderBound + fieldCount_ * kCellBound);
    buffer_ = std::make_unique<Buffer>(
        std::max<std::uint64_t>(kPacketHeaderSize + metadata + rows + blobBytes, kMinimumCapacity));

    buffer_->claim(kPacketHeaderSize);
    msgpack::packer<Buffer> pk(*buffer_);
    pk.pack_array(3);
    packFields(pk, fields);
    packParams(pk, params);
    rowsHeaderAt_ = buffer_->size();
    buffer_->claim(kArray32HeaderSize);
}

DataPacketWriter::~DataPacketWriter() = default;

void DataPacketWriter::beginCell() {
    if (!buffer_) throw std::logic_error("the data packet was already finished");
    if (fieldCount_ == 0) throw std::logic_error("a data packet without fields has no cells");
    if (cellInRow_ == 0) {
        msgpack::packer<Buffer>(*buffer_).pack_array(static_cast<std::uint32_t>(fieldCount_));
        ++rows_;
    }
    if (++cellInRow_ == fieldCount_) cellInRow_ = 0;
}

void DataPacketWriter::value(const Value& v) {
    beginCell();
    msgpack::packer<Buffer> pk(*buffer_);
    packValue(pk, v);
}

void DataPacketWriter::leftOut() {
    beginCell();
    msgpack::packer<Buffer>(*buffer_).pack_nil();
}

char* DataPacketWriter::bytes(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("a blob of " + std::to_string(size) +
                                " bytes does not fit a packet");
    }
    beginCell();
    msgpack::packer<Buffer> pk(*buffer_);
    packBinValueHead(pk, ValueKind::Bytes, static_cast<std::uint32_t>(size));
    return buffer_->claim(size);
}

SharedBytes DataPacketWriter::finish() {
    if (!buffer_) throw std::logic_error("the data packet was already finished");
    if (cellInRow_ != 0) {
        throw std::logic_error("the last row of the data packet is missing cells");
    }
    if (rows_ > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("too many rows for one data packet");
    }
    char* header = buffer_->data() + rowsHeaderAt_;
    header[0] = static_cast<char>(kArray32Marker);
    putBigEndian<4>(header + 1, rows_);
    writeHeader(buffer_->data(), PacketKind::Data, readOnly_, rows_,
                buffer_->size() - kPacketHeaderSize);
    SharedBytes packet = buffer_->release();
    buffer_.reset();
    return packet;
}

}  // namespace wire
