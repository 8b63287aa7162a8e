/*
 * Registers the driver, then wires connection, provider and table in dependency order.
 */
#include "remote/picture_client.h"

#include "platform/dbx/driver_registry.h"

namespace remote {

PictureClient::PictureClient(std::uint16_t port, const std::string& host) {
    dbx::RegisterDataSnapDriver();
    ApplyConnectionSettings(connection_, port);
    // After the stored settings, which replace Params wholesale with HostName localhost.
    connection_.Params.SetValues("HostName", host);
    ApplyProviderConnectionSettings(provider_, connection_);
    ApplyPictureTableSettings(table_, provider_);
}

}  // namespace remote
