/*
 * Implements a blocking TCP channel over asio: each read or write starts one asynchronous
 * operation and drives the private io_context until it completes or its time-out passes. Receive
 * reads a frame header into the fixed read buffer, then the body: small bodies are copied through
 * that buffer, and large ones are read straight into their own allocation. Bytes read past the end
 * of a frame stay buffered for the next Receive. Send copies frames no larger than bufferSize into
 * one contiguous write buffer and writes larger ones from their segments. Every transferred chunk
 * updates progress_, which the current TransferObserver, if any, is shown.
 */
#include "platform/dbx/tcp_channel.h"

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/write.hpp>
#include <cstring>

#include "platform/dbx/dbx_errors.h"
#include "platform/dbx/transfer_observer.h"

namespace dbx {

// readBuffer_ takes its full size up front, while writeBuffer_ only reserves it.
TcpChannel::TcpChannel(const TcpChannelOptions& options)
    : options_(options), socket_(io_), readBuffer_(options.bufferSize), writeBuffer_() {
    writeBuffer_.reserve(options.bufferSize);
    std::error_code ec;
    asio::ip::tcp::resolver resolver(io_);
    // Resolves IPv4 addresses only, with the port passed as a decimal service string.
    const auto endpoints =
        resolver.resolve(asio::ip::tcp::v4(), options.host, std::to_string(options.port), ec);
    if (ec) throw socketErrorFor(ec);
    if (endpoints.empty()) throw ESocketError(11001, "Host not found.");

    // Connecting is bounded by connectTimeout; on time-out or error, run closes the socket and
    // throws, so a failed constructor leaves no open socket.
    run(options.connectTimeout, "Connection timeout error", [&](auto done) {
        asio::async_connect(socket_, endpoints,
                            [done](const std::error_code& e, const auto&) { done(e, 0); });
    });
    // A failure to disable Nagle's algorithm is absorbed by ec and does not fail the constructor.
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
}

TcpChannel::~TcpChannel() {
    Close();
}

void TcpChannel::Close() noexcept {
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

// Runs one asynchronous operation to completion, or gives up after `timeout` of silence.
template <typename Start>
std::size_t TcpChannel::run(std::chrono::milliseconds timeout, const char* timeoutMessage,
                            Start start) {
    // would_block means "not finished yet": the handler overwrites it with the real result,
    // success included.
    std::error_code result = asio::error::would_block;
    std::size_t transferred = 0;
    start([&](const std::error_code& e, std::size_t n) {
        result = e;
        transferred = n;
    });
    // run_for leaves the context stopped once the previous operation has run out of work, and
    // restart lets it run again.
    io_.restart();
    if (TransferObserver* observer = CurrentTransferObserver()) {
        // The same time-out, waited in ticks, so that the observer hears of a silent server too.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Each pass waits at most one tick and then reports progress, so the observer hears from
        // the channel at least once per tick, under the same overall time-out.
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds::zero()) break;
            io_.run_for(std::min(left, kProgressTick));
            if (result != asio::error::would_block) break;
            observer->Progress(progress_);
        }
    } else {
        io_.run_for(timeout);
    }
    if (result == asio::error::would_block) {
        // Silence for the whole time-out: abandon the operation and the connection with it.
        Close();
        // The handler captures locals by reference; running the context until the cancelled
        // handler completes keeps it from firing later, after this frame has ended.
        io_.restart();
        io_.run();
        throw TDBXError(TimedOut, timeoutMessage);
    }
    // Any other error also closes the socket before throwing.
    if (result) {
        Close();
        throw socketErrorFor(result);
    }
    return transferred;
}

// Makes sure at least n unread bytes sit in readBuffer_ from readBegin_; n must fit within
// readBuffer_.size().
void TcpChannel::readAtLeast(std::size_t n) {
    if (readEnd_ - readBegin_ >= n) return;
    // Compacting moves the unread bytes to the front so the rest of the buffer is free: begin 10
    // and end 14 become begin 0 and end 4.
    if (readBegin_ > 0) {
        std::memmove(readBuffer_.data(), readBuffer_.data() + readBegin_, readEnd_ - readBegin_);
        readEnd_ -= readBegin_;
        readBegin_ = 0;
    }
    // Each read takes whatever is available, possibly more than n, and the surplus stays buffered.
    while (readEnd_ < n) {
        const std::size_t got =
            run(options_.communicationTimeout, "Communication timeout error", [&](auto done) {
                socket_.async_read_some(
                    asio::buffer(readBuffer_.data() + readEnd_, readBuffer_.size() - readEnd_),
                    done);
            });
        readEnd_ += got;
        reportProgress(got);
    }
}

