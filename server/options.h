#pragma once
// The server's command line.
//
//   tovimar-server [--listen ADDR] [--port N] [--database URL] [--max-frame BYTES]
//                  [--log-level error|warning|info|debug] [--allow-remote]

#include <cstdint>
#include <string>
#include <variant>

#include "server/log.h"

namespace server {

struct Options {
    std::string listen = "127.0.0.1";  // an IP address; only loopback without allowRemote
    std::uint16_t port = 211;          // 0 lets the system pick a free port
    std::string database;              // "sqlite:PATH"
    std::uint64_t maxFrame = 0;        // the largest frame body a client may send
    log::Level logLevel = log::Level::Info;
    bool allowRemote = false;
};

// Parses and checks the command line. Returns the options, or the code the program should
// exit with at once: 0 after --help, non-zero after printing what is wrong on stderr.
std::variant<Options, int> parseOptions(int argc, const char* const* argv);

// "sqlite:" and $XDG_DATA_HOME/tovimar/tovimar.db, or ~/.local/share/tovimar/tovimar.db when
// XDG_DATA_HOME is unset, empty or relative (as the XDG base directory rules say).
std::string defaultDatabaseUrl();

}  // namespace server
