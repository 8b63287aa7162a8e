/*
 * Streams a data packet into one PacketBuffer. The constructor sizes the buffer, writes the
 * three-element top array with the fields and parameters, and reserves room for the rows' array
 * header. value, leftOut and bytes each add one cell and open a new row array when a row starts;
 * row adds a whole row at once. finish fills the reserved header with the row count and hands the
 * buffer over, after which any further call throws.
 */
#include "wire/data_packet_writer.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "wire/coding.h"
#include "wire/packet_buffer.h"
#include "wire/packet_parts.h"
#include "wire/value_codec.h"

namespace wire {

namespace {

// Growing from less than this costs more copies than the memory it saves.
constexpr std::size_t kMinimumCapacity = 64 * 1024;
// MessagePack's array 32: a marker byte and a big-endian count.
constexpr unsigned char kArray32Marker = 0xDD;
// Always the 5-byte form, whatever the count, because the space is reserved before any row and the
// count is known only at finish.
constexpr std::size_t kArray32HeaderSize = 5;
static_assert(kArray32HeaderSize == 1 + sizeof(std::uint32_t));

}  // namespace

DataPacketWriter::DataPacketWriter(const std::vector<FieldDef>& fields,
                                   const std::vector<std::pair<std::string, Value>>& params,
                                   bool readOnly, std::size_t expectedRows, std::uint64_t blobBytes)
    : fieldCount_(fields.size()), readOnly_(readOnly) {
    // Bounds the framing per row. For example, 1000 rows of 4 fields reserve 1000 ×
    // (kArrayHeaderBound + 4 × kValueFramingBound) bytes, and blobBytes then adds the contents.
    const std::uint64_t rows =
        std::uint64_t{expectedRows} * (kArrayHeaderBound + fieldCount_ * kValueFramingBound);
    const std::uint64_t capacity = kPacketHeaderSize + kArrayHeaderBound + fieldsSizeHint(fields) +
                                   paramsSizeHint(params) + kArray32HeaderSize + rows + blobBytes;
    // Summed in 64 bits, then raised to at least kMinimumCapacity.
    buffer_ = std::make_unique<PacketBuffer>(std::max<std::uint64_t>(capacity, kMinimumCapacity));

    msgpack::packer<PacketBuffer> pk(*buffer_);
    pk.pack_array(3);
    packFields(pk, fields);
    packParams(pk, params);
    // The rows' array header belongs at this offset; claim sets aside its 5 bytes for finish to
    // fill.
    rowsHeaderAt_ = buffer_->size();
    buffer_->claim(kArray32HeaderSize);
}

DataPacketWriter::~DataPacketWriter() = default;

PacketBuffer& DataPacketWriter::buffer() {
    if (!buffer_) throw std::logic_error("the data packet was already finished");
    return *buffer_;
}

void DataPacketWriter::beginCell() {
    PacketBuffer& b = buffer();
    if (fieldCount_ == 0) throw std::logic_error("a data packet without fields has no cells");
    // The first cell of each row opens the row's array and counts the row, so rows_ includes a row
    // still being filled; finish refuses that case.
    if (cellInRow_ == 0) {
        msgpack::packer<PacketBuffer>(b).pack_array(static_cast<std::uint32_t>(fieldCount_));
        ++rows_;
    }
    // Wraps to 0 after the last field: with 3 fields the count goes 1, 2, then 0, ready for the
    // next row.
    if (++cellInRow_ == fieldCount_) cellInRow_ = 0;
}

void DataPacketWriter::value(const Value& v) {
    beginCell();
    // beginCell has already thrown if the writer is spent, so buffer_ is non-null here.
    msgpack::packer<PacketBuffer> pk(*buffer_);
    packValue(pk, v);
}

void DataPacketWriter::leftOut(std::uint64_t size) {
    beginCell();
    msgpack::packer<PacketBuffer> pk(*buffer_);
    packLeftOut(pk, size);
}

char* DataPacketWriter::bytes(std::size_t size) {
    // Checked before beginCell, so a blob that is too large leaves the cell position unchanged; a
    // MessagePack bin length has 32 bits.
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("a blob of " + std::to_string(size) +
                                " bytes does not fit a packet");
    }
    beginCell();
    msgpack::packer<PacketBuffer> pk(*buffer_);
    packBinValueHead(pk, ValueKind::Bytes, static_cast<std::uint32_t>(size));
    // Points into the buffer, which a later write may grow and move; hence the rule that the
    // caller fills these bytes first.
    return buffer_->claim(size);
}

void DataPacketWriter::row(const Row& cells) {
    PacketBuffer& b = buffer();
    // Each call counts one row of its own and cannot complete a row begun cell by cell.
    if (cellInRow_ != 0) throw std::logic_error("a row was begun cell by cell and not finished");
    msgpack::packer<PacketBuffer> pk(b);
    packRow(pk, cells);
    ++rows_;
}

SharedBytes DataPacketWriter::finish() {
    PacketBuffer& b = buffer();
    if (cellInRow_ != 0) {
        throw std::logic_error("the last row of the data packet is missing cells");
    }
    // The count must fit the 32-bit field of the reserved header.
    if (rows_ > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("too many rows for one data packet");
    }
    const auto rows = static_cast<std::uint32_t>(rows_);
    char* header = b.at(rowsHeaderAt_);
    header[0] = static_cast<char>(kArray32Marker);
    putBig32(header + 1, rows);
    SharedBytes packet = b.finish(PacketKind::Data, readOnly_, rows);
    // Dropping the buffer makes every later call throw through buffer().
    buffer_.reset();
    return packet;
}

}  // namespace wire
