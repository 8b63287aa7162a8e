#include "server/connection.h"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <optional>
#include <vector>

#include "server/connection_manager.h"
#include "server/log.h"
#include "server/options.h"

namespace server {

namespace {

bool endedBetweenFrames(const asio::error_code& ec, std::size_t bytesRead) {
    return bytesRead == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, std::uint32_t clientId,
                       const MethodRegistry& methods, ConnectionManager& manager,
                       std::uint64_t maxFrame, std::uint64_t paceReplies)
    : socket_(std::move(socket)),
      clientId_(clientId),
      manager_(manager),
      maxFrame_(maxFrame),
      paceReplies_(paceReplies),
      dispatcher_(methods, clientId) {}

std::string Connection::name() const {
    return "client " + std::to_string(clientId_);
}

void Connection::start() {
    asio::error_code ec;
    const auto peer = socket_.remote_endpoint(ec);
    // Replies are whole messages written at once; waiting to fill a segment only adds latency.
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    log::info(name(), " connected from ", peer.address().to_string(), ":", peer.port());
    asio::co_spawn(socket_.get_executor(), serve(),
                   [self = shared_from_this()](std::exception_ptr e) {
                       if (!e) return;
                       try {
                           std::rethrow_exception(e);
                       } catch (const std::exception& failure) {
                           log::error(self->name(), ": ", failure.what(), "; connection dropped");
                       }
                       self->manager_.remove(self);
                   });
}

void Connection::stop() {
    stopping_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        asio::error_code ignored;
        self->socket_.close(ignored);
    });
}

asio::awaitable<void> Connection::serve() {
    const auto self = shared_from_this();
    for (;;) {
        asio::error_code ec;
        std::array<unsigned char, wire::kFrameHeaderSize> header;
        const std::size_t headerBytes = co_await asio::async_read(
            socket_, asio::buffer(header), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (stopping_) {
                log::debug(name(), " stopped");
            } else if (endedBetweenFrames(ec, headerBytes)) {
                log::info(name(), " closed the connection without disconnecting");
            } else {
                log::warning(name(), " lost in the middle of a frame header: ", ec.message());
            }
            break;
        }
        const std::uint32_t length = wire::parseFrameHeader(header.data());
        if (length > maxFrame_) {
            log::warning(name(), " sent a frame of ", length, " bytes, over the limit of ",
                         maxFrame_, "; connection dropped");
            break;
        }

        auto buffer = wire::SharedBytes::allocate(length);
        const char* data = buffer.get();
        co_await asio::async_read(socket_, asio::buffer(buffer.get(), length),
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (stopping_) {
                log::debug(name(), " stopped");
            } else {
                log::warning(name(), " lost in the middle of a frame of ", length,
                             " bytes: ", ec.message());
            }
            break;
        }
        const wire::SharedBytes body(std::move(buffer), data, length);

        wire::Request request;
        std::optional<std::string> malformed;
        try {
            request = wire::decodeRequest(body);
        } catch (const wire::DecodeError& e) {
            malformed = e.what();
        }
        if (malformed) {
            log::warning(name(), " sent a malformed message (", *malformed,
                         "); connection dropped");
            // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries
            // twice.
            const wire::ErrorReply refusal{static_cast<std::int32_t>(wire::ErrorCode::BadRequest),
                                           "Malformed message: " + *malformed};
            co_await send(refusal);
            break;
        }
        const Dispatcher::Response response = dispatcher_.handle(std::move(request));
        if (response.reply) {
            const bool sent = co_await std::visit([this](const auto& reply) { return send(reply); },
                                                  *response.reply);
            if (!sent) break;
        }
        if (response.endConnection) break;
    }
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    manager_.remove(self);
}

template <typename Reply>
asio::awaitable<bool> Connection::send(const Reply& reply) {
    // The frame points into `reply` for large contents; `reply` outlives the write.
    wire::OutgoingFrame frame = wire::encode(reply);
    const std::vector<iovec>& segments = frame.finish();
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(segments.size());
    for (const iovec& s : segments) buffers.emplace_back(s.iov_base, s.iov_len);
    asio::error_code ec;
    if (paceReplies_ > 0) {
        co_await writePaced(buffers, ec);
    } else {
        co_await asio::async_write(socket_, buffers, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) {
        if (!stopping_) log::info(name(), " did not take its reply: ", ec.message());
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> Connection::writePaced(const std::vector<asio::const_buffer>& buffers,
                                             asio::error_code& ec) {
    const std::size_t slice =
        std::max<std::uint64_t>(1, paceReplies_ * kReplyPaceTick.count() / 1000);
    asio::steady_timer tick(socket_.get_executor());
    for (const asio::const_buffer& buffer : buffers) {
        for (std::size_t at = 0; at < buffer.size(); at += slice) {
            const std::size_t n = std::min(slice, buffer.size() - at);
            co_await asio::async_write(
                socket_, asio::buffer(static_cast<const char*>(buffer.data()) + at, n),
                asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            tick.expires_after(kReplyPaceTick);
            co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
        }
    }
}

}  // namespace server
