// Error packets, as a client reads them from the answer of AS_ApplyUpdates.

#include "tests/fuzz/packet_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return tovimar::fuzz::fuzzPacket(data, size, &wire::decodeErrorPacket);
}
