/*
 * Builds a packet in one growing allocation: the constructor claims the header's bytes first,
 * writes append the payload behind them, and finish() fills in the big-endian header and hands the
 * bytes over.
 */
#include "wire/packet_buffer.h"

#include <algorithm>
#include <utility>

#include "wire/coding.h"

namespace wire {

PacketBuffer::PacketBuffer(std::size_t capacity)
    : data_(SharedBytes::allocate(std::max(capacity, kPacketHeaderSize))),
      capacity_(std::max(capacity, kPacketHeaderSize)) {
    claim(kPacketHeaderSize);
}

void PacketBuffer::reallocate(std::size_t more) {
    // Doubling keeps repeated growth cheap, and size_ + more wins when one claim outgrows twice
    // the capacity: with 100 bytes held, capacity 128 and a claim of 300, the new capacity is 400.
    const std::size_t capacity = std::max(size_ + more, 2 * capacity_);
    std::shared_ptr<char[]> next = SharedBytes::allocate(capacity);
    if (size_ > 0) std::memcpy(next.get(), data_.get(), size_);
    data_ = std::move(next);
    capacity_ = capacity;
}

SharedBytes PacketBuffer::finish(PacketKind kind, bool readOnly, std::uint32_t count) {
    using namespace packet_header;
    char* h = data_.get();
    std::memcpy(h + kMagicAt, kMagic, kMagicSize);
    putBigEndian<kVersionSize>(h + kVersionAt, kPacketVersion);
    putBigEndian<kKindSize>(h + kKindAt, static_cast<std::uint8_t>(kind));
    putBigEndian<kFlagsSize>(h + kFlagsAt, readOnly ? kFlagReadOnly : 0);
    putBigEndian<kReservedSize>(h + kReservedAt, 0);
    putBigEndian<kRowCountSize>(h + kRowCountAt, count);
    // The payload is every byte claimed after the header's 24.
    putBigEndian<kPayloadLengthSize>(h + kPayloadLengthAt, size_ - kPacketHeaderSize);
    capacity_ = 0;
    return SharedBytes(std::move(data_), h, std::exchange(size_, 0));
}

}  // namespace wire
