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
//   info     serving up to N clients on W workers, with a memory budget of B bytes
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
//   warning  client N sent a frame of L bytes before connecting, over the limit of M for a
//            connect; connection dropped
//   warning  client N did not connect within T; connection closed
//   warning  client N sent nothing more of its frame for T; connection closed
//   warning  client N took nothing of its reply for T; connection closed
//   warning  client N sent a frame of L bytes, more than the memory budget can take now
//            (U of B bytes in use); frame dropped            (answered with an error; goes on)
//   warning  client N sent a frame of L bytes, more than the server's memory can take now;
//            frame dropped
//   warning  client N sent a message of L bytes, more than the memory budget can take now
//            (U of B bytes in use); message dropped
//   warning  client N sent a message of L bytes that ran the server out of memory; message
//            failed
//   warning  refused a client from ADDR:PORT: M clients are connected, the most
//            --max-connections allows[; K more refused since the last line]   (at most 1/s)
//   warning  cannot accept a client: REASON[; K more failures since the last line] (1/10 s)
//   error    a handler failed: REASON; serving on
//   info     client N prepare refused: H commands prepared, the most a connection may hold
//   debug    client N prepare CLASS.METHOD -> command H
//   debug    client N execute CLASS.METHOD(NAME=VALUE, ...)      inputs only, wire::describe
//   debug    client N close command H
//   info     client N execute CLASS.METHOD failed: MESSAGE
//   info     client N execute CLASS.METHOD aborted
//   info     client N METHOD stored L bytes as KEYCOLUMN = K   (GetPicture, GetString)
//   info     stopping on SIGTERM                         (or SIGINT)
//   info     stopped
// Control characters and bytes of 0x80 and above in a message are written as \xNN, so one
// event is always one line of plain ASCII. Text a client chose goes into a message as an
// excerpt(), so that no client decides how long a line grows.

#include <chrono>
#include <cstdint>
#include <mutex>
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

// At most the first `limit` bytes of `text`, with every byte below 0x20, a backslash, a double
// quote, 0x7F and every byte of 0x80 and above written as \xNN, followed, when `text` was
// longer, by "... (N bytes)". For text a client sent, in log lines and in error replies alike.
std::string excerpt(std::string_view text, std::size_t limit = 100);

// At most the first `limit` bytes of `text`, cut at the start of a UTF-8 character, followed,
// when `text` was longer, by "... (N bytes)"; nothing escaped. For messages the server made
// that may hold client text (a method's failure naming what it was asked for).
std::string bounded(std::string_view text, std::size_t limit = 1000);

// For an event that may repeat many times a second (a client refused, accepting failing):
// the first of each interval is logged, saying how many went unlogged before it.
class Throttle {
  public:
    explicit Throttle(std::chrono::milliseconds interval = std::chrono::seconds(10))
        : interval_(interval) {}

    // True when this event is to be logged; `unlogged` is then the count of those not logged
    // since the last that was.
    bool allow(std::uint64_t& unlogged);

  private:
    std::mutex mutex_;
    const std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point next_{};
    std::uint64_t unlogged_ = 0;
};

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
