#pragma once
// TcpChannel: the client's blocking TCP transport to the application server, with time-outs.
//
// Frames (wire/frame.h) go out through a write buffer and come in through a read buffer, both
// of `bufferSize` bytes; a frame larger than the buffer is written and read in place, without
// a copy through the buffer.
//
// Failures: socket errors as ESocketError (Windows numbers, see dbx_errors.h); a connect that
// takes longer than the connect time-out, or an answer silent for longer than the
// communication time-out, as TDBXError "Connection timeout error" / "Communication timeout
// error". After any failure the channel is unusable and further calls fail.
//
// Progress: while a transfer observer is installed (transfer_observer.h), every piece sent or
// received is reported to it, and it hears at least every kProgressTick while the channel
// waits.
//
// Threading: one thread at a time.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "platform/dbx/transfer_observer.h"
#include "wire/frame.h"
#include "wire/shared_bytes.h"

namespace dbx {

struct TcpChannelOptions {
    std::string host;
    std::uint16_t port = 0;
    std::size_t bufferSize = 32 * 1024;
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds communicationTimeout{60'000};
    std::uint64_t maxFrame = wire::kDefaultMaxFrame;
};

class TcpChannel {
  public:
    // Resolves the host to an IPv4 address and connects, with TCP_NODELAY.
    explicit TcpChannel(const TcpChannelOptions& options);
    ~TcpChannel();
    TcpChannel(const TcpChannel&) = delete;
    TcpChannel& operator=(const TcpChannel&) = delete;

    void Send(wire::OutgoingFrame& frame);
    // The next frame's body.
    wire::SharedBytes Receive();
    void Close() noexcept;

    std::size_t BufferSize() const { return options_.bufferSize; }
    bool IsOpen() const { return socket_.is_open(); }

  private:
    template <typename Start>
    std::size_t run(std::chrono::milliseconds timeout, const char* timeoutMessage, Start start);
    void readAtLeast(std::size_t n);  // into the read buffer
    void readInto(char* data, std::size_t n);
    void writeAll(std::vector<asio::const_buffer> buffers);
    void reportProgress(std::size_t bytes);

    TcpChannelOptions options_;
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    std::vector<char> readBuffer_;
    std::size_t readBegin_ = 0;
    std::size_t readEnd_ = 0;
    std::vector<char> writeBuffer_;
    TransferProgress progress_;
};

}  // namespace dbx
