/*
 * Runs one client connection as two coroutines on the socket's executor. serve reads a frame, has
 * it decoded and dispatched, either inline or on the worker pool, and writes the reply. watch
 * sleeps on timer_ until deadline_ and closes the socket once that time passes. The phase set
 * through enter decides which deadline applies, and each step of bytes calls progress to push that
 * deadline back. A fresh MemoryCharge for each frame is charged before the buffer grows and before
 * decoding. Both coroutines end through finished_ and the timer's cancel, after which the
 * connection leaves the manager.
 */
#include "server/connection.h"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <new>
#include <optional>
#include <vector>

#include "server/connection_manager.h"
#include "server/log.h"

namespace server {

namespace {

// The answer to a message that the memory budget cannot take now.
constexpr const char* kShortOfMemory =
    "The server is short of memory for this message; try again later";

// The close counts as clean only when no byte of the next header has arrived; an eof or reset
// after part of a header is a loss in the middle of a frame.
bool endedBetweenFrames(const asio::error_code& ec, std::size_t bytesRead) {
    return bytesRead == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

// The most one read takes in. From a fast sender a single read can otherwise go on copying for
// as long as bytes keep coming, and hold its thread from every other socket meanwhile.
constexpr std::size_t kReadStep = 1u << 20;

// Formats a timeout for log lines: 30000 ms gives "30 s", and 1500 ms gives "1500 ms".
std::string seconds(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, std::uint32_t clientId,
                       const MethodRegistry& methods, ConnectionManager& manager,
                       const Options& options, MemoryBudget& budget, WorkerPool& workers)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      clientId_(clientId),
      manager_(manager),
      options_(options),
      budget_(budget),
      workers_(workers),
      dispatcher_(methods, clientId, options.maxCommands) {}

std::string Connection::name() const {
    return "client " + std::to_string(clientId_);
}

void Connection::start() {
    asio::error_code ec;
    // The error codes in these two calls are not checked: they affect only the log line and
    // latency.
    const auto peer = socket_.remote_endpoint(ec);
    // Replies are whole messages written at once; waiting to fill a segment only adds latency.
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    log::info(name(), " connected from ", peer.address().to_string(), ":", peer.port());
    // The connect deadline is fixed once, here; enter keeps applying it until the dispatcher
    // reports the connection established.
    connectDeadline_ = Clock::now() + options_.connectTimeout;
    deadline_ = connectDeadline_;
    // Runs when serve ends. Only an exception gives it a non-null pointer, and then it does what
    // serve's normal end does: it closes the socket, marks the connection finished, wakes the
    // watcher so it exits, and drops the connection from the manager.
    const auto dropped = [self = shared_from_this()](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& failure) {
            log::error(self->name(), ": ", failure.what(), "; connection dropped");
        }
        asio::error_code ignored;
        self->socket_.close(ignored);
        self->finished_ = true;
        self->timer_.cancel();
        self->manager_.remove(self);
    };
    // watch holds its own shared pointer to the connection, so its completion handler has nothing
    // to do.
    asio::co_spawn(socket_.get_executor(), watch(), [](std::exception_ptr) {});
    asio::co_spawn(socket_.get_executor(), serve(), dropped);
}

void Connection::stop() {
    // stopping_ is set before the close, so the read or write that fails because of it is logged
    // as a stop rather than a loss. The close itself is posted to the socket's executor, where all
    // other socket work runs.
    stopping_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        asio::error_code ignored;
        self->socket_.close(ignored);
    });
}

// The deadline that applies now: the connect's until the connection is established, and while
// bytes of a frame are on their way, the next step of progress.
void Connection::enter(Phase phase) {
    phase_ = phase;
    const bool moving = phase == Phase::Receiving || phase == Phase::Sending;
    // Only the moving phases restart the frame timer. progress() re-enters the current phase, so
    // each read or write step pushes the deadline another frameTimeout away.
    if (moving) progressDeadline_ = Clock::now() + options_.frameTimeout;
    Clock::time_point deadline = moving ? progressDeadline_ : Clock::time_point::max();
    // Working is left out of the connect cap, so a connect request being dispatched is not cut
    // off. Example: a connected client in Idle gets the deadline max, which is why a quiet client
    // is never timed out between frames.
    if (!dispatcher_.connected() && phase != Phase::Working) {
        deadline = std::min(deadline, connectDeadline_);
    }
    const bool sooner = deadline < deadline_;
    deadline_ = deadline;
    // The watcher sleeps until the old deadline; a later one it finds when it wakes.
    if (sooner) timer_.cancel();
}

