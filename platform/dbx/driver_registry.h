#pragma once
// Drivers by name, and the DataSnap driver's transports by protocol name. The program
// registers what it has at start-up (RegisterDataSnapDriver); a connection looks its driver
// up by its DriverName.
//
// Threading: register before connecting; lookups may then happen from any thread.

#include <functional>
#include <memory>
#include <string>

#include "platform/dbx/dbx_connection.h"
#include "platform/dbx/tcp_channel.h"
#include "platform/rtl/classes.h"

namespace dbx {

using DriverFactory = std::function<std::unique_ptr<TDBXConnection>(const rtl::TStrings& params)>;
using CommunicationLayerFactory =
    std::function<std::unique_ptr<TcpChannel>(const TcpChannelOptions& options)>;

class TDBXDriverRegistry {
  public:
    static void RegisterDriver(const std::string& name, DriverFactory factory);
    // Null when no driver of that name (compared without regard to case) is registered.
    static const DriverFactory* FindDriver(const std::string& name);
};

class TDBXCommunicationLayerFactory {
  public:
    static void RegisterLayer(const std::string& protocol, CommunicationLayerFactory factory);
    static const CommunicationLayerFactory* FindLayer(const std::string& protocol);
};

inline constexpr const char* kDataSnapDriverName = "DataSnap";
inline constexpr const char* kTcpIpProtocol = "tcp/ip";

// Registers the "DataSnap" driver and its "tcp/ip" transport. Calling it again changes nothing.
void RegisterDataSnapDriver();

// The buffer size in bytes that a BufferKBSize value stands for: the value × 1024, or 32 KiB
// when it is missing, not a number, or 0 or less.
std::size_t BufferSizeFromParam(const std::string& bufferKBSize);

}  // namespace dbx
