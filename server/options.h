#pragma once
// The server's command line.
//
//   tovimar-server [--listen ADDR] [--port N] [--database URL] [--max-frame BYTES]
//                  [--log-level error|warning|info|debug] [--allow-remote]
//                  [--picture-kind blob|graphic] [--blobs inline|on-demand|auto]
//                  [--inline-limit BYTES] [--max-connections N] [--connect-timeout SECONDS]
//                  [--frame-timeout SECONDS] [--memory-budget BYTES] [--workers N]
//                  [--max-commands N]
//   and, for tests of clients only:
//                  [--packet-param NAME[=VALUE]]... [--read-only-packets]
//                  [--fail-method METHOD=MESSAGE]... [--abort-method METHOD]...
//                  [--bad-answer METHOD=null|short|garbage]... [--pace-replies BYTES]

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "server/log.h"
#include "wire/server_class.h"

namespace server {

// The kind the provider's metadata declares for the picture column.
enum class PictureKind { Blob, Graphic };

// Whether data packets carry the pictures or leave them for a row request to fetch.
enum class BlobDelivery {
    Inline,
    OnDemand,
    Auto,  // inline while a packet's pictures come to no more than the inline limit
};

// With --blobs auto, the most picture bytes a packet carries inline: a table of a few hundred
// photographs still opens in one round trip, and a larger one opens without waiting for all
// of its pictures.
constexpr std::uint64_t kDefaultInlineLimit = 64ull << 20;

struct ProviderOptions {
    PictureKind pictureKind = PictureKind::Blob;
    BlobDelivery blobs = BlobDelivery::Auto;
    std::uint64_t inlineLimit = kDefaultInlineLimit;
    // For tests of clients: optional parameters every data packet declares (NAME and its
    // value: "true", "false" or any other text), and the read-only mark.
    std::vector<std::pair<std::string, std::string>> packetParams;
    bool readOnlyPackets = false;
};

// For tests of clients: what a method answers in place of its return value.
enum class BadAnswer {
    Null,     // Null, as a provider that has no data
    Short,    // 21 bytes, too few for any packet
    Garbage,  // 64 bytes that are no packet
};

struct Options {
    std::string listen = "127.0.0.1";         // an IP address; only loopback without allowRemote
    std::uint16_t port = wire::kDefaultPort;  // 0 lets the system pick a free port
    std::string database;                     // server/storage/database_url.h
    std::uint64_t maxFrame = 0;               // the largest frame body a client may send
    log::Level logLevel = log::Level::Info;
    bool allowRemote = false;
    // What clients may cost: connections at once, the time to establish one and to move a
    // frame once begun, the memory their frames and requests may hold together, the threads
    // that run requests, and prepared commands a connection may hold.
    std::uint32_t maxConnections = 4096;
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds frameTimeout{60'000};
    std::uint64_t memoryBudget = 0;  // bytes; parseOptions sizes it to the machine
    unsigned workers = 8;
    std::uint32_t maxCommands = 1024;
    ProviderOptions provider;
    // For tests of clients: methods of TServerMethods1 that fail with exactly MESSAGE, and
    // methods that abort silently.
    std::vector<std::pair<std::string, std::string>> failMethods;  // METHOD, MESSAGE
    std::vector<std::string> abortMethods;
    // For tests of clients: methods that do their work and then answer the bad answer.
    std::vector<std::pair<std::string, BadAnswer>> badAnswers;
    // For tests of clients: replies go out at about this many bytes a second, in slices every
    // kReplyPaceTick; 0 sends them as fast as the socket takes them.
    std::uint64_t paceReplies = 0;
};

inline constexpr std::chrono::milliseconds kReplyPaceTick{50};

// Parses and checks the command line. Returns the options, or the code the program should
// exit with at once: 0 after --help, non-zero after printing what is wrong on stderr.
std::variant<Options, int> parseOptions(int argc, const char* const* argv);

// "sqlite:" and $XDG_DATA_HOME/tovimar/tovimar.db, or ~/.local/share/tovimar/tovimar.db when
// XDG_DATA_HOME is unset, empty or relative (as the XDG base directory rules say).
std::string defaultDatabaseUrl();

}  // namespace server
