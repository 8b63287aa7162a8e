#pragma once
// Framing of every message between client and server.
//
//   frame := length:uint32 (big-endian) body:byte[length]      body: one MessagePack document
//
// A receiver checks `length` against its limit before it allocates anything.

#include <sys/uio.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <msgpack.hpp>

#include "wire/coding.h"

namespace wire {

constexpr std::size_t kFrameHeaderSize = 4;
static_assert(kFrameHeaderSize == sizeof(std::uint32_t));

// The server's default limit for one frame's body.
constexpr std::uint64_t kDefaultMaxFrame = 1ull << 30;

inline std::uint32_t parseFrameHeader(const unsigned char* h) {
    return getBig32(h);
}

// An encoded frame: header and body as a list of segments ready for a gathering write.
// Contents of 64 KiB and more are referenced, not copied: whatever the encoder was given must
// outlive this object's use. Move-only.
class OutgoingFrame {
  public:
    static constexpr std::size_t kReferenceThreshold = 64 * 1024;

    OutgoingFrame();
    OutgoingFrame(OutgoingFrame&&) noexcept = default;
    OutgoingFrame& operator=(OutgoingFrame&&) noexcept = default;

    msgpack::packer<msgpack::vrefbuffer> packer() {
        return msgpack::packer<msgpack::vrefbuffer>(*body_);
    }

    // Writes the header for the body packed so far and returns header and body segments.
    const std::vector<iovec>& finish();
    std::size_t size() const;  // header included; valid after finish()

  private:
    // On the heap so that segments stay valid when the frame is moved.
    std::unique_ptr<std::array<unsigned char, kFrameHeaderSize>> header_;
    std::unique_ptr<msgpack::vrefbuffer> body_;
    std::vector<iovec> segments_;
};

}  // namespace wire
