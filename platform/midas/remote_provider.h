#pragma once
// RemoteProvider: the three provider calls a client dataset makes, as server method calls
// "TServerMethods1.AS_..." through a TDSProviderConnection, parameters by ordinal.
//
//   AS_GetRecords  (ProviderName, Count, RecsOut in/out, Options, CommandText, Params in/out,
//                   OwnerData in/out) -> data packet or Null
//   AS_ApplyUpdates(ProviderName, Delta, MaxErrors, ErrorCount in/out, OwnerData in/out)
//                   -> Null or error packet
//   AS_RowRequest  (ProviderName, Row, RequestType, OwnerData in/out) -> data packet
// CommandText goes empty and OwnerData as an unassigned variant; what comes back in OwnerData
// is not used.
//
// Failures: the caller connects first (TDSProviderConnection::Open), so a failure to connect
// reaches it unchanged. Everything that fails after that — preparing the command, a parameter
// list that does not fit, the server's error, a broken or silent connection, a reply of the
// wrong kind — is a failed provider call and raises rtl::EOleException with the message
// stripped of trailing blanks, control characters and full stops, and no inner exception (the
// default handler would show the unstripped inner message instead). rtl::EAbort, the server's
// silent abort, passes through unchanged.
//
// Ownership: borrows the provider connection, which must outlive this object; the commands
// stay the connection's. Threading: the connection's thread only.

#include <cstdint>
#include <string>

#include "platform/dbx/provider_connection.h"
#include "wire/server_class.h"
#include "wire/shared_bytes.h"
#include "wire/value.h"

namespace midas {

// The bits of AS_GetRecords' Options and AS_RowRequest's RequestType, under the names the
// dataset's code uses.
inline constexpr std::int32_t grMetaData = wire::TServerMethods1::AS_GetRecords::grMetaData;
inline constexpr std::int32_t grReset = wire::TServerMethods1::AS_GetRecords::grReset;
inline constexpr std::int32_t foBlobs = wire::TServerMethods1::AS_RowRequest::foBlobs;

// The message of a failed provider call as the caller sees it.
std::string StripProviderMessage(std::string message);

class RemoteProvider {
  public:
    RemoteProvider(dbx::TDSProviderConnection& connection, std::string providerName)
        : connection_(connection), providerName_(std::move(providerName)) {}

    struct Records {
        wire::Value data;  // unwrapped: Bytes of a data packet, Null, or whatever came back
        std::int32_t recsOut = 0;
        wire::Value params;
    };
    Records GetRecords(std::int32_t count, std::int32_t options, const wire::Value& params);

    struct Applied {
        wire::Value errors;  // unwrapped: Null, or Bytes of an error packet
        std::int32_t errorCount = 0;
    };
    Applied ApplyUpdates(const wire::SharedBytes& delta, std::int32_t maxErrors);

    wire::Value RowRequest(const wire::SharedBytes& row, std::int32_t requestType);

  private:
    dbx::TDSProviderConnection& connection_;
    std::string providerName_;
};

}  // namespace midas
