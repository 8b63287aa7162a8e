#pragma once
// TDSProviderConnection: the providers of one server class, reached over a TSQLConnection.
//
// Every provider operation is a server method call "<ServerClassName>.<operation>". Its
// command is made and prepared at first use and kept until the connection disconnects,
// ServerClassName changes, or this object goes away.
//
// Failures: Open without SQLConnection or ServerClassName raises rtl::Exception "Cannot connect
// <Name> to server, SQLConnection and ServerClassName must both be set."; connection and
// server failures reach the caller unchanged.
//
// Ownership: borrows the SQL connection (which may be freed first: it tells us); owns the
// prepared commands. Threading: the GUI thread only.

#include <map>
#include <memory>
#include <string>

#include "platform/dbx/dbx_command.h"
#include "platform/dbx/sql_connection.h"
#include "platform/rtl/classes.h"

namespace dbx {

class TDSProviderConnection : public rtl::TComponent, private TSQLConnection::Client {
  public:
    explicit TDSProviderConnection(std::string name = {}) : rtl::TComponent(std::move(name)) {}
    ~TDSProviderConnection() override;

    const std::string& ServerClassName() const { return serverClassName_; }
    void SetServerClassName(std::string name);
    TSQLConnection* SQLConnection() const { return sqlConnection_; }
    void SetSQLConnection(TSQLConnection* connection);

    // Connects the SQL connection when it is not connected. A second call while connected
    // makes no new connect request.
    void Open();
    bool Connected() const { return sqlConnection_ != nullptr && sqlConnection_->Connected(); }

    // The prepared command for `operation`, made at its first use (opening first if needed).
    TDBXCommand& ProviderCommand(const std::string& operation);
    std::size_t PreparedCommandCount() const { return commands_.size(); }

    // Called on disconnect, for the provider interface that the dataset layer builds on us.
    void SetDisconnectListener(std::function<void()> listener) {
        onDisconnect_ = std::move(listener);
    }

  private:
    void SQLConnectionConnected(TSQLConnection& connection) override;
    void SQLConnectionDisconnecting(TSQLConnection& connection) override;
    void SQLConnectionDestroyed(TSQLConnection& connection) override;
    void dropCommands();

    std::string serverClassName_;
    TSQLConnection* sqlConnection_ = nullptr;
    std::map<std::string, std::unique_ptr<TDBXCommand>> commands_;
    std::function<void()> onDisconnect_;
};

}  // namespace dbx
