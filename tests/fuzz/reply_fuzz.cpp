// Frame bodies as the client decodes the server's replies. The first byte picks the reply the
// client waits for; any reply it accepts must encode and decode again.

#include "tests/fuzz/fuzz_input.h"
#include "wire/protocol.h"

namespace {

template <typename T>
void roundTrip(const wire::SharedBytes& body,
               wire::ReplyOr<T> (*decode)(const wire::SharedBytes&)) {
    wire::ReplyOr<T> reply;
    try {
        reply = decode(body);
    } catch (const wire::DecodeError&) {
        return;
    }
    wire::OutgoingFrame again = std::visit([](const auto& r) { return wire::encode(r); }, reply);
    try {
        if (decode(tovimar::fuzz::bodyOf(again)).index() != reply.index()) {
            tovimar::fuzz::fail("reply changed between error and success");
        }
    } catch (const wire::DecodeError&) {
        tovimar::fuzz::fail("an accepted reply did not decode again");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const wire::SharedBytes body = tovimar::fuzz::bytesOf(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            roundTrip(body, &wire::decodeConnectReply);
            break;
        case 1:
            roundTrip(body, &wire::decodePrepareReply);
            break;
        case 2:
            roundTrip(body, &wire::decodeExecuteReply);
            break;
        default:
            roundTrip(body, &wire::decodeAckReply);
            break;
    }
    return 0;
}
