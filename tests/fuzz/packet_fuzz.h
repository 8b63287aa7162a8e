#pragma once
// One packet decoder under the fuzzer: any packet it accepts must encode and decode again.

#include "tests/fuzz/fuzz_input.h"
#include "wire/packet.h"

namespace tovimar::fuzz {

template <typename Packet>
int fuzzPacket(const std::uint8_t* data, std::size_t size,
               Packet (*decode)(const wire::SharedBytes&)) {
    Packet packet;
    try {
        packet = decode(bytesOf(data, size));
    } catch (const wire::DecodeError&) {
        return 0;
    }
    try {
        decode(wire::encodePacket(packet));
    } catch (const wire::DecodeError&) {
        fail("an accepted packet did not decode again");
    }
    return 0;
}

}  // namespace tovimar::fuzz
