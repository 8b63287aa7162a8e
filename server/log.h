#pragma once
// The server's log: one line per event on stderr, each line written whole, so that lines of
// many connections never interleave and tests can read the log as it grows.
//
//   line := time " " level " " message      time: UTC, ISO 8601 with milliseconds
//
// Thread safety: every function may be called from any thread.
//
// Messages that scripts and tests read, and that therefore keep their wording (N is the
// client's number, which is also its connection handle):
//   info     listening on ADDR:PORT                      (also printed alone on stdout)
//   info     client N connected from ADDR:PORT
//   debug    client N connect
//   info     client N connect refused: MESSAGE
//   info     client N disconnected
//   info     client N closed the connection without disconnecting
//   warning  client N sent a frame of L bytes, over the limit of M; connection dropped
//   warning  client N sent a malformed message (REASON); connection dropped
//   warning  client N lost in the middle of a frame header: REASON
//   warning  client N lost in the middle of a frame of L bytes: REASON
//   debug    client N prepare CLASS.METHOD -> command H
//   debug    client N execute CLASS.METHOD(NAME=VALUE, ...)      inputs only, wire::describe
//   debug    client N close command H
//   info     client N execute CLASS.METHOD failed: MESSAGE
//   info     client N execute CLASS.METHOD aborted
//   info     client N METHOD stored L bytes as KEYCOLUMN = K   (GetPicture, GetString)
//   info     stopping on SIGTERM                         (or SIGINT)
//   info     stopped
// Control characters in a message are written as \xNN, so one event is always one line.

#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace server::log {

enum class Level { Error = 0, Warning = 1, Info = 2, Debug = 3 };

// "error", "warning", "info" or "debug"; anything else is no level.
std::optional<Level> parseLevel(std::string_view name);
const char* toString(Level level);

// Events above `level` are dropped. Info until set.
void setLevel(Level level);
bool enabled(Level level);

void write(Level level, std::string_view message);

template <typename... Parts>
void at(Level level, const Parts&... parts) {
    if (!enabled(level)) return;
    std::ostringstream line;
    (line << ... << parts);
    write(level, line.view());
}

template <typename... Parts>
void error(const Parts&... parts) {
    at(Level::Error, parts...);
}
template <typename... Parts>
void warning(const Parts&... parts) {
    at(Level::Warning, parts...);
}
template <typename... Parts>
void info(const Parts&... parts) {
    at(Level::Info, parts...);
}
template <typename... Parts>
void debug(const Parts&... parts) {
    at(Level::Debug, parts...);
}

}  // namespace server::log
