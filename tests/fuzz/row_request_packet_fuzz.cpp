// Row request packets, as the provider reads them from AS_RowRequest.

#include "tests/fuzz/packet_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return tovimar::fuzz::fuzzPacket(data, size, &wire::decodeRowRequestPacket);
}
