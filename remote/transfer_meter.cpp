/*
 * Keeps the latest transport report for one piece of work and turns it into thousandths done and a
 * line of text. Start resets the clock and the report together, so a report from earlier work
 * never shows in later work.
 */
#include "remote/transfer_meter.h"

#include <cstdio>

namespace remote {

void TransferMeter::Start(Clock::time_point now) {
    running_ = true;
    started_ = now;
    progress_ = {};
}

int TransferMeter::Permille() const {
    if (progress_.total == 0) return -1;
    // Example: 1536 bytes done of 4096 gives 1536 * 1000 / 4096 = 375.
    return static_cast<int>(progress_.done * 1000 / progress_.total);
}

std::string TransferMeter::Text() const {
    const bool receiving = progress_.direction == dbx::TransferDirection::Receiving;
    // A receive that has seen nothing yet is the server still at work.
    if (receiving && progress_.done == 0) return "Waiting for the server";
    std::string text = receiving ? "Receiving " : "Sending ";
    text += FormatByteCount(progress_.done);
    if (progress_.total != 0) text += " of " + FormatByteCount(progress_.total);
    return text;
}

std::string FormatByteCount(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* const units[] = {"KB", "MB", "GB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // Example: 1000 bytes gives 0.98, printed as "1.0 KB"; 1048576 bytes gives 1024, which is at
    // least 1000, so it becomes 1.0 and prints as "1.0 MB".
    while (value >= 1000 && unit < 2) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 100 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

}  // namespace remote
