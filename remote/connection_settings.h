#pragma once
// The stored settings of the window's server connection and provider connection. They are
// part of the program, not configuration: users have no option, variable or file to change
// them. Tests reach a server on another port through the optional port argument.

#include <cstdint>

#include "platform/dbx/provider_connection.h"
#include "platform/dbx/sql_connection.h"

namespace remote {

inline constexpr std::uint16_t kServerPort = 211;

// ConnectionName, DriverName, LoginPrompt, Params (in stored order) and UniqueId.
void ApplyStoredSettings(dbx::TSQLConnection& connection, std::uint16_t port = kServerPort);

// ServerClassName "TServerMethods1" and the SQL connection.
void ApplyStoredSettings(dbx::TDSProviderConnection& provider, dbx::TSQLConnection& connection);

}  // namespace remote