void Connection::progress() {
    enter(phase_);
}

asio::awaitable<void> Connection::watch() {
    const auto self = shared_from_this();
    // A cancel and a real expiry both end the wait. Either way the loop checks finished_ and
    // deadline_ again, so a sooner deadline set by enter is armed at once.
    while (!finished_) {
        if (Clock::now() >= deadline_) {
            // Closing the socket makes serve's pending read or write fail, and the watcher then
            // returns. One timeout therefore ends the connection.
            expire();
            co_return;
        }
        timer_.expires_at(deadline_);
        asio::error_code ec;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

void Connection::expire() {
    // This flag is set before the close, so the failing operation in serve stays silent instead of
    // logging a second reason.
    timedOut_ = true;
    // The connect message applies only while unconnected and after the connect deadline has
    // passed. Otherwise the phase tells whether a reply or an incoming frame has stalled.
    if (!dispatcher_.connected() && Clock::now() >= connectDeadline_) {
        log::warning(name(), " did not connect within ", seconds(options_.connectTimeout),
                     "; connection closed");
    } else if (phase_ == Phase::Sending) {
        log::warning(name(), " took nothing of its reply for ", seconds(options_.frameTimeout),
                     "; connection closed");
    } else {
        log::warning(name(), " sent nothing more of its frame for ", seconds(options_.frameTimeout),
                     "; connection closed");
    }
    asio::error_code ignored;
    socket_.close(ignored);
}

// Logs why a read ended the connection; always true, for `if (readFailed(...)) co_return`.
bool Connection::readFailed(const asio::error_code& ec, const char* where) {
    // The order matters: a stop explains the failure before a timeout does, and only an
    // unexplained failure is logged as a loss.
    if (stopping_) {
        log::debug(name(), " stopped");
    } else if (timedOut_) {
        // expire() has said why.
    } else {
        log::warning(name(), " lost in the middle of ", where, ": ", ec.message());
    }
    return true;
}

asio::awaitable<Connection::Received> Connection::receive(wire::SharedBytes& body,
                                                          MemoryCharge& charge) {
    asio::error_code ec;
    std::array<unsigned char, wire::kFrameHeaderSize> header;
    std::size_t got = 0;
    // The header is read with async_read_some rather than one whole read, so the first byte can
    // switch to Receiving and start the frame deadline. Until that byte, the Idle deadline
    // applies.
    while (got < header.size()) {
        const std::size_t n =
            co_await socket_.async_read_some(asio::buffer(header.data() + got, header.size() - got),
                                             asio::redirect_error(asio::use_awaitable, ec));
        if (n > 0) {
            // The first byte begins a frame, and from then on it must keep moving.
            if (got == 0) enter(Phase::Receiving);
            got += n;
            progress();
        }
        if (ec) {
            if (!stopping_ && !timedOut_ && endedBetweenFrames(ec, got)) {
                log::info(name(), " closed the connection without disconnecting");
            } else {
                readFailed(ec, "a frame header");
            }
            co_return Received::End;
        }
    }
    const std::uint32_t length = wire::parseFrameHeader(header.data());
    // Both limits are checked before any buffer exists. kMaxConnectFrame applies only until a
    // connect has been answered.
    if (length > options_.maxFrame) {
        log::warning(name(), " sent a frame of ", length, " bytes, over the limit of ",
                     options_.maxFrame, "; connection dropped");
        co_return Received::End;
    }
    if (!dispatcher_.connected() && length > kMaxConnectFrame) {
        log::warning(name(), " sent a frame of ", length, " bytes before connecting, over the ",
                     "limit of ", kMaxConnectFrame, " for a connect; connection dropped");
        co_return Received::End;
    }

    wire::FrameBuffer buffer(length);
    // The buffer grows only when room() reaches zero, so a header that declares a large length
    // costs memory only as its bytes arrive.
    while (!buffer.complete()) {
        if (buffer.room() == 0) {
            const std::size_t more = buffer.nextCapacity() - buffer.capacity();
            bool grown = false;
            // Each growth step is charged to the budget before it is allocated. A bad_alloc from
            // the growth itself is treated like a refused charge.
            if (charge.add(more)) {
                try {
                    buffer.grow();
                    grown = true;
                } catch (const std::bad_alloc&) {
                    log::warning(name(), " sent a frame of ", length, " bytes, more than the ",
                                 "server's memory can take now; frame dropped");
                }
            } else {
                log::warning(name(), " sent a frame of ", length, " bytes, more than the memory ",
                             "budget can take now (", budget_.used(), " of ", budget_.limit(),
                             " bytes in use); frame dropped");
            }
            if (!grown) {
                // Example: a 10 MB frame refused after 1 MB arrived leaves 9 MB to discard. The
                // buffer and the charge are released first, so that memory is free while the rest
                // is drained. Refused tells serve to answer with an error and keep the connection.
                const std::size_t left = length - buffer.filled();
                buffer = wire::FrameBuffer(0);
                charge.clear();
                if (!co_await discard(left)) co_return Received::End;
                co_return Received::Refused;
            }
        }
        const std::size_t n = co_await socket_.async_read_some(
            asio::buffer(buffer.space(), std::min(buffer.room(), kReadStep)),
            asio::redirect_error(asio::use_awaitable, ec));
        // Bytes that arrive with an error are still committed, but the frame is dropped in any
        // case.
        buffer.commit(n);
        if (n > 0) progress();
        if (ec) {
            const std::string where = "a frame of " + std::to_string(length) + " bytes";
            readFailed(ec, where.c_str());
            co_return Received::End;
        }
    }
    body = buffer.take();
    co_return Received::Frame;
}

// Reads and drops the rest of a frame that was refused, so that the connection can go on.
asio::awaitable<bool> Connection::discard(std::size_t bytes) {
    // The scratch buffer is capped at 64 KiB, so discarding 10 MB takes at least 160 reads. Zero
    // bytes allocates nothing and returns true at once.
    std::vector<char> scratch(std::min<std::size_t>(bytes, 64 * 1024));
    while (bytes > 0) {
        asio::error_code ec;
        const std::size_t n = co_await socket_.async_read_some(
            asio::buffer(scratch.data(), std::min(bytes, scratch.size())),
            asio::redirect_error(asio::use_awaitable, ec));
        // n never exceeds the bytes asked for, so the count cannot wrap below zero.
        bytes -= n;
        if (n > 0) progress();
        if (ec) {
            readFailed(ec, "a refused frame");
            co_return false;
        }
    }
    co_return true;
}

// Decodes the request, or notes why it does not decode. Throws std::bad_alloc.
void Connection::decode(Work& work) {
    try {
        // The element bound is passed to the decoder. A DecodeError becomes the malformed text; a
        // bad_alloc goes to the caller.
        work.request = wire::decodeRequest(work.body, kMaxRequestElements);
    } catch (const wire::DecodeError& e) {
        work.malformed = e.what();
    }
}

// On a worker, or for quick work on the socket's thread: decodes the request unless that is
// done, runs it and encodes its reply.
void Connection::process(Work& work) {
    try {
        // Decoding is skipped when serve already decoded the body to check whether it is quick.
        if (!work.request && work.malformed.empty()) decode(work);
        if (!work.malformed.empty()) {
            work.reply = wire::ErrorReply{static_cast<std::int32_t>(wire::ErrorCode::BadRequest),
                                          "Malformed message: " + work.malformed};
            // A malformed body both gets its BadRequest reply and ends the connection once that
            // reply is sent.
            work.endConnection = true;
        } else {
            Dispatcher::Response response = dispatcher_.handle(std::move(*work.request));
            work.reply = std::move(response.reply);
            work.endConnection = response.endConnection;
        }
        if (work.reply) {
            work.frame =
                std::visit([](const auto& reply) { return wire::encode(reply); }, *work.reply);
            work.frame->finish();
        }
    } catch (const std::bad_alloc&) {
        work.frame.reset();
        work.reply.reset();
        work.request.reset();
        work.outOfMemory = true;
    }
}

asio::awaitable<void> Connection::serve() {
    const auto self = shared_from_this();
    for (;;) {
        enter(Phase::Idle);
        wire::SharedBytes body;
        // Each pass handles one request with a fresh charge against the budget.
        MemoryCharge charge(budget_);
        const Received received = co_await receive(body, charge);
        if (received == Received::End) break;
        // A refused frame has already been drained, so the connection goes on after the error
        // reply. It ends only if that reply cannot be sent.
        if (received == Received::Refused) {
            enter(Phase::Sending);
            if (!co_await sendError(wire::ErrorCode::Failed, kShortOfMemory)) break;
            continue;
        }
        // Decoded, a request may take more than its bytes: charge the most it can take.
        const std::size_t elements = std::min(body.size(), kMaxRequestElements);
        if (!charge.add(elements * wire::kDecodedBytesPerElement)) {
            log::warning(name(), " sent a message of ", body.size(), " bytes, more than the ",
                         "memory budget can take now (", budget_.used(), " of ", budget_.limit(),
                         " bytes in use); message dropped");
            enter(Phase::Sending);
            if (!co_await sendError(wire::ErrorCode::Failed, kShortOfMemory)) break;
            continue;
        }

        enter(Phase::Working);
        Work work;
        work.body = std::move(body);
        bool quick = false;
        // Only bodies of at most kQuickRequest bytes are decoded here. A small malformed body also
        // stays inline, since it needs no dispatch. Everything else is decoded on the worker.
        if (work.body.size() <= kQuickRequest) {
            try {
                decode(work);
                quick = !work.malformed.empty() || dispatcher_.isQuick(*work.request);
            } catch (const std::bad_alloc&) {
                work.request.reset();
                work.outOfMemory = true;
            }
        }
        if (quick) {
            process(work);
        } else if (!work.outOfMemory) {
            co_await workers_.run(work.body.size(), [this, &work] { process(work); });
        }
        if (work.outOfMemory) {
            log::warning(name(), " sent a message of ", work.body.size(),
                         " bytes that ran the server out of memory; message failed");
            // The failed request and its charge are released before the error is written, so its
            // memory is free while the reply goes out.
            work = Work{};
            charge.clear();
            enter(Phase::Sending);
            if (!co_await sendError(wire::ErrorCode::Failed,
                                    "Out of memory: the server could not complete the request"))
                break;
            continue;
        }
        if (!work.malformed.empty()) {
            log::warning(name(), " sent a malformed message (", work.malformed,
                         "); connection dropped");
        }
        // A disconnect produces no reply and no frame, so nothing is sent before the loop ends.
        if (work.frame) {
            enter(Phase::Sending);
            if (!co_await send(*work.frame)) break;
        }
        if (work.endConnection) break;
    }
    finished_ = true;
    timer_.cancel();
    asio::error_code ignored;
    // The socket is shut down in both directions before it is closed, so the client sees the
    // connection end after the last reply's bytes.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    manager_.remove(self);
}

asio::awaitable<bool> Connection::sendError(wire::ErrorCode code, std::string message) {
    const wire::ErrorReply reply{static_cast<std::int32_t>(code), std::move(message)};
    wire::OutgoingFrame frame = wire::encode(reply);
    frame.finish();
    co_return co_await send(frame);
}

asio::awaitable<bool> Connection::send(wire::OutgoingFrame& frame) {
    // The segments are wrapped as asio buffers that point into the frame, so the frame must
    // outlive the write.
    const std::vector<iovec>& segments = frame.finish();
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(segments.size());
    for (const iovec& s : segments) buffers.emplace_back(s.iov_base, s.iov_len);
    asio::error_code ec;
    if (options_.paceReplies > 0) {
        co_await writePaced(buffers, ec);
    } else {
        // Each step of the write is progress: a slow reader is fine, one that takes nothing is
        // not.
        co_await asio::async_write(
            socket_, buffers,
            [this](const asio::error_code& error, std::size_t) -> std::size_t {
                // Asio calls this before each write step. Returning 1 MiB caps every step at that
                // size, so progress runs between steps, and returning 0 on an error ends the
                // write.
                if (error) return 0;
                progress();
                return 1u << 20;
            },
            asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) {
        if (!stopping_ && !timedOut_) log::info(name(), " did not take its reply: ", ec.message());
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> Connection::writePaced(const std::vector<asio::const_buffer>& buffers,
                                             asio::error_code& ec) {
    // This is the number of bytes per tick. Example: at 4096 bytes a second, a 250 ms tick would
    // give 1024-byte slices. The floor of 1 keeps the loop advancing when the rate is below one
    // byte per tick.
    const std::size_t slice =
        std::max<std::uint64_t>(1, options_.paceReplies * kReplyPaceTick.count() / 1000);
    asio::steady_timer tick(socket_.get_executor());
    for (const asio::const_buffer& buffer : buffers) {
        for (std::size_t at = 0; at < buffer.size(); at += slice) {
            const std::size_t n = std::min(slice, buffer.size() - at);
            co_await asio::async_write(
                socket_, asio::buffer(static_cast<const char*>(buffer.data()) + at, n),
                asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            progress();
            tick.expires_after(kReplyPaceTick);
            // The wait follows every slice, including the last one.
            co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
        }
    }
}

}  // namespace server
