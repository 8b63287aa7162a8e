/*
 * Keeps two process-wide name-to-factory tables, one of drivers and one of transport layers, each
 * a map ordered without regard to case and guarded by its own mutex. Registering under a name
 * already present replaces its factory, and lookups return a pointer into the map, which stays
 * valid because nothing here erases entries. The driver function below reads the connection
 * Params: it picks the transport layer by CommunicationProtocol, refuses any named filter and
 * checks Port. It then derives the buffer size and time-outs, builds the channel through the layer
 * factory and hands it, with every Params entry, to a new TDBXConnection.
 */
#include "platform/dbx/driver_registry.h"

#include <charconv>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/dbx/dbx_errors.h"
#include "platform/rtl/classes.h"

namespace dbx {

namespace {

// Orders keys by rtl::CompareText, so "TCP/IP" and "tcp/ip" count as one key, and registering
// under either replaces the other.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return rtl::CompareText(a, b) < 0;
    }
};

template <typename Factory>
struct Registry {
    std::mutex mutex;
    std::map<std::string, Factory, CaseInsensitiveLess> entries;

    // operator[] inserts or overwrites, so the last factory registered under a name is the one
    // kept.
    void add(const std::string& name, Factory f) {
        std::lock_guard lock(mutex);
        entries[name] = std::move(f);
    }
    // The pointer is used after the lock is released; std::map nodes do not move when other
    // entries are inserted, so it keeps pointing at this entry.
    const Factory* find(const std::string& name) {
        std::lock_guard lock(mutex);
        auto it = entries.find(name);
        return it == entries.end() ? nullptr : &it->second;
    }
};

// A function-local static is built at first use, so registrations made during other static
// initialisation still find the map constructed.
Registry<DriverFactory>& drivers() {
    static Registry<DriverFactory> r;
    return r;
}

Registry<CommunicationLayerFactory>& layers() {
    static Registry<CommunicationLayerFactory> r;
    return r;
}

// Accepts only a decimal int that fills the whole string: "8080" gives 8080, while "", " 80",
// "80x" or a value out of int range all give `fallback`.
int parseInt(const std::string& text, int fallback) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end ? value : fallback;
}

// A missing, malformed, zero or negative value keeps `fallback`; "5000" gives 5000 ms.
std::chrono::milliseconds timeoutParam(const rtl::TStrings& params, const char* name,
                                       std::chrono::milliseconds fallback) {
    const int ms = parseInt(params.Values(name), 0);
    return ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}

// "{}" names no filter. This transport has none of its own, so any named filter is refused
// here rather than silently sending unfiltered what the settings asked to filter.
void checkFilters(const std::string& filters) {
    if (filters.empty()) return;
    // Parsing with exceptions turned off yields a discarded value for bad JSON, so malformed text
    // ends as TDBXError rather than as a parse exception.
    const nlohmann::json parsed = nlohmann::json::parse(filters, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        throw TDBXError(InvalidParameter, "Invalid Filters parameter: " + filters);
    }
    // Only the first key is named: {"x":{}} fails with "Transport filter 'x' is not available".
    if (!parsed.empty()) {
        throw TDBXError(InvalidParameter,
                        "Transport filter '" + parsed.begin().key() + "' is not available");
    }
}

std::unique_ptr<TDBXConnection> connectDataSnap(const rtl::TStrings& params) {
    std::string protocol = params.Values("CommunicationProtocol");
    // A missing CommunicationProtocol means tcp/ip, and because the lookup ignores case, "TCP/IP"
    // finds the same layer.
    if (protocol.empty()) protocol = kTcpIpProtocol;
    const CommunicationLayerFactory* layer = TDBXCommunicationLayerFactory::FindLayer(protocol);
    if (layer == nullptr) {
        throw TDBXError(
            InvalidParameter,
            rtl::Format("Protocol %0:s can be used after an adequate instance of %1:s "
                        "is registered with %2:s.",
                        {protocol, "TDBXCommunicationLayer", "TDBXCommunicationLayerFactory"}));
    }
    // Filters are checked before the layer factory runs, so a refused filter never opens a socket.
    checkFilters(params.Values("Filters"));

    TcpChannelOptions options;
    options.host = params.Values("HostName");
    // The fallback of -1 makes a missing or non-numeric Port fail the range check, while "0"
    // passes it.
    const int port = parseInt(params.Values("Port"), -1);
    if (port < 0 || port > 65535) {
        throw TDBXError(InvalidParameter, "Invalid port: " + params.Values("Port"));
    }
    options.port = static_cast<std::uint16_t>(port);
    options.bufferSize = BufferSizeFromParam(params.Values("BufferKBSize"));
    options.connectTimeout = timeoutParam(params, "ConnectTimeout", options.connectTimeout);
    options.communicationTimeout =
        timeoutParam(params, "CommunicationTimeout", options.communicationTimeout);

    wire::ConnectionParams sent(params.Entries().begin(), params.Entries().end());
    // The channel connects in its constructor, so resolve, connect and time-out failures surface
    // here as ESocketError or TDBXError, and no TDBXConnection is made.
    return std::make_unique<TDBXConnection>((*layer)(options), sent);
}

}  // namespace

// Casting to size_t before multiplying keeps kb × 1024 from overflowing int; for example, kb
// 3000000 gives 3072000000 bytes.
std::size_t BufferSizeFromParam(const std::string& bufferKBSize) {
    const int kb = parseInt(bufferKBSize, 0);
    return static_cast<std::size_t>(kb > 0 ? kb : 32) * 1024;
}

void TDBXDriverRegistry::RegisterDriver(const std::string& name, DriverFactory factory) {
    drivers().add(name, std::move(factory));
}

const DriverFactory* TDBXDriverRegistry::FindDriver(const std::string& name) {
    return drivers().find(name);
}

void TDBXCommunicationLayerFactory::RegisterLayer(const std::string& protocol,
                                                  CommunicationLayerFactory factory) {
    layers().add(protocol, std::move(factory));
}

const CommunicationLayerFactory* TDBXCommunicationLayerFactory::FindLayer(
    const std::string& protocol) {
    return layers().find(protocol);
}

// Both registrations overwrite by name, so a second call leaves equivalent factories in place.
void RegisterDataSnapDriver() {
    TDBXCommunicationLayerFactory::RegisterLayer(
        kTcpIpProtocol, [](const TcpChannelOptions& o) { return std::make_unique<TcpChannel>(o); });
    TDBXDriverRegistry::RegisterDriver(kDataSnapDriverName, &connectDataSnap);
}

}  // namespace dbx
