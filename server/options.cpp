/*
 * Turns the command line into Options with CLI11 and refuses settings the server cannot use.
 * Defaults go into Options before each add_option, so an absent flag keeps them. After parsing,
 * choices from fixed sets become enums, seconds become milliseconds and the repeatable NAME=VALUE
 * test options are split. The result is either the Options or an exit code: CLI11's own for help
 * and parse errors, or 2 for a value refused here, with its reason on stderr.
 */
#include "server/options.h"

#include <pwd.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <thread>

#include <CLI/CLI.hpp>
#include <asio/ip/address.hpp>

#include "server/memory_budget.h"
#include "server/storage/database_url.h"
#include "wire/frame.h"

namespace server {

namespace {

std::string homeDirectory() {
    // An empty HOME counts as unset; with no passwd entry either, paths fall back to the working
    // directory.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return ".";
}

// Reasons the checked options cannot be used, or "" when they can.
std::string problemWith(const Options& options) {
    asio::error_code ec;
    // The error_code form returns instead of throwing. Only numeric IPv4 or IPv6 addresses parse,
    // so a host name such as "localhost" is refused here.
    const asio::ip::address address = asio::ip::make_address(options.listen, ec);
    if (ec) return "--listen: \"" + options.listen + "\" is not an IP address";
    if (!address.is_loopback() && !options.allowRemote) {
        return "--listen " + options.listen +
               ": refusing to listen beyond this machine, because the protocol has no login; "
               "pass --allow-remote to do it anyway";
    }
    try {
        // Parsed only to be checked; the result is dropped, and the parser's own message becomes
        // the reason.
        storage::parseDatabaseUrl(options.database);
    } catch (const std::exception& e) {
        return std::string("--database: ") + e.what();
    }
    for (const auto& [name, value] : options.provider.packetParams) {
        // A name is empty when the option began with "=", as in --packet-param =1.
        if (name.empty()) return "--packet-param: a parameter needs a name";
    }
    for (const auto& [method, message] : options.failMethods) {
        // parseOptions stores an entry without "=" under an empty method name, so that it is
        // reported here.
        if (method.empty()) return "--fail-method: expected METHOD=MESSAGE";
    }
    // The checks run in order, and only the first problem found is reported.
    return "";
}

}  // namespace

std::string defaultDatabaseUrl() {
    std::string dataHome;
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules require, and HOME is
    // used instead.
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
    // Kept as a string for IsMember to check and turned into a Level after parsing; starting from
    // the default lets the help show it.
    std::string level = log::toString(options.logLevel);

    CLI::App app{"tovimar-server: the application server of Tovimar", "tovimar-server"};
    app.add_option("--listen", options.listen, "IP address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "TCP port; 0 picks a free one")->capture_default_str();
    app.add_option("--database", options.database,
                   "database: sqlite:PATH, or PostgreSQL as a libpq connection string "
                   "(postgresql://... or keyword=value ...); the pictures are its table "
                   "\"pictures\"")
        ->capture_default_str();
    app.add_option("--max-frame", options.maxFrame, "largest message a client may send, in bytes")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{0xFFFFFFFF}))
        ->capture_default_str();
    app.add_option("--log-level", level, "error, warning, info or debug")
        ->check(CLI::IsMember({"error", "warning", "info", "debug"}))
        ->capture_default_str();
    app.add_flag("--allow-remote", options.allowRemote,
                 "allow --listen on an address other machines can reach (there is no login)");

    // Held in seconds as doubles for the command line and converted to milliseconds after parsing.
    double connectTimeout = 10;
    double frameTimeout = 60;
    app.add_option("--max-connections", options.maxConnections,
                   "most clients connected at once; a client past it is refused and logged")
        ->check(CLI::Range(std::uint32_t{1}, std::uint32_t{1'000'000}))
        ->capture_default_str();
    app.add_option("--connect-timeout", connectTimeout,
                   "seconds a new client has to send its connect message before it is "
                   "disconnected")
        ->check(CLI::Range(0.001, 86400.0))
        ->capture_default_str();
    app.add_option("--frame-timeout", frameTimeout,
                   "seconds a message may stall once its first byte has arrived, or a reply "
                   "once its writing has begun, before the connection is closed; a connected "
                   "client that sends nothing is never cut off")
        ->check(CLI::Range(0.001, 86400.0))
        ->capture_default_str();
    // Computed before add_option so that an absent option keeps this machine's value; a given
    // value must lie between 16 MiB and 2^50 bytes.
    options.memoryBudget = defaultMemoryBudget();
    app.add_option("--memory-budget", options.memoryBudget,
                   "bytes that the messages being received and decoded may hold together; a "
                   "message past it is refused with an error and logged (default: half of the "
                   "memory this process may use)")
        ->check(CLI::Range(std::uint64_t{16} << 20, std::uint64_t{1} << 50));
    // Four threads per hardware thread, kept between 4 and 16: 2 give 8, 8 give 16, and a
    // hardware_concurrency of 0 gives 4. The range allowed for --workers itself is wider.
    options.workers = std::clamp(4 * std::thread::hardware_concurrency(), 4u, 16u);
    app.add_option("--workers", options.workers,
                   "threads that decode and run requests, apart from those serving the "
                   "sockets; requests of 1 MiB and more run on a quarter of them")
        ->check(CLI::Range(2u, 256u))
        ->capture_default_str();
    app.add_option("--max-commands", options.maxCommands,
                   "most prepared commands one connection may hold at once")
        ->check(CLI::Range(std::uint32_t{1}, std::uint32_t{1'000'000}))
        ->capture_default_str();

