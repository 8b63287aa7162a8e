/*
 * Caches one prepared server method command per operation name and keeps it only while it can
 * still be used. A change of server class or SQL connection, a disconnect, and destruction each
 * drop the whole cache. The object registers as a client of the SQL connection it is given, so
 * that connection's Disconnecting and Destroyed notices reach it.
 */
#include "platform/dbx/provider_connection.h"

#include "platform/rtl/exceptions.h"

namespace dbx {

TDSProviderConnection::~TDSProviderConnection() {
    dropCommands();
    // Unregistering keeps the SQL connection from calling back into this object once it has been
    // destroyed.
    if (sqlConnection_ != nullptr) sqlConnection_->UnRegisterClient(this);
}

void TDSProviderConnection::SetServerClassName(std::string name) {
    if (name == serverClassName_) return;
    dropCommands();
    serverClassName_ = std::move(name);
}

void TDSProviderConnection::SetSQLConnection(TSQLConnection* connection) {
    // Setting the same pointer again returns early, keeping the cache and avoiding a second
    // registration.
    if (connection == sqlConnection_) return;
    dropCommands();
    if (sqlConnection_ != nullptr) sqlConnection_->UnRegisterClient(this);
    sqlConnection_ = connection;
    if (sqlConnection_ != nullptr) sqlConnection_->RegisterClient(this);
}

void TDSProviderConnection::Open() {
    if (sqlConnection_ == nullptr || serverClassName_.empty()) {
        throw rtl::Exception(rtl::Format(
            "Cannot connect %s to server, SQLConnection and ServerClassName must both be set.",
            {Name}));
    }
    sqlConnection_->Open();
}

TDBXCommand& TDSProviderConnection::ProviderCommand(const std::string& operation) {
    // Open throws when either setting is missing, and does nothing when the connection is already
    // open.
    Open();
    auto it = commands_.find(operation);
    if (it != commands_.end()) return *it->second;
    std::unique_ptr<TDBXCommand> command = sqlConnection_->DBXConnection()->CreateCommand();
    command->SetCommandType(TDBXCommandTypes::DSServerMethod);
    // For example, server class "TServerMethods" and operation "GetRecords" give
    // "TServerMethods.GetRecords".
    command->SetText(rtl::Format("%s.%s", {serverClassName_, operation}));
    command->Prepare();
    // The command is stored only after Prepare succeeds, so a failed prepare caches nothing and
    // the next call tries again.
    return *commands_.emplace(operation, std::move(command)).first->second;
}

void TDSProviderConnection::dropCommands() {
    commands_.clear();
}

void TDSProviderConnection::SQLConnectionConnected(TSQLConnection&) {}

void TDSProviderConnection::SQLConnectionDisconnecting(TSQLConnection&) {
    // The listener runs before the commands are dropped.
    if (onDisconnect_) onDisconnect_();
    dropCommands();
}

void TDSProviderConnection::SQLConnectionDestroyed(TSQLConnection&) {
    dropCommands();
    // Clearing the pointer keeps the destructor and SetSQLConnection from calling UnRegisterClient
    // on the destroyed connection.
    sqlConnection_ = nullptr;
}

}  // namespace dbx
