// Data packets, through both of their readers: the one that gives each row a vector and the
// one that keeps all cells in one block must agree on what is a packet.

#include "tests/fuzz/packet_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool blockAccepted = true;
    try {
        wire::decodeBlockDataPacket(tovimar::fuzz::bytesOf(data, size));
    } catch (const wire::DecodeError&) {
        blockAccepted = false;
    }
    bool rowsAccepted = true;
    try {
        wire::decodeDataPacket(tovimar::fuzz::bytesOf(data, size));
    } catch (const wire::DecodeError&) {
        rowsAccepted = false;
    }
    if (blockAccepted != rowsAccepted) tovimar::fuzz::fail("the two data packet readers disagree");
    return tovimar::fuzz::fuzzPacket(data, size, &wire::decodeDataPacket);
}
