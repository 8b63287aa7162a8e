/*
 * Builds the log's lines and the helpers that shorten client text for them. write stamps each
 * message with UTC time and level, escapes what is not printable ASCII, and hands the line to
 * stderr in one call under a mutex that all threads share. The level is one atomic that every call
 * reads, so setLevel may run while other threads log.
 */
#include "server/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

namespace server::log {

namespace {

std::atomic<Level> currentLevel{Level::Info};
std::mutex writeMutex;

std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds past the whole second, which to_time_t drops: 12.345 s past the epoch gives
    // 345 here.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

void appendEscaped(std::string& out, unsigned char u) {
    // Room for the four characters of "\xNN" and the terminator; a byte 0x1B becomes \x1B.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
    out += escaped;
}

}  // namespace

bool Throttle::allow(std::uint64_t& unlogged) {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    // Events before the interval has run out are only counted; the very first call passes, as
    // next_ starts at the clock's epoch.
    if (now < next_) {
        ++unlogged_;
        return false;
    }
    next_ = now + interval_;
    // Hands over the count of dropped events and restarts it, so each count covers only the gap
    // since the last logged one.
    unlogged = std::exchange(unlogged_, 0);
    return true;
}

std::string excerpt(std::string_view text, std::size_t limit) {
    std::string out;
    const std::string_view shown = text.substr(0, limit);
    out.reserve(shown.size() + 24);
    for (const char c : shown) {
        const auto u = static_cast<unsigned char>(c);
        // Backslash and quote are escaped as well, so the result is printable ASCII in which every
        // backslash starts an escape, and write passes it through unchanged.
        if (u >= 0x20 && u < 0x7F && c != '\\' && c != '"') {
            out += c;
        } else {
            appendEscaped(out, u);
        }
    }
    // The suffix gives the full length: 250 bytes under the default limit show 100 and end in "...
    // (250 bytes)".
    if (shown.size() < text.size()) {
        out.append("... (").append(std::to_string(text.size())).append(" bytes)");
    }
    return out;
}

std::string bounded(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so that no character is split;
    // text[limit] exists because text is longer than limit here.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string out(text.substr(0, cut));
    out.append("... (").append(std::to_string(text.size())).append(" bytes)");
    return out;
}

std::optional<Level> parseLevel(std::string_view name) {
    for (Level level : {Level::Error, Level::Warning, Level::Info, Level::Debug}) {
        if (name == toString(level)) return level;
    }
    return std::nullopt;
}

const char* toString(Level level) {
    switch (level) {
        case Level::Error:
            return "error";
        case Level::Warning:
            return "warning";
        case Level::Info:
            return "info";
        case Level::Debug:
            return "debug";
    }
    return "unknown";
}

void setLevel(Level level) {
    currentLevel.store(level, std::memory_order_relaxed);
}

bool enabled(Level level) {
    // Lower values are more severe: at Info (2), Warning (1) passes and Debug (3) is dropped, and
    // Error passes at every level.
    return level <= currentLevel.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view message) {
    if (!enabled(level)) return;
    std::string line = timestamp();
    line += ' ';
    line += toString(level);
    line += ' ';
    // One event, one line, whatever a client put into the text being logged.
    for (const char c : message) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            line += c;
        } else {
            appendEscaped(line, u);
        }
    }
    line += '\n';
    // One write per line under the lock: stderr is unbuffered, and a line split across two
    // writes could be torn apart by another connection's line.
    const std::lock_guard lock(writeMutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace server::log
