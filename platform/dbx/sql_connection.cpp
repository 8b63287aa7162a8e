/*
 * Opens and closes the DBX connection through the driver registry and tells registered clients of
 * each change. Each notice loops over a copy of the client list, so a client may register or
 * unregister during a notice without breaking the loop. The hourglass hook is a single
 * process-wide function, shown busy only around the driver call.
 */
#include "platform/dbx/sql_connection.h"

#include <algorithm>

#include "platform/dbx/dbx_errors.h"
#include "platform/dbx/driver_registry.h"

namespace dbx {

namespace {

std::function<void(bool)>& hourglassHook() {
    static std::function<void(bool)> hook;
    return hook;
}

class HourglassScope {
  public:
    // With no hook set, nothing is called; the flag is fixed at construction, so the destructor
    // sends idle only when busy was sent.
    explicit HourglassScope(bool enabled) : enabled_(enabled && hourglassHook()) {
        if (enabled_) hourglassHook()(true);
    }
    ~HourglassScope() {
        if (enabled_) hourglassHook()(false);
    }
    HourglassScope(const HourglassScope&) = delete;
    HourglassScope& operator=(const HourglassScope&) = delete;

  private:
    bool enabled_;
};

}  // namespace

void TSQLConnection::SetHourglassHook(std::function<void(bool)> hook) {
    hourglassHook() = std::move(hook);
}

TSQLConnection::~TSQLConnection() {
    // Close tells clients Disconnecting first, and Destroyed follows so that they drop their
    // pointers to this connection.
    Close();
    const std::vector<Client*> clients = clients_;
    for (Client* c : clients) c->SQLConnectionDestroyed(*this);
}

void TSQLConnection::SetConnected(bool connected) {
    if (connected) {
        Open();
    } else {
        Close();
    }
}

void TSQLConnection::Open() {
    if (Connected()) return;
    rtl::TStrings params = Params;
    // Only the copy changes, so Params itself never gains a DriverName entry.
    if (params.IndexOfName("DriverName") < 0) params.SetValues("DriverName", DriverName);
    // No login prompt exists here: LoginPrompt only ever asks for what Params does not have,
    // and this connection sends no user name or password.
    const DriverFactory* driver = TDBXDriverRegistry::FindDriver(DriverName);
    if (driver == nullptr) {
        throw TDBXError(InvalidOperation, "Unknown driver: " + DriverName);
    }
    {
        HourglassScope hourglass(SQLHourGlass);
        // connection_ is assigned only when the factory returns, so a throwing driver leaves
        // Connected() false, and the scope still sends idle.
        connection_ = (*driver)(params);
    }
    const std::vector<Client*> clients = clients_;
    // Clients hear Connected only after the hourglass has gone idle.
    for (Client* c : clients) c->SQLConnectionConnected(*this);
}

void TSQLConnection::Close() {
    if (!Connected()) return;
    const std::vector<Client*> clients = clients_;
    // Clients are told while connection_ is still open, before its Close.
    for (Client* c : clients) c->SQLConnectionDisconnecting(*this);
    connection_->Close();
    connection_.reset();
}

void TSQLConnection::RegisterClient(Client* client) {
    // A duplicate registration is ignored, so each client is told once per event.
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) {
        clients_.push_back(client);
    }
}

void TSQLConnection::UnRegisterClient(Client* client) {
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

}  // namespace dbx
