#pragma once
// The CLI's connection to the server: the window's own stored settings, aimed at the host and
// port given on the command line.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dbx/provider_connection.h"
#include "platform/dbx/sql_connection.h"
#include "platform/midas/client_dataset.h"

namespace cli {

struct Endpoint {
    std::string host = "localhost";
    std::uint16_t port = 211;
};

class Session {
  public:
    explicit Session(const Endpoint& endpoint);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    dbx::TSQLConnection& Connection() { return connection_; }
    dbx::TDSProviderConnection& Provider() { return provider_; }
    // The picture table, set up as the window's; opened on first use.
    midas::TClientDataSet& PictureTable();

    // Calls a server method of "TServerMethods1" that takes one text and returns one text.
    std::u16string CallTextMethod(const std::string& method, std::u16string_view argument);

  private:
    dbx::TDSProviderConnection provider_{"DSProviderConnection1"};
    dbx::TSQLConnection connection_{"SQLConnection1"};
    midas::TClientDataSet table_{"ClientDataSet1"};
};

}  // namespace cli