// Reads straight into the caller's memory, bypassing readBuffer_, until exactly n bytes have
// arrived, never reading past n.
void TcpChannel::readInto(char* data, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const std::size_t piece = run(
            options_.communicationTimeout, "Communication timeout error",
            [&](auto done) { socket_.async_read_some(asio::buffer(data + got, n - got), done); });
        got += piece;
        reportProgress(piece);
    }
}

void TcpChannel::reportProgress(std::size_t bytes) {
    progress_.done += bytes;
    // Clamping to the total keeps bytes read ahead for the next frame from pushing done past it.
    if (progress_.total != 0) progress_.done = std::min(progress_.done, progress_.total);
    if (TransferObserver* observer = CurrentTransferObserver()) observer->Progress(progress_);
}

wire::SharedBytes TcpChannel::Receive() {
    if (!IsOpen()) throw socketErrorFor(asio::error::not_connected);
    // total stays 0 while the header is read, so reportProgress does not clamp during that phase.
    progress_ = TransferProgress{TransferDirection::Receiving, 0, 0};
    readAtLeast(wire::kFrameHeaderSize);
    const std::uint32_t length = wire::parseFrameHeader(
        reinterpret_cast<const unsigned char*>(readBuffer_.data() + readBegin_));
    readBegin_ += wire::kFrameHeaderSize;
    // From here on the count is of the body: what came with the header is part of it.
    progress_.total = length;
    // For example, length 100 with 40 body bytes already buffered starts at done 40.
    progress_.done = std::min<std::uint64_t>(length, readEnd_ - readBegin_);
    // The length is checked before allocation, so an oversized frame allocates nothing; the socket
    // is closed because the rest of the stream can no longer be followed.
    if (length > options_.maxFrame) {
        Close();
        throw TDBXError(
            ProtocolViolation,
            "The server sent a message of " + std::to_string(length) + " bytes, more than allowed");
    }
    auto body = wire::SharedBytes::allocate(length);
    const std::size_t buffered = std::min<std::size_t>(length, readEnd_ - readBegin_);
    // This bound keeps the whole body within the read buffer, so readAtLeast can hold it once it
    // compacts.
    if (length <= readBuffer_.size() - wire::kFrameHeaderSize) {
        // Small frames arrive through the read buffer, often together with the header.
        readAtLeast(length);
        std::memcpy(body.get(), readBuffer_.data() + readBegin_, length);
        readBegin_ += length;
    } else {
        std::memcpy(body.get(), readBuffer_.data() + readBegin_, buffered);
        readBegin_ += buffered;
        // Only the remainder is read, since buffered already counts the body bytes that came with
        // the header.
        readInto(body.get() + buffered, length - buffered);
    }
    // Resetting both offsets when the buffer has drained spares the next read a memmove.
    if (readBegin_ == readEnd_) readBegin_ = readEnd_ = 0;
    const char* data = body.get();
    return wire::SharedBytes(std::move(body), data, length);
}

// Writes every buffer in order, resubmitting the unwritten rest after each partial write.
void TcpChannel::writeAll(std::vector<asio::const_buffer> buffers) {
    std::size_t first = 0;
    while (first < buffers.size()) {
        const std::size_t n =
            run(options_.communicationTimeout, "Communication timeout error", [&](auto done) {
                socket_.async_write_some(
                    std::vector<asio::const_buffer>(buffers.begin() + first, buffers.end()), done);
            });
        reportProgress(n);
        std::size_t left = n;
        // Skips fully written buffers and trims the one written in part: buffers of 10 and 20
        // bytes with 15 written leave the second with its last 15 bytes.
        while (left > 0 && first < buffers.size()) {
            if (buffers[first].size() <= left) {
                left -= buffers[first].size();
                ++first;
            } else {
                buffers[first] += left;
                left = 0;
            }
        }
        while (first < buffers.size() && buffers[first].size() == 0) ++first;
    }
}

void TcpChannel::Send(wire::OutgoingFrame& frame) {
    if (!IsOpen()) throw socketErrorFor(asio::error::not_connected);
    const std::vector<iovec>& segments = frame.finish();
    progress_ = TransferProgress{TransferDirection::Sending, 0, frame.size()};
    // A frame up to bufferSize is copied once and sent as one buffer; for example, with bufferSize
    // 32768 a 40000-byte frame is written from its segments without copying.
    if (frame.size() <= options_.bufferSize) {
        writeBuffer_.clear();
        for (const iovec& s : segments) {
            const char* p = static_cast<const char*>(s.iov_base);
            writeBuffer_.insert(writeBuffer_.end(), p, p + s.iov_len);
        }
        // The asio buffer points into writeBuffer_, which must not change until writeAll returns.
        writeAll({asio::buffer(writeBuffer_)});
        return;
    }
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(segments.size());
    for (const iovec& s : segments) buffers.emplace_back(s.iov_base, s.iov_len);
    writeAll(std::move(buffers));
}

}  // namespace dbx
