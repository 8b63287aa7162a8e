// A frame's buffer grows with what arrives and keeps it all, across the move from the heap to a
// mapping of its own and the mapping's growth.

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>

#include "wire/frame_buffer.h"
#include "wire/msgpack_reader.h"
#include "wire/protocol.h"

namespace wire {
namespace {

// Fills `buffer` to the end in pieces of `piece` bytes, byte i being i % 251.
void fill(FrameBuffer& buffer, std::size_t piece) {
    while (!buffer.complete()) {
        if (buffer.room() == 0) {
            const std::size_t before = buffer.capacity();
            buffer.grow();
            // Never more than twice what arrived, past the first few KiB.
            EXPECT_LE(buffer.capacity(), std::max(FrameBuffer::kFirstCapacity, 2 * before));
        }
        const std::size_t n = std::min(piece, buffer.room());
        for (std::size_t i = 0; i < n; ++i) {
            buffer.space()[i] = static_cast<char>((buffer.filled() + i) % 251);
        }
        buffer.commit(n);
    }
}

TEST(FrameBufferTest, HoldsNothingUntilBytesArriveAndAtMostTwiceWhatArrived) {
    FrameBuffer buffer(1u << 30);
    EXPECT_EQ(buffer.capacity(), 0u);
    buffer.grow();
    EXPECT_EQ(buffer.capacity(), FrameBuffer::kFirstCapacity);
    buffer.commit(1);
    EXPECT_EQ(buffer.room(), FrameBuffer::kFirstCapacity - 1);
}

TEST(FrameBufferTest, KeepsEveryByteThroughItsGrowth) {
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{100'000},
          std::size_t{(4u << 20) - 1}, std::size_t{(20u << 20) + 3}}) {
        SCOPED_TRACE(length);
        FrameBuffer buffer(length);
        fill(buffer, 65'536 + 7);
        EXPECT_EQ(buffer.capacity(), length);
        const SharedBytes body = buffer.take();
        ASSERT_EQ(body.size(), length);
        bool same = true;
        for (std::size_t i = 0; i < length && same; ++i) {
            same = static_cast<unsigned char>(body.data()[i]) == i % 251;
        }
        EXPECT_TRUE(same);
        EXPECT_EQ(buffer.capacity(), 0u);
    }
}

TEST(FrameBufferTest, MovedBuffersKeepTheirBytes) {
    FrameBuffer first(10'000);
    fill(first, 3000);
    FrameBuffer second(std::move(first));
    FrameBuffer third(0);
    third = std::move(second);
    const SharedBytes body = third.take();
    ASSERT_EQ(body.size(), 10'000u);
    EXPECT_EQ(static_cast<unsigned char>(body.data()[9999]), 9999 % 251);
}

std::string executeOfNulls(std::uint32_t count) {
    msgpack::sbuffer out;
    msgpack::packer<msgpack::sbuffer> pk(out);
    pk.pack_array(3);
    pk.pack(3);
    pk.pack(1);
    pk.pack_array(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        pk.pack_array(1);
        pk.pack(0);
    }
    return std::string(out.data(), out.size());
}

TEST(DecodeLimitTest, ARequestDecodesToNoMoreElementsThanTheReceiverTakes) {
    // The request's 3 elements, its 1,000 values, and the kind inside each value.
    const SharedBytes body = SharedBytes::copyOf(executeOfNulls(1000));
    EXPECT_EQ(std::get<ExecuteRequest>(decodeRequest(body, 2003)).values.size(), 1000u);
    EXPECT_THROW(decodeRequest(body, 2002), DecodeError);
}

TEST(DecodeLimitTest, ACountOfValuesIsCheckedAgainstTheBytesTheyNeed) {
    // 1,000 values claimed, each of which needs two bytes, in 1,500 bytes.
    std::string body = executeOfNulls(1000);
    body.resize(body.size() - 500);
    EXPECT_THROW(decodeRequest(SharedBytes::copyOf(body)), DecodeError);
}

}  // namespace
}  // namespace wire
