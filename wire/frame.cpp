/*
 * Assembles one outgoing frame. The body is packed through packer(); finish() then sums the body's
 * segments, writes that sum big-endian into the header, and lists the header followed by the
 * body's segments for one gathering write.
 */
#include "wire/frame.h"

#include <limits>
#include <stdexcept>

namespace wire {

OutgoingFrame::OutgoingFrame()
    : header_(std::make_unique<std::array<unsigned char, kFrameHeaderSize>>()),
      body_(std::make_unique<msgpack::vrefbuffer>(kReferenceThreshold)) {}

const std::vector<iovec>& OutgoingFrame::finish() {
    std::size_t bodySize = 0;
    const iovec* v = body_->vector();
    const std::size_t n = body_->vector_size();
    for (std::size_t i = 0; i < n; ++i) bodySize += v[i].iov_len;
    // A 32-bit length field cannot describe a body of 4 GiB or more, so such a body is refused
    // before the header is written.
    if (bodySize > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("message larger than a frame can carry");
    }
    putBig32(header_->data(), static_cast<std::uint32_t>(bodySize));
    segments_.clear();
    segments_.push_back({header_->data(), header_->size()});
    segments_.insert(segments_.end(), v, v + n);
    return segments_;
}

std::size_t OutgoingFrame::size() const {
    std::size_t total = 0;
    for (const iovec& s : segments_) total += s.iov_len;
    return total;
}

}  // namespace wire
