/*
 * Turns asio and system error codes into ESocketError, whose message reads "Socket Error #
 * <number>\r\n<text>". Name-resolution failures, end of file and the errno values in the table get
 * fixed numbers and texts. Any other code keeps its own value and message.
 */
#include <asio/error.hpp>
#include <cerrno>

#include "platform/dbx/dbx_errors.h"

namespace dbx {

ESocketError::ESocketError(int number, const std::string& text)
    : rtl::Exception("Socket Error # " + std::to_string(number) + "\r\n" + text), number_(number) {}

namespace {

struct WinsockError {
    int errnoValue;
    int number;
    const char* text;
};

// The texts are those Windows users know from socket failures.
constexpr WinsockError kMapped[] = {
    {ECONNREFUSED, 10061, "Connection refused."},
    {ENETUNREACH, 10051, "Network is unreachable."},
    {EHOSTUNREACH, 10065, "No route to host."},
    {ETIMEDOUT, 10060, "Connection timed out."},
    {ECONNRESET, 10054, "Connection reset by peer."},
    {EPIPE, 10054, "Connection reset by peer."},
    {ECONNABORTED, 10053, "Software caused connection abort."},
    {ENETDOWN, 10050, "Network is down."},
    {ENETRESET, 10052, "Net dropped connection or reset."},
    {EHOSTDOWN, 10064, "Host is down."},
    {EADDRINUSE, 10048, "Address already in use."},
    {EADDRNOTAVAIL, 10049, "Cannot assign requested address."},
    {ENOTCONN, 10057, "Socket is not connected."},
};

}  // namespace

// Checked in order: the resolver categories first, then end of file, then the table. ECONNREFUSED
// in the system category, for example, gives "Socket Error # 10061\r\nConnection refused.".
ESocketError socketErrorFor(const std::error_code& ec) {
    if (ec.category() == asio::error::get_netdb_category() ||
        ec.category() == asio::error::get_addrinfo_category()) {
        return ESocketError(11001, "Host not found.");
    }
    // The server closing the connection under us reads as a reset, as it does on Windows.
    if (ec == asio::error::eof) return ESocketError(10054, "Connection reset by peer.");
    // Only system-category codes carry errno values, so the table is consulted for them alone, and
    // an equal value from another category is not taken for an errno.
    if (ec.category() == std::system_category() ||
        ec.category() == asio::error::get_system_category()) {
        for (const WinsockError& m : kMapped) {
            if (m.errnoValue == ec.value()) return ESocketError(m.number, m.text);
        }
    }
    // An unmapped code keeps its own value, so the number may be an errno rather than one from the
    // table.
    return ESocketError(ec.value(), ec.message());
}

}  // namespace dbx
