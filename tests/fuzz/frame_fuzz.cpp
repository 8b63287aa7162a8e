// The client's frame reader: what a server sends, through a real loopback socket into the
// client's channel, which cuts it into frames through its read buffer (frames that fit) or in
// place (larger ones). Each frame is then decoded as the reply the client waits for.
//
//   input := buffer_choice:u8 reply_choice:u8 stream     stream: the server's bytes, as sent

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/dbx/tcp_channel.h"
#include "platform/rtl/exceptions.h"
#include "tests/fuzz/fuzz_input.h"
#include "wire/protocol.h"

namespace {

using namespace std::chrono_literals;

// The socket buffers hold any input whole, so writing it never waits for the reader.
constexpr std::size_t kMaxStream = 64 * 1024;
constexpr int kSocketBuffer = 4 * kMaxStream;
constexpr std::uint32_t kMaxFrame = kMaxStream;

int listener = -1;
std::uint16_t listenerPort = 0;

void listenOnLoopback() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        tovimar::fuzz::fail("cannot listen on loopback");
    }
    listenerPort = ntohs(address.sin_port);
}

void decodeAsReply(const wire::SharedBytes& body, unsigned choice) {
    try {
        switch (choice % 4) {
            case 0:
                wire::decodeConnectReply(body);
                break;
            case 1:
                wire::decodePrepareReply(body);
                break;
            case 2:
                wire::decodeExecuteReply(body);
                break;
            default:
                wire::decodeAckReply(body);
                break;
        }
    } catch (const wire::DecodeError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    listenOnLoopback();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size - 2 > kMaxStream) return 0;
    static constexpr std::size_t kBufferSizes[] = {8, 64, 4096, 32 * 1024};
    dbx::TcpChannelOptions options;
    options.host = "127.0.0.1";
    options.port = listenerPort;
    options.bufferSize = kBufferSizes[data[0] % 4];
    options.connectTimeout = 5s;
    options.communicationTimeout = 5s;
    options.maxFrame = kMaxFrame;
    dbx::TcpChannel channel(options);

    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) tovimar::fuzz::fail("accept failed");
    setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
    // Closing with a reset leaves no TIME_WAIT behind: millions of inputs, one port each.
    const linger reset{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    for (std::size_t at = 2; at < size;) {
        const ssize_t n = write(peer, data + at, size - at);
        if (n <= 0) tovimar::fuzz::fail("cannot write the stream");
        at += static_cast<std::size_t>(n);
    }
    shutdown(peer, SHUT_WR);

    for (unsigned frame = 0;; ++frame) {
        wire::SharedBytes body;
        try {
            body = channel.Receive();
        } catch (const rtl::Exception&) {
            break;  // the end of the stream, or a frame over the limit
        }
        decodeAsReply(body, data[1] + frame);
    }
    close(peer);
    return 0;
}
