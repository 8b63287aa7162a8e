#pragma once
// The stored settings of the window's components: the server connection, the provider
// connection, the picture table's client dataset and its data source. They are part of the
// program, not configuration: users have no option, variable or file to change them. Tests and
// tovimar-cli reach a server on another port or host by changing the connection's params after
// these are applied.
//
// Each function sets exactly the properties the window's description stores for that component
// and leaves the rest at their defaults (for the dataset: PacketRecords -1, FetchOnDemand on, no
// parameters, not read-only; for the data source: AutoEdit and Enabled on).

#include <cstdint>

#include "platform/dbx/provider_connection.h"
#include "platform/dbx/sql_connection.h"
#include "platform/midas/client_dataset.h"
#include "platform/midas/data_source.h"
#include "wire/server_class.h"

namespace remote {

inline constexpr std::uint16_t kServerPort = wire::kDefaultPort;

// SQLConnection1: ConnectionName, DriverName, LoginPrompt, Params (in stored order), UniqueId.
void ApplyConnectionSettings(dbx::TSQLConnection& connection, std::uint16_t port = kServerPort);

// DSProviderConnection1: ServerClassName "TServerMethods1" and the server connection.
void ApplyProviderConnectionSettings(dbx::TDSProviderConnection& provider,
                                     dbx::TSQLConnection& connection);

// ClientDataSet1: ProviderName "DataSetProvider1" and RemoteServer.
void ApplyPictureTableSettings(midas::TClientDataSet& dataSet,
                               dbx::TDSProviderConnection& provider);

// DataSource1: DataSet.
void ApplyDataSourceSettings(midas::TDataSource& source, midas::TClientDataSet& dataSet);

}  // namespace remote
