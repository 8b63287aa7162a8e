#include "platform/dbx/dbx_connection.h"

#include <utility>

#include "platform/dbx/dbx_command.h"
#include "platform/dbx/dbx_errors.h"
#include "platform/dbx/transfer_observer.h"

namespace dbx {

void throwInvalidAnswer(const wire::DecodeError& error) {
    throw TDBXError(ProtocolViolation,
                    std::string("Invalid answer from the server: ") + error.what());
}

// An error reply becomes the server's error; a silent abort on the server stays silent here.
void throwServerError(const wire::ErrorReply& error) {
    if (error.code == static_cast<std::int32_t>(wire::ErrorCode::Aborted)) throw rtl::EAbort();
    throw TDBXError(error.code, error.message.empty() ? "unknown error" : error.message);
}

TDBXConnection::TDBXConnection(std::unique_ptr<TcpChannel> channel,
                               const wire::ConnectionParams& params)
    : channel_(std::move(channel)) {
    open_ = true;
    try {
        const wire::ConnectReply reply =
            Call(wire::Request{wire::ConnectRequest{params}}, &wire::decodeConnectReply);
        connectionHandle_ = reply.connectionHandle;
        productName_ = reply.product;
    } catch (...) {
        open_ = false;
        channel_->Close();
        throw;
    }
}

TDBXConnection::~TDBXConnection() {
    Close();
}

std::unique_ptr<TDBXCommand> TDBXConnection::CreateCommand() {
    if (!open_) throw TDBXError(InvalidOperation, kConnectionClosedMessage);
    std::unique_ptr<TDBXCommand> command(new TDBXCommand(this, nextCommandHandle_++));
    commands_.insert(command.get());
    return command;
}

wire::SharedBytes TDBXConnection::Exchange(const wire::Request& request) {
    if (!open_) throw TDBXError(InvalidOperation, kConnectionClosedMessage);
    if (broken_) std::rethrow_exception(broken_);
    const ExchangeScope exchange;
    try {
        wire::OutgoingFrame frame = wire::encode(request);
        channel_->Send(frame);
        return channel_->Receive();
    } catch (...) {
        // A transport failure leaves the stream at an unknown point: nothing more can be read,
        // and the user is better told why than that something closed.
        if (!channel_->IsOpen()) broken_ = std::current_exception();
        throw;
    }
}

void TDBXConnection::Close() noexcept {
    for (TDBXCommand* command : commands_) command->connectionClosed();
    commands_.clear();
    if (std::exchange(open_, false) && !broken_) {
        try {
            wire::OutgoingFrame frame = wire::encode(wire::Request{wire::DisconnectRequest{}});
            channel_->Send(frame);
        } catch (...) {
            // The server may be gone already; there is nothing left to tell it.
        }
    }
    broken_ = nullptr;
    channel_->Close();
}

}  // namespace dbx
