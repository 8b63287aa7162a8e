#include "server/options.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <iostream>

#include <CLI/CLI.hpp>
#include <asio/ip/address.hpp>

#include "server/storage/database_url.h"
#include "wire/frame.h"

namespace server {

namespace {

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return ".";
}

// Reasons the checked options cannot be used, or "" when they can.
std::string problemWith(const Options& options) {
    asio::error_code ec;
    const asio::ip::address address = asio::ip::make_address(options.listen, ec);
    if (ec) return "--listen: \"" + options.listen + "\" is not an IP address";
    if (!address.is_loopback() && !options.allowRemote) {
        return "--listen " + options.listen +
               ": refusing to listen beyond this machine, because the protocol has no login; "
               "pass --allow-remote to do it anyway";
    }
    try {
        storage::parseDatabaseUrl(options.database);
    } catch (const std::exception& e) {
        return std::string("--database: ") + e.what();
    }
    return "";
}

}  // namespace

std::string defaultDatabaseUrl() {
    std::string dataHome;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        dataHome = xdg;
    } else {
        dataHome = homeDirectory() + "/.local/share";
    }
    return "sqlite:" + dataHome + "/tovimar/tovimar.db";
}

std::variant<Options, int> parseOptions(int argc, const char* const* argv) {
    Options options;
    options.database = defaultDatabaseUrl();
    options.maxFrame = wire::kDefaultMaxFrame;
    std::string level = log::toString(options.logLevel);

    CLI::App app{"tovimar-server: the application server of Tovimar", "tovimar-server"};
    app.add_option("--listen", options.listen, "IP address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "TCP port; 0 picks a free one")->capture_default_str();
    app.add_option("--database", options.database, "database, as sqlite:PATH")
        ->capture_default_str();
    app.add_option("--max-frame", options.maxFrame, "largest message a client may send, in bytes")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{0xFFFFFFFF}))
        ->capture_default_str();
    app.add_option("--log-level", level, "error, warning, info or debug")
        ->check(CLI::IsMember({"error", "warning", "info", "debug"}))
        ->capture_default_str();
    app.add_flag("--allow-remote", options.allowRemote,
                 "allow --listen on an address other machines can reach (there is no login)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    options.logLevel = *log::parseLevel(level);

    if (const std::string problem = problemWith(options); !problem.empty()) {
        std::cerr << "tovimar-server: " << problem << '\n';
        return 2;
    }
    return options;
}

}  // namespace server
