#pragma once
// The stored settings of the window's client dataset and its data source: ClientDataSet1
// fetches the picture table from provider "DataSetProvider1" through the window's provider
// connection, and DataSource1 shows ClientDataSet1. Everything else keeps its default
// (PacketRecords -1, FetchOnDemand on, no parameters, not read-only; AutoEdit and Enabled on).

#include "platform/dbx/provider_connection.h"
#include "platform/midas/client_dataset.h"
#include "platform/midas/data_source.h"

namespace remote {

inline constexpr const char* kPictureProviderName = "DataSetProvider1";

// ProviderName and RemoteServer.
void ApplyStoredSettings(midas::TClientDataSet& dataSet, dbx::TDSProviderConnection& provider);

// DataSet.
void ApplyStoredSettings(midas::TDataSource& source, midas::TClientDataSet& dataSet);

}  // namespace remote