    std::string pictureKind = "blob";
    std::string blobs = "auto";
    app.add_option("--picture-kind", pictureKind,
                   "the kind of the Picture field in the provider's metadata: blob or graphic")
        ->check(CLI::IsMember({"blob", "graphic"}))
        ->capture_default_str();
    app.add_option("--blobs", blobs,
                   "pictures in data packets: inline; on-demand (left out, fetched a row at a "
                   "time by AS_RowRequest); or auto (inline while a packet's pictures come to "
                   "no more than --inline-limit bytes, else on demand)")
        ->check(CLI::IsMember({"inline", "on-demand", "auto"}))
        ->capture_default_str();
    app.add_option("--inline-limit", options.provider.inlineLimit,
                   "with --blobs auto: the most picture bytes a data packet carries inline "
                   "(default 64 MiB)")
        ->capture_default_str();

    const std::string testing = "Test options (to reach a client's behaviours; not for use)";
    std::vector<std::string> packetParams;
    std::vector<std::string> failMethods;
    app.add_option("--packet-param", packetParams,
                   "NAME[=VALUE]: every data packet declares the optional parameter NAME, as "
                   "true, or as VALUE (true, false or any other text), e.g. DISABLE_INSERTS, "
                   "DISABLE_DELETES, DISABLE_EDITS, NO_RESET_CALL; repeatable")
        ->allow_extra_args(false)
        ->group(testing);
    app.add_flag("--read-only-packets", options.provider.readOnlyPackets,
                 "every data packet carries the read-only mark")
        ->group(testing);
    app.add_option("--fail-method", failMethods,
                   "METHOD=MESSAGE: the method METHOD of TServerMethods1 (AS_GetRecords, ...) "
                   "fails with exactly MESSAGE, taken literally, control characters and all; "
                   "repeatable")
        ->allow_extra_args(false)
        ->group(testing);
    app.add_option("--abort-method", options.abortMethods,
                   "METHOD: the method METHOD of TServerMethods1 aborts silently; repeatable")
        ->allow_extra_args(false)
        ->group(testing);
    std::vector<std::string> badAnswers;
    app.add_option("--bad-answer", badAnswers,
                   "METHOD=null|short|garbage: the method METHOD of TServerMethods1 does its work "
                   "and then answers Null, 21 bytes or 64 bytes of garbage in place of its "
                   "return value; repeatable")
        ->allow_extra_args(false)
        ->group(testing);
    app.add_option("--pace-replies", options.paceReplies,
                   "BYTES: every reply goes out at about BYTES bytes a second, so that a client "
                   "sees a slow server")
        ->group(testing);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or the error and returns its code, which is 0 for --help.
        return app.exit(e);
    }
    // Never empty here, because IsMember has already limited the string to the four names that
    // parseLevel knows.
    options.logLevel = *log::parseLevel(level);
    // Rounded to whole milliseconds, with 1 ms the least: 2.5 s gives 2500 ms.
    options.connectTimeout =
        std::chrono::milliseconds(std::max<long long>(1, std::llround(connectTimeout * 1000)));
    options.frameTimeout =
        std::chrono::milliseconds(std::max<long long>(1, std::llround(frameTimeout * 1000)));
    // IsMember admits only blob and graphic, so anything that is not graphic is blob.
    options.provider.pictureKind =
        pictureKind == "graphic" ? PictureKind::Graphic : PictureKind::Blob;
    options.provider.blobs = blobs == "inline"      ? BlobDelivery::Inline
                             : blobs == "on-demand" ? BlobDelivery::OnDemand
                                                    : BlobDelivery::Auto;
    for (const std::string& p : packetParams) {
        // Split at the first "=", so "A=b=c" declares A with the value "b=c"; without "=", the
        // value is "true".
        const std::size_t equals = p.find('=');
        if (equals == std::string::npos) {
            options.provider.packetParams.emplace_back(p, "true");
        } else {
            options.provider.packetParams.emplace_back(p.substr(0, equals), p.substr(equals + 1));
        }
    }
    for (const std::string& f : failMethods) {
        // Without "=" there is no method to name; the check below says so.
        const std::size_t equals = f.find('=');
        if (equals == std::string::npos) {
            options.failMethods.emplace_back("", f);
        } else {
            // The message is everything after the first "=", kept as given, further "=" signs
            // included.
            options.failMethods.emplace_back(f.substr(0, equals), f.substr(equals + 1));
        }
    }

    for (const std::string& b : badAnswers) {
        const std::size_t equals = b.find('=');
        // Without "=", find gives npos, so the whole text becomes the method and the answer is
        // empty, which matches no kind and is refused.
        const std::string method = b.substr(0, equals);
        const std::string answer = equals == std::string::npos ? "" : b.substr(equals + 1);
        const std::pair<const char*, BadAnswer> kinds[] = {{"null", BadAnswer::Null},
                                                           {"short", BadAnswer::Short},
                                                           {"garbage", BadAnswer::Garbage}};
        const auto kind = std::find_if(std::begin(kinds), std::end(kinds),
                                       [&](const auto& k) { return answer == k.first; });
        // Checked while parsing rather than in problemWith, so a bad --bad-answer is reported
        // before any problem that problemWith finds.
        if (method.empty() || kind == std::end(kinds)) {
            std::cerr << "tovimar-server: --bad-answer: expected METHOD=null|short|garbage, not \""
                      << b << "\"\n";
            return 2;
        }
        options.badAnswers.emplace_back(method, kind->second);
    }

    if (const std::string problem = problemWith(options); !problem.empty()) {
        std::cerr << "tovimar-server: " << problem << '\n';
        return 2;
    }
    return options;
}

}  // namespace server
