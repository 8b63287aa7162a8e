/*
 * Implements the test client as a blocking IPv4 loopback socket. Requests go out as
 * length-prefixed frames, and replies are read back against a deadline. Each request helper
 * encodes with wire::encode, writes the frame with send, then blocks in readFrame for exactly one
 * frame and hands its body to the matching decoder. awaitReadable and readExactly put a deadline
 * on every read, so a silent server raises std::runtime_error instead of blocking forever. fd_ is
 * -1 once the client is closed or moved from, and close checks for that, so the destructor may run
 * after an explicit close.
 */
#include "tests/server/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tovimar::test {

namespace {

// Reads errno while building the message, so nothing may overwrite errno between the failing call
// and this one; the constructor restores errno after close for this reason.
[[noreturn]] void failWithErrno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Waits until `fd` is readable, or throws at the deadline.
void awaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    // Recomputes the time left on each pass, so a retry after EINTR does not restart the full
    // timeout; under one millisecond left truncates to zero and counts as expired.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("timed out waiting for the server");
        pollfd p{fd, POLLIN, 0};
        // Any ready event returns, POLLHUP and POLLERR included; the recv that follows then
        // reports end of stream or the error itself.
        const int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return;
        if (n < 0 && errno != EINTR) failWithErrno("poll");
    }
}

void readExactly(int fd, char* out, std::size_t size,
                 std::chrono::steady_clock::time_point deadline) {
    // Loops because recv on a stream may return fewer bytes than asked; all chunks share one
    // deadline, so the whole read is bounded, not each chunk.
    std::size_t done = 0;
    while (done < size) {
        awaitReadable(fd, deadline);
        const ssize_t n = recv(fd, out + done, size - done, 0);
        // Zero from recv is an orderly shutdown by the peer, treated as a failure here because the
        // frame is still incomplete.
        if (n == 0) throw std::runtime_error("the server closed the connection");
        if (n < 0) {
            if (errno == EINTR) continue;
            failWithErrno("recv");
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

// Puts the length most significant byte first: a 300-byte body gives header bytes 0x00 0x00 0x01
// 0x2C before the body.
std::string frameOf(std::string_view body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                      static_cast<char>(n >> 8), static_cast<char>(n)};
    frame += body;
    return frame;
}

RawClient::RawClient(std::uint16_t port) {
    // SOCK_CLOEXEC keeps the descriptor from being inherited across exec by any child process.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) failWithErrno("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, so the connect error is saved and put back for the thrown
        // message.
        const int error = errno;
        ::close(fd_);
        errno = error;
        failWithErrno("connect to port " + std::to_string(port));
    }
    const int one = 1;
    // TCP_NODELAY sends small frames at once rather than letting Nagle's algorithm hold them back
    // waiting for more data.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Leaves -1 in the source so its destructor does not close the descriptor now owned here.
RawClient::RawClient(RawClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RawClient::~RawClient() {
    close();
}

void RawClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RawClient::sendBytes(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE, which would
        // end the test process; EPIPE and ECONNRESET become a false return.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE || errno == ECONNRESET) return false;
            failWithErrno("send");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RawClient::send(const wire::Request& request) {
    wire::OutgoingFrame frame = wire::encode(request);
    // finish yields the frame as a list of iovec segments, which are sent as they stand rather
    // than joined into one buffer.
    std::vector<iovec> segments = frame.finish();
    std::size_t first = 0;
    while (first < segments.size()) {
        msghdr message{};
        message.msg_iov = segments.data() + first;
        // At most IOV_MAX segments fit one sendmsg call, so a longer list goes out over several
        // passes.
        message.msg_iovlen = std::min<std::size_t>(segments.size() - first, IOV_MAX);
        ssize_t n = sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE || errno == ECONNRESET) return false;
            failWithErrno("sendmsg");
        }
        // Step past what went out, leaving a partly sent segment trimmed to its rest.
        while (n > 0 && first < segments.size()) {
            iovec& s = segments[first];
            // Example: segments of 4 and 10 bytes with n = 7 consume the first (first becomes 1)
            // and advance the second by 3, leaving 7 bytes of it.
            const auto taken = std::min<std::size_t>(static_cast<std::size_t>(n), s.iov_len);
            s.iov_base = static_cast<char*>(s.iov_base) + taken;
            s.iov_len -= taken;
            n -= static_cast<ssize_t>(taken);
            if (s.iov_len == 0) ++first;
        }
        while (first < segments.size() && segments[first].iov_len == 0) ++first;
    }
    return true;
}

wire::SharedBytes RawClient::readFrame(std::chrono::milliseconds timeout) {
    // One deadline covers the header and the body together.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    unsigned char header[wire::kFrameHeaderSize];
    readExactly(fd_, reinterpret_cast<char*>(header), sizeof header, deadline);
    const std::uint32_t length = wire::parseFrameHeader(header);
    auto buffer = wire::SharedBytes::allocate(length);
    readExactly(fd_, buffer.get(), length, deadline);
    const char* data = buffer.get();
    // The returned view owns the allocation and spans all length bytes from its start.
    return wire::SharedBytes(std::move(buffer), data, length);
}

// True on end of stream or reset, with any data still arriving read and dropped; every
// runtime_error from awaitReadable, a poll failure as well as the timeout, becomes false.
bool RawClient::closedByServer(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char sink[4096];
    for (;;) {
        try {
            awaitReadable(fd_, deadline);
        } catch (const std::runtime_error&) {
            return false;
        }
        const ssize_t n = recv(fd_, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0 && errno != EINTR) failWithErrno("recv");
    }
}

wire::ReplyOr<wire::ConnectReply> RawClient::connect(wire::ConnectionParams params) {
    send(wire::ConnectRequest{std::move(params)});
    return wire::decodeConnectReply(readFrame());
}

wire::ReplyOr<wire::PrepareReply> RawClient::prepare(std::string text, std::string commandType) {
    send(wire::PrepareRequest{0, std::move(commandType), std::move(text)});
    return wire::decodePrepareReply(readFrame());
}

wire::ReplyOr<wire::ExecuteReply> RawClient::execute(std::uint32_t handle,
                                                     std::vector<wire::Value> values) {
    send(wire::ExecuteRequest{handle, std::move(values)});
    return wire::decodeExecuteReply(readFrame());
}

wire::ReplyOr<wire::AckReply> RawClient::closeCommand(std::uint32_t handle) {
    send(wire::CloseCommandRequest{handle});
    return wire::decodeAckReply(readFrame());
}

// Sends without waiting for a reply; a caller learns that the server acted on it through
// closedByServer.
void RawClient::disconnect() {
    send(wire::DisconnectRequest{});
}

}  // namespace tovimar::test
