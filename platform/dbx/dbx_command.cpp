/*
 * Prepares, executes and closes a server-method command over its connection. Prepare sends type,
 * text and client handle, then rebuilds the parameter list from the server's descriptors.
 * ExecuteUpdate sends one value per parameter by position and copies returned values back. Close
 * and connectionClosed both reset the command to unprepared with no parameters; only Close tells
 * the server.
 */
#include "platform/dbx/dbx_command.h"

#include "platform/dbx/dbx_connection.h"
#include "platform/dbx/dbx_errors.h"
#include "wire/protocol.h"

namespace dbx {

TDBXParameter& TDBXParameterList::GetParameterByOrdinal(int ordinal) {
    // Rejects negative ordinals and ordinals at or past Count(); with two parameters, 1 is the
    // last valid ordinal and 2 fails.
    if (ordinal < 0 || ordinal >= Count()) {
        throw TDBXError(InvalidParameter, "Invalid Ordinal:  " + std::to_string(ordinal));
    }
    return *params_[static_cast<std::size_t>(ordinal)];
}

TDBXCommand::TDBXCommand(TDBXConnection* connection, std::uint32_t clientHandle)
    : connection_(connection), clientHandle_(clientHandle) {}

TDBXCommand::~TDBXCommand() {
    // Close runs while connection_ may still be set, so the server can be told. Only then is the
    // command taken out of the connection's set.
    Close();
    if (connection_ != nullptr) connection_->unregister(this);
}

TDBXConnection& TDBXCommand::liveConnection() const {
    if (connection_ == nullptr || !connection_->IsOpen()) {
        throw TDBXError(InvalidOperation, kConnectionClosedMessage);
    }
    return *connection_;
}

void TDBXCommand::SetCommandType(std::string type) {
    commandType_ = std::move(type);
}
void TDBXCommand::SetText(std::string text) {
    text_ = std::move(text);
}

void TDBXCommand::Prepare() {
    // prepared_ is set only after the reply is decoded, so a Prepare that throws leaves the
    // command free to be prepared again.
    if (prepared_) throw TDBXError(InvalidOperation, "Command can only be prepared once");
    TDBXConnection& connection = liveConnection();
    wire::PrepareReply prepared =
        connection.Call(wire::Request{wire::PrepareRequest{clientHandle_, commandType_, text_}},
                        &wire::decodePrepareReply);
    serverHandle_ = prepared.serverHandle;
    parameters_.params_.clear();
    for (wire::ParamDescriptor& d : prepared.params) {
        parameters_.params_.push_back(std::make_unique<TDBXParameter>(std::move(d)));
    }
    prepared_ = true;
}

void TDBXCommand::ExecuteUpdate() {
    TDBXConnection& connection = liveConnection();
    // The connection is checked first, so on a closed connection the closed-connection error wins
    // over the not-prepared one.
    if (!prepared_) throw TDBXError(InvalidOperation, "Command has not been prepared");
    wire::ExecuteRequest request;
    request.serverHandle = serverHandle_;
    request.values.reserve(parameters_.params_.size());
    for (std::size_t i = 0; i < parameters_.params_.size(); ++i) {
        TDBXParameter& p = *parameters_.params_[i];
        if (!p.Descriptor().isInput()) {
            // The previous answer is replaced by this call's; let it go before the new one arrives.
            p.GetValue().Clear();
            request.values.push_back(wire::Value::null());
            continue;
        }
        if (!p.GetValue().IsAssigned()) {
            throw TDBXError(InvalidParameter,
                            "Parameter not set for column number " + std::to_string(i));
        }
        request.values.push_back(p.GetValue().ToWire());
    }
    wire::ExecuteReply executed =
        connection.Call(wire::Request{std::move(request)}, &wire::decodeExecuteReply);
    if (executed.values.size() != parameters_.params_.size()) {
        throw TDBXError(ProtocolViolation,
                        "The server answered with " + std::to_string(executed.values.size()) +
                            " values for " + std::to_string(parameters_.params_.size()) +
                            " parameters");
    }
    for (std::size_t i = 0; i < executed.values.size(); ++i) {
        TDBXParameter& p = *parameters_.params_[i];
        // Only parameters whose descriptor says the value comes back are overwritten; pure inputs
        // keep what the caller set.
        if (p.Descriptor().comesBack()) p.GetValue().AssignFromWire(std::move(executed.values[i]));
    }
}

void TDBXCommand::Close() {
    if (prepared_ && connection_ != nullptr && connection_->IsOpen() && !connection_->IsBroken()) {
        try {
            connection_->Call(wire::Request{wire::CloseCommandRequest{serverHandle_}},
                              &wire::decodeAckReply);
        } catch (const std::exception&) {
            // The server drops its side with the connection anyway.
        }
    }
    prepared_ = false;
    parameters_.params_.clear();
}

void TDBXCommand::connectionClosed() {
    // Called by the connection, which drops this command from its set itself. Nulling connection_
    // keeps the destructor from unregistering and makes liveConnection fail.
    prepared_ = false;
    parameters_.params_.clear();
    connection_ = nullptr;
}

}  // namespace dbx
