#pragma once
// FrameBuffer: where the body of one incoming frame (wire/frame.h) collects, grown with the
// bytes that actually arrive rather than allocated at the size the header claims.
//
// A header costs its sender four bytes and could otherwise make the receiver hold up to the
// frame limit for as long as it pleases. Here the buffer starts at a few KiB and doubles only
// when what arrived has filled it, so it never holds more than twice what was received (and
// never more than the claimed length). Large buffers are mappings of their own on huge pages,
// and grow by moving their pages (mremap) instead of copying their contents.
//
//   FrameBuffer buffer(length);
//   while (!buffer.complete()) {
//       if (buffer.room() == 0) buffer.grow();        // throws std::bad_alloc
//       buffer.commit(read(buffer.space(), buffer.room()));
//   }
//   SharedBytes body = buffer.take();
//
// Not thread-safe; move-only. Whatever take() returned stays valid after the FrameBuffer goes.

#include <cstddef>

#include "wire/shared_bytes.h"

namespace wire {

class FrameBuffer {
  public:
    // The first allocation, or the whole frame when it is smaller.
    static constexpr std::size_t kFirstCapacity = 4 * 1024;

    // Allocates nothing yet.
    explicit FrameBuffer(std::size_t length) : length_(length) {}
    ~FrameBuffer();
    FrameBuffer(FrameBuffer&& other) noexcept;
    FrameBuffer& operator=(FrameBuffer&& other) noexcept;
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    std::size_t length() const { return length_; }
    std::size_t filled() const { return filled_; }
    std::size_t capacity() const { return capacity_; }
    bool complete() const { return filled_ == length_; }

    // Where the next bytes go, and how many fit before the buffer must grow.
    char* space() { return data_ + filled_; }
    std::size_t room() const { return capacity_ - filled_; }
    void commit(std::size_t n) { filled_ += n; }

    // The capacity the next grow() reaches: double the present one, at most the frame's length.
    std::size_t nextCapacity() const;
    // Grows to nextCapacity(), keeping what was filled. Throws std::bad_alloc, leaving the
    // buffer as it was.
    void grow();

    // The whole body, shared; the buffer is empty afterwards. Call once complete().
    SharedBytes take();

  private:
    void release() noexcept;

    std::size_t length_ = 0;
    std::size_t filled_ = 0;
    std::size_t capacity_ = 0;
    char* data_ = nullptr;
    std::size_t mapped_ = 0;  // bytes mapped at data_, or 0 while data_ comes from malloc
};

}  // namespace wire
