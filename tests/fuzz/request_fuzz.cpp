// Frame bodies as the server decodes them: any request it accepts must encode and decode again.

#include "tests/fuzz/fuzz_input.h"
#include "wire/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wire::Request request;
    try {
        request = wire::decodeRequest(tovimar::fuzz::bytesOf(data, size));
    } catch (const wire::DecodeError&) {
        return 0;
    }
    wire::OutgoingFrame again = wire::encode(request);
    try {
        const wire::Request back = wire::decodeRequest(tovimar::fuzz::bodyOf(again));
        if (back.index() != request.index()) tovimar::fuzz::fail("request changed its kind");
    } catch (const wire::DecodeError&) {
        tovimar::fuzz::fail("an accepted request did not decode again");
    }
    return 0;
}
