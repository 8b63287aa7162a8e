#pragma once
// A client of the picture table outside the window: a server connection, a provider connection
// and the picture table's client dataset, wired and set up as the window's are. tovimar-cli,
// the tests and the benchmarks use it; the window keeps its own components, because its stored
// description creates and links them one by one.
//
// Nothing is opened by construction: the table opens the connection on its first Open, as the
// window's does. Destruction frees the table, then the provider connection, then the server
// connection, which disconnects. Not thread-safe.

#include <cstdint>
#include <string>

#include "platform/dbx/provider_connection.h"
#include "platform/dbx/sql_connection.h"
#include "platform/midas/client_dataset.h"
#include "remote/stored_settings.h"

namespace remote {

class PictureClient {
  public:
    explicit PictureClient(std::uint16_t port = kServerPort, const std::string& host = "localhost");
    PictureClient(const PictureClient&) = delete;
    PictureClient& operator=(const PictureClient&) = delete;

    dbx::TSQLConnection& Connection() { return connection_; }
    dbx::TDSProviderConnection& Provider() { return provider_; }
    midas::TClientDataSet& Table() { return table_; }

  private:
    dbx::TSQLConnection connection_{"SQLConnection1"};
    dbx::TDSProviderConnection provider_{"DSProviderConnection1"};
    midas::TClientDataSet table_{"ClientDataSet1"};
};

}  // namespace remote
