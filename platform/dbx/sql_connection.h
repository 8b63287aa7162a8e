#pragma once
// TSQLConnection: the program's one connection to the application server.
//
// Open runs the driver named by DriverName with Params (plus "DriverName" when Params lacks
// it). While it opens, the hourglass hook (SetHourglassHook) is told busy, and idle again
// afterwards however the open ends. On any failure the connection stays closed with a null
// DBXConnection and the exception reaches the caller unchanged.
//
// Close tells every registered client first, then closes the DBX connection, which closes its
// commands and sends the disconnect message (its errors ignored).
//
// Ownership: owns the DBX connection; clients and proxies borrow it while it is open.
// Threading: the GUI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbx/dbx_connection.h"
#include "platform/rtl/classes.h"

namespace dbx {

class TSQLConnection : public rtl::TComponent {
  public:
    // Told of every connect and disconnect; the provider connection is one.
    class Client {
      public:
        virtual void SQLConnectionConnected(TSQLConnection& connection) = 0;
        virtual void SQLConnectionDisconnecting(TSQLConnection& connection) = 0;
        virtual void SQLConnectionDestroyed(TSQLConnection& connection) = 0;

      protected:
        ~Client() = default;
    };

    explicit TSQLConnection(std::string name = {}) : rtl::TComponent(std::move(name)) {}
    ~TSQLConnection() override;

    // Stored settings.
    std::string ConnectionName;
    std::string DriverName;
    bool LoginPrompt = true;
    rtl::TStrings Params;
    std::string UniqueId;
    bool KeepConnection = true;
    bool SQLHourGlass = true;

    bool Connected() const { return connection_ != nullptr; }
    void SetConnected(bool connected);
    void Open();
    void Close();

    // Null while closed.
    TDBXConnection* DBXConnection() const { return connection_.get(); }

    void RegisterClient(Client* client);
    void UnRegisterClient(Client* client);

    // The seam through which the window shows the hourglass while a connection opens.
    static void SetHourglassHook(std::function<void(bool busy)> hook);

  private:
    std::unique_ptr<TDBXConnection> connection_;
    std::vector<Client*> clients_;
};

}  // namespace dbx
