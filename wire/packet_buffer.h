#pragma once
// PacketBuffer: one data packet as it is written, in one allocation filled front to back, for
// every packet encoder. Room for the header is kept at the front and filled in by finish(),
// once the payload's length is known, so the payload (blobs included) is written exactly once.
//
// A msgpack::packer<PacketBuffer> writes the payload through write(); claim() hands out room
// for bytes the caller writes in place. The buffer is sized up front and grows, moving what it
// holds, when a write goes past that. Pointers from claim() and at() are valid until the next
// write or claim. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "wire/packet.h"
#include "wire/shared_bytes.h"

namespace wire {

class PacketBuffer {
  public:
    // Room for `capacity` bytes, the header's included.
    explicit PacketBuffer(std::size_t capacity);
    PacketBuffer(const PacketBuffer&) = delete;
    PacketBuffer& operator=(const PacketBuffer&) = delete;

    // The packer writes a few bytes at a time; a loop does those without a call to memcpy.
    void write(const char* data, std::size_t size) {
        char* out = claim(size);
        if (size <= 8) {
            for (std::size_t i = 0; i < size; ++i) out[i] = data[i];
        } else {
            std::memcpy(out, data, size);
        }
    }

    // The next `size` bytes of the payload, for the caller to fill.
    char* claim(std::size_t size) {
        if (size > capacity_ - size_) reallocate(size);
        char* p = data_.get() + size_;
        size_ += size;
        return p;
    }

    // The byte at `offset` from the packet's start, the header's included.
    char* at(std::size_t offset) { return data_.get() + offset; }
    std::size_t size() const { return size_; }  // the header's included

    // The packet, its header filled in. The buffer is spent afterwards.
    SharedBytes finish(PacketKind kind, bool readOnly, std::uint32_t count);

  private:
    void reallocate(std::size_t more);

    std::shared_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace wire
